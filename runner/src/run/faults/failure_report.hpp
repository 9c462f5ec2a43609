#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "testrun/source_position.hpp"

namespace testrun {

// Whether failure reports carry a backtrace instead of the note that says how
// to get one; fixed at start-up from TESTRUN_BACKTRACE.
void configure_failure_reports(bool backtraces);

// LF, "thread '<name>' (<os thread id>) panicked at <file>:<line>:<column>:",
// LF, the message, LF; then, for the first report of the process, the
// backtrace note (or, with backtraces on, a backtrace).
std::string failure_report(std::string_view message, std::string_view file, std::uint32_t line, std::uint32_t column);

// Whether the process has written its first report (with the note); a
// worker that goes on with a run is told so, so that a run shows the note
// once, however many workers it took.
bool first_failure_report_written();
// The note itself, a line.
std::string_view backtrace_note();
void mark_first_failure_report_written();

// Writes the report to the calling thread's standard error (its capture
// buffer when it is capturing).
void write_failure_report(std::string_view message, std::string_view file, std::uint32_t line, std::uint32_t column);

// A failure outside any case: the main thread's report, written straight to
// the process's standard error. The caller ends the process after it.
void write_main_thread_failure(std::string_view message, SourcePosition where);

}  // namespace testrun
