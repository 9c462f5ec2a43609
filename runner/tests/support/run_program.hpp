#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Where the child's standard output goes.
enum class StdoutMode {
    Pipe,        // captured into ProgramResult::out
    DevFull,     // /dev/full: every write fails with ENOSPC
    ClosedPipe,  // a pipe whose read end is already closed
    Pty,         // a pseudo-terminal; what it shows is captured into out
};

// A signal sent to the program once, while it runs, as soon as `when` holds
// for what it has written so far to standard output and to the side channel:
// file descriptor 3, a pipe the program may write to when it is ready (what
// it writes there is the test's business alone). The program starts with the
// signal's default action, as a shell would start it.
struct SignalWhen {
    int signal = 0;
    std::function<bool(const std::string& out, const std::string& side)> when;
    // To the program's whole process group, of which it is the leader, as a
    // terminal sends Ctrl-C: the processes it started get the signal too.
    bool to_group = false;
};

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;           // after the program name
    std::map<std::string, std::string> env;  // added on top of the base environment
    std::vector<std::string> unset;          // removed from the base environment
    std::optional<std::string> argv0;        // defaults to program
    StdoutMode stdout_mode = StdoutMode::Pipe;
    std::optional<std::string> working_directory;
    // Past this the program is killed, and its standard error ends with a
    // line that says so. Half a quick test's time limit (set by the build),
    // so that a program that hangs fails its test with what it wrote before
    // CTest ends the test.
    int timeout_seconds = TESTSUPPORT_PROGRAM_TIMEOUT_SECONDS;
    std::optional<SignalWhen> signal_when;
};

struct ProgramResult {
    std::string out;
    std::string err;
    int exit_status = -1;      // when it exited
    int signal = 0;            // when a signal ended it
    bool signal_sent = false;  // the signal of ProgramRun::signal_when
};

// Runs a program to completion. The base environment is this process's minus
// every TESTRUN_ setting, the terminal settings (TERM, TERMINFO,
// TERMINFO_DIRS, MSYSCON) and those of a test bridge (sharding, TEST_TMPDIR,
// TEST_PREMATURE_EXIT_FILE, XML_OUTPUT_FILE, TESTBRIDGE_TEST_ONLY), so that
// the machine running the tests cannot change what the program does; but TESTSUPPORT_CRASH_ISOLATION, when set,
// becomes the programs' TESTRUN_CRASH_ISOLATION, and TESTSUPPORT_WORKERS their TESTRUN_WORKERS.
ProgramResult run_program(const ProgramRun& run);

// Whether the programs run their cases in one process (the suite's
// ".in_process" variant), unless a test sets TESTRUN_CRASH_ISOLATION itself.
bool programs_run_in_one_process();

// The whole content of a file, or empty when it cannot be read.
std::string read_file(const std::string& path);

// "line:column" of the first occurrence of needle in a source file, named by
// its path from the top of the project; none when it does not occur.
std::optional<std::string> position_in_source(const std::string& needle, const std::string& source);

// Paths of the built programs, set by the build.
std::string dashboard_program();
std::string fixture_program(const std::string& name);
std::string source_dir();

}  // namespace testsupport
