// What a supervised run must hold whatever its cases do to the process that
// runs them: it never passes when something failed, never loses a result
// and never hangs. Each test runs hostile cases (fixture_hostile) between
// plain ones, in every format, at one thread and several.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "normalize.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

const std::vector<std::string> kFormats = {"pretty", "terse", "json", "junit"};
const std::vector<std::string> kThreads = {"1", "4"};

struct HostileRun {
    std::vector<std::string> cases;
    std::string format = "pretty";
    std::string threads = "1";
    std::map<std::string, std::string> env;
    bool supervised = true;
    int timeout_seconds = 60;
};

testsupport::ProgramResult run_hostile(const HostileRun& how) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_hostile");
    run.args = {"--exact", "--test-threads", how.threads, "-Z", "unstable-options", "--format", how.format};
    run.args.insert(run.args.end(), how.cases.begin(), how.cases.end());
    run.env = how.env;
    run.env["TESTRUN_EXPERIMENTAL"] = "1";
    run.env["TESTRUN_CRASH_ISOLATION"] = how.supervised ? "1" : "0";  // whatever the suite's variant
    run.timeout_seconds = how.timeout_seconds;  // a run that hangs fails instead
    return testsupport::run_program(run);
}

// What varies from run to run: times, thread ids, the filtered-out count;
// and, beside other threads, the order of the lines (and of the JUnit
// document's test cases, which share its one line).
std::string comparable(const std::string& text, const std::string& threads) {
    static const std::regex json_time("\"exec_time\": [0-9.e-]+");
    static const std::regex junit_time(" time=\"[0-9.e-]+\"");
    static const std::regex junit_case("<(testcase |system-out)");
    std::string masked = std::regex_replace(text, json_time, "\"exec_time\": <S>");
    masked = testsupport::filtered_masked(std::regex_replace(masked, junit_time, " time=\"<S>\""));
    if (threads == "1") return masked;
    masked = std::regex_replace(masked, junit_case, "\n<$1");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < masked.size();) {
        const std::size_t end = std::min(masked.find('\n', at), masked.size());
        lines.push_back(masked.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
}

// A worker that reported every case and then ended badly fails the run: the
// report is the one a clean ending gives, and one line on standard error
// says how the worker ended, followed by what it wrote as it ended.
TEST(Trust, AWorkerThatEndsBadlyAfterItsLastCaseFailsTheRun) {
    struct Ending {
        std::string name;
        std::string error;        // standard error, from its start
        bool needs_leak_checker;  // only the AddressSanitizer build checks for leaks at exit
    };
    const Ending endings[] = {
        {"ending_exit_handler_exits_seven", "error: the worker process ended by exit status 7 after its last case\n",
         false},
        {"ending_static_destructor_aborts",
         "error: the worker process ended by signal 6 (SIGABRT) after its last case, writing:\n"
         "the static destructor aborts\n",
         false},
        {"ending_leaks_memory",
         "error: the worker process ended by exit status 23 after its last case, writing:\n\n"
         "=================================================================\n",
         true},
    };
    for (const Ending& ending : endings) {
        if (ending.needs_leak_checker && !kAddressSanitized) continue;
        for (const std::string& format : kFormats) {
            for (const std::string& threads : kThreads) {
                const std::string where = ending.name + " " + format + " " + threads;
                HostileRun how;
                how.cases = {"a_passes", ending.name, "z_passes"};
                how.format = format;
                how.threads = threads;
                const auto armed = run_hostile(how);
                how.env["FIXTURE_DISARMED"] = "1";
                const auto disarmed = run_hostile(how);
                EXPECT_EQ(comparable(armed.out, threads), comparable(disarmed.out, threads)) << where;
                EXPECT_EQ(disarmed.exit_status, 0) << where << "\n" << disarmed.out << disarmed.err;
                EXPECT_EQ(armed.err.substr(0, ending.error.size()), ending.error) << where;
                EXPECT_EQ(armed.exit_status, 101) << where;
            }
        }
    }
}

// A worker that ends cleanly changes nothing: what it wrote to standard
// error as it ended comes out as it was written, and the run passes.
TEST(Trust, AWorkerThatEndsCleanlyWritesWhatItWroteAndPasses) {
    for (const std::string& threads : kThreads) {
        HostileRun how;
        how.cases = {"a_passes", "ending_exit_handler_says_goodbye", "z_passes"};
        how.threads = threads;
        const auto result = run_hostile(how);
        EXPECT_EQ(result.err, "goodbye from an exit handler\n") << threads;
        EXPECT_NE(result.out.find("test result: ok. 3 passed;"), std::string::npos) << result.out;
        EXPECT_EQ(result.exit_status, 0) << threads;
    }
}

}  // namespace
