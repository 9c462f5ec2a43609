#pragma once

#include <span>

#include "base/io.hpp"
#include "report/report_writer.hpp"
#include "cli/run_config.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

// Writes the selected cases through the listing operations of `writer`, and
// a "<kind> <name>" line per case to `log` when there is one (the entry has
// already created it). The first write error ends the listing.
IoResult<> list_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered, ReportWriter& writer,
                  Output* log);

}  // namespace testrun
