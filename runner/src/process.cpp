#include "process.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "run/panic.hpp"

namespace testrun {
namespace {

void write_stderr_directly(std::string_view text) {
    FdOutput err(2);
    (void)err.write(text);
}

[[noreturn]] void end_process(int status, bool cases_left_running) {
    std::fflush(nullptr);
    if (cases_left_running) {
        std::_Exit(status);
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
        end_process(outcome->status, outcome->cases_left_running);
    }
    const ProgramStop& stop = outcome.error();
    if (const auto* failure = std::get_if<MainThreadFailure>(&stop)) {
        std::fflush(nullptr);
        write_main_thread_failure(failure->message, failure->where);
        // At once: no exit handler or static destructor runs after a failure.
        std::_Exit(kExitFailure);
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
