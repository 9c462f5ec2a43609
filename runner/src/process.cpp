#include "process.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "run/faults/failure_report.hpp"
#include "run/faults/interruption.hpp"

namespace testrun {
namespace {

void write_stderr_directly(std::string_view text) {
    FdOutput err(2);
    (void)err.write(text);
}

[[noreturn]] void end_at_once(int status) {
    if (const std::optional<int> signal = interruption::caught_signal()) {
        interruption::end_by_signal(*signal);
    }
    // _Exit runs no exit handlers and no static destructors, so threads still running cases keep
    // their objects to the last.
    std::_Exit(status);
}

[[noreturn]] void end_process(int status, bool cases_left_running) {
    // Only the runner's own streams: flushing every stream would wait on the
    // lock of one a case still reads (a getline on standard input, an fgets
    // on a pipe), and exit flushes the others without waiting on their locks.
    std::fflush(stdout);
    std::fflush(stderr);
    if (cases_left_running || interruption::caught_signal()) {
        end_at_once(status);
    }
    std::exit(status);
}

}  // namespace

ProgramStop stop_for(const RunFailure& failure) {
    if (const auto* spawn = std::get_if<SpawnFailure>(&failure.error)) {
        return MainThreadFailure(spawn->message(), spawn->where);
    }
    return OutputFailure{std::get<IoError>(failure.error), failure.cases_left_running};
}

void exit_process(const ProgramOutcome& outcome) {
    if (outcome) {
        int status = outcome->status;
        if (const std::optional<CutShort>& cut = outcome->cut_short) {
            write_stderr_directly(cut->error_line() + "\n");
            // A cut by a signal keeps the status as it is, since the process is then ended by that
            // signal.
            if (cut->cause != CutShort::Cause::Signal) status = cut->exit_status(kExitFailure);
        }
        end_process(status, outcome->cases_left_running);
    }
    const ProgramStop& stop = outcome.error();
    if (const auto* failure = std::get_if<MainThreadFailure>(&stop)) {
        std::fflush(nullptr);
        write_main_thread_failure(failure->message, failure->where);
        // At once: no exit handler or static destructor runs after a failure.
        end_at_once(kExitFailure);
    }
    if (const auto* line = std::get_if<ErrorLine>(&stop)) {
        write_stderr_directly("error: " + line->message + "\n");
        end_process(kExitFailure, false);
    }
    const auto& failure = std::get<OutputFailure>(stop);
    write_stderr_directly("error: io error when listing tests: " + failure.error.diagnostic() + "\n");
    end_process(kExitFailure, failure.cases_left_running);
}

}  // namespace testrun
