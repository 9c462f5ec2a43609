#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/io.hpp"
#include "base/result.hpp"
#include "run/threads/run_loop.hpp"
#include "testrun/source_position.hpp"

namespace testrun {

// The program's exit statuses.
inline constexpr int kExitSuccess = 0;
// A failed case, a rejected command line or setting, a failure of the main
// thread, an output error.
inline constexpr int kExitFailure = 101;

// A program that got to its end: its status, and whether cases are still
// running (a run stopped by fail-fast leaves them), in which case the process
// ends without running static destructors underneath them.
struct ProgramEnd {
    int status = kExitSuccess;
    bool cases_left_running = false;
    // A run cut short ends with the cut's line on standard error, then by
    // the signal, or with the status of the case that ended the process.
    std::optional<CutShort> cut_short = std::nullopt;
};

// A rejected command line or setting: "error: <message>" on standard error.
struct ErrorLine {
    std::string message;
};

// Output that could not be written: "error: io error when listing tests: "
// and the error on standard error.
struct OutputFailure {
    IoError error;
    bool cases_left_running = false;
};

// A failure of the main thread outside any case: its failure report, as at a
// failed check there, and the process ends at once.
struct MainThreadFailure {
    explicit MainThreadFailure(std::string message, SourcePosition where = SourcePosition::current())
        : message(std::move(message)), where(where) {}

    std::string message;
    SourcePosition where;
};

// How a program stops short of its end; every stop has status kExitFailure.
using ProgramStop = std::variant<ErrorLine, OutputFailure, MainThreadFailure>;
using ProgramOutcome = Result<ProgramEnd, ProgramStop>;

// The stop for a run that could not go on.
ProgramStop stop_for(const RunFailure& failure);

// The one place the program ends: writes what a stop has to say, then ends
// the process with the outcome's status; but once a SIGINT or SIGTERM has
// been caught, by that signal.
[[noreturn]] void exit_process(const ProgramOutcome& outcome);

}  // namespace testrun
