#pragma once

#include <optional>
#include <string>

#include "run/model/captured_output.hpp"

namespace testrun::supervision {

// What a worker left in its record file when a case brought it down (see
// crash::report_to_supervisor): how the process ended, the case, and what
// the case had printed.
struct CrashRecord {
    char kind = 0;
    int number = 0;
    std::string name;
    CapturedOutput output;
};

// The record in the file `fd`; none when the worker left none, or only part.
std::optional<CrashRecord> read_record(int fd);

// How the worker ended, as a case's note tells it: "signal 11 (SIGSEGV)" or
// "exit status 3"; from the record when there is one, else from the status
// waitpid gave.
std::string ending_of(const std::optional<CrashRecord>& record, int wait_status);

// "signal 11 (SIGSEGV)", for the note of a crashed case.
std::string signal_description(int signal);

}  // namespace testrun::supervision
