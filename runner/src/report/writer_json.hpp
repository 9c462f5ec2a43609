#pragma once

#include <memory>

#include "base/io.hpp"
#include "report/report_writer.hpp"

namespace testrun {

// The JSON event stream: one object per line, each line written whole in a
// single write so that output a case prints directly cannot split it.
// `show_output` also puts the captured output of passing cases in their lines.
std::unique_ptr<ReportWriter> make_json_writer(StickyOutput& out, bool show_output);

}  // namespace testrun
