#pragma once

#include <span>

#include "base/io.hpp"
#include "cli/run_config.hpp"
#include "report/report_outputs.hpp"
#include "report/report_writer.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

// Writes the selected cases through the listing operations of `writer`,
// which writes to `outputs.out()`, and a "<kind> <name>" line per case to the
// log when there is one (the entry has already created it). The first write
// error of either output ends the listing and is returned.
IoResult<> list_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered, ReportWriter& writer,
                      ReportOutputs& outputs);

}  // namespace testrun
