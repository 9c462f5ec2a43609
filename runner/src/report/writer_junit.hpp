#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "report/report_writer.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

// The JUnit document: the declaration when the run starts, everything else in
// one line when it finishes, because the suite element carries the counts.
std::unique_ptr<ReportWriter> make_junit_writer(StickyOutput& out, bool show_output);

// The class and case names of a result, as the document shows them (before
// attribute escaping).
struct JunitNames {
    std::string class_name;
    std::string case_name;
};
JunitNames junit_names(TestKind kind, std::string_view name);

}  // namespace testrun
