#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "report/report_writer.hpp"
#include "terminal/console_out.hpp"
#include "testrun/descriptor.hpp"

// Pieces the pretty and terse console writers share.
namespace testrun::console {

// LF + "running N test(s)" + the seed part + LF.
void write_run_header(ConsoleOut& out, std::size_t count, std::optional<std::uint64_t> shuffle_seed);

// "test <name> has been running for over 60 seconds" + LF.
void write_timeout_notice(ConsoleOut& out, const TestDescriptor& descriptor);

// "<name>: <kind>" + LF, never coloured.
void write_list_entry(ConsoleOut& out, const TestDescriptor& descriptor, ListKind kind);

// The header, the output blocks in list order, the header again and the
// names sorted byte-wise.
void write_section(ConsoleOut& out, std::string_view title, const std::vector<TallyEntry>& entries);

// The "successes" section when asked for; the summary line is separate
// because the writers differ in what lies between.
void write_successes_if_shown(ConsoleOut& out, const RunTally& tally);

// LF + "test result: ok|FAILED. ..." + "; finished in X.XXs" + LF + LF.
void write_summary(ConsoleOut& out, const RunTally& tally);

}  // namespace testrun::console
