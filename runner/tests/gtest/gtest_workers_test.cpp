// Supervised runs shared among several worker processes (TESTRUN_WORKERS):
// a crash costs only its worker's cases, which run again in a new one while
// the others go on; a suite-wide set-up's cases all run in one worker; an
// interruption reaches every worker and the run still ends with its summary.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "normalize.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"

namespace {

testsupport::ProgramRun workers_run(std::vector<std::string> args, const std::string& workers) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_gtest_workers");
    run.args = std::move(args);
    run.env = {{"TESTRUN_WORKERS", workers}};
    return run;
}

// The first group of `pattern` on each line of `out` that it matches whole.
std::vector<std::string> matches_of(const std::string& out, const std::regex& pattern) {
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, pattern)) found.push_back(match[1]);
    }
    return found;
}

// Each case's verdicts in a report on several threads, by name.
std::map<std::string, std::vector<std::string>> verdicts_of(const std::string& out) {
    std::map<std::string, std::vector<std::string>> verdicts;
    for (const std::string& line : matches_of(out, std::regex("test (\\S+ \\.\\.\\. .*)"))) {
        const std::size_t gap = line.find(" ... ");
        verdicts[line.substr(0, gap)].push_back(line.substr(gap + 5));
    }
    return verdicts;
}

// The processes that printed "<what> in <pid>", one entry per line.
std::vector<std::string> processes_of(const std::string& out, const std::string& what) {
    return matches_of(out, std::regex(what + " in ([0-9]+)"));
}

std::vector<std::string> many_names() {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("Cases/Many::Passes/" + std::to_string(i));
    return names;
}

const std::vector<std::string> kTogether = {"Together::First",  "Together::Second", "Together::Third",
                                            "Together::Fourth", "Together::Fifth",  "Together::Sixth"};

// A crash and a case stopped past TESTRUN_KILL_AFTER each end their worker:
// every case is still reported once.
TEST(GtestWorkers, ACrashRunsOnlyItsWorkersCasesAgainAndTheGroupStaysInOneWorker) {
    testsupport::ProgramRun run =
        workers_run({"--test-threads", "3", "--show-output", "Many", "Together", "Crashes", "Hangs"}, "3");
    run.env["TESTRUN_KILL_AFTER"] = "1500";
    const auto result = testsupport::run_program(run);
    const auto verdicts = verdicts_of(result.out);
    std::vector<std::string> expected = many_names();
    expected.insert(expected.end(), kTogether.begin(), kTogether.end());
    for (const std::string& name : expected) {
        EXPECT_EQ(verdicts.count(name) ? verdicts.at(name) : std::vector<std::string>(), std::vector<std::string>{"ok"})
            << name << "\n"
            << result.out;
    }
    EXPECT_EQ(verdicts.count("Crashes::Aborts") ? verdicts.at("Crashes::Aborts") : std::vector<std::string>(),
              std::vector<std::string>{"FAILED"});
    EXPECT_EQ(verdicts.count("Hangs::Forever") ? verdicts.at("Hangs::Forever") : std::vector<std::string>(),
              std::vector<std::string>{"FAILED"});
    EXPECT_EQ(verdicts.size(), expected.size() + 2) << result.out;
    EXPECT_NE(result.out.find("---- Hangs::Forever stdout ----\nhang in "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nnote: killed after 1500 ms\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("---- Crashes::Aborts stdout ----\ncrash in "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nnote: the process ended by signal 6 (SIGABRT) while this case ran\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(testsupport::normalized(result.out)
                  .find("\ntest result: FAILED. 46 passed; 2 failed; 0 ignored; 0 measured; 1 filtered out; "
                        "finished in <T>s\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 101);

    // The suite's cases ran where it was set up (they check it themselves,
    // and passed): in one process.
    const std::vector<std::string> together = processes_of(result.out, "together");
    EXPECT_EQ(together.size(), kTogether.size()) << result.out;
    EXPECT_EQ(std::set<std::string>(together.begin(), together.end()).size(), 1u) << result.out;
    // And the run was shared: three workers at least ran the cases.
    std::vector<std::string> all = processes_of(result.out, "many");
    all.insert(all.end(), together.begin(), together.end());
    EXPECT_GE(std::set<std::string>(all.begin(), all.end()).size(), 3u) << result.out;
}

// The signal goes to the supervisor alone, which passes it on to every
// worker: the blocked case's (the first started) is cut short by it and
// sends what the case printed. Under a hard outer timeout: the case waits a
// minute.
TEST(GtestWorkers, AnInterruptionReachesEveryWorkerAndTheRunEndsWithItsSummary) {
    testsupport::ProgramRun run = workers_run({"--test-threads", "3", "Many", "Blocks"}, "3");
    run.timeout_seconds = 20;
    run.signal_when = testsupport::SignalWhen{
        SIGINT, [](const std::string&, const std::string& side) { return side.find("ready") != std::string::npos; }};
    const auto result = testsupport::run_program(run);
    EXPECT_TRUE(result.signal_sent);
    const auto verdicts = verdicts_of(result.out);
    for (const auto& [name, seen] : verdicts) EXPECT_EQ(seen.size(), 1u) << name << "\n" << result.out;
    EXPECT_EQ(verdicts.count("Blocks::UntilInterrupted") ? verdicts.at("Blocks::UntilInterrupted").front() : "",
              "FAILED")
        << result.out;
    // What the case printed comes with it when its worker answered the
    // signal within the grace period, as it does but on a machine too busy
    // for that (then the worker is killed, and the output lost with it).
    const bool answered = result.out.find("---- Blocks::UntilInterrupted stdout ----\nwaiting\nnote: interrupted by "
                                          "SIGINT\n") != std::string::npos;
    const bool killed = result.out.find("---- Blocks::UntilInterrupted stdout ----\nnote: interrupted by SIGINT\n") !=
                        std::string::npos;
    EXPECT_TRUE(answered || killed) << result.out;
    const std::regex summary("\ntest result: FAILED\\. [0-9]+ passed; [1-9][0-9]* failed; 0 ignored; 0 measured; "
                             "8 filtered out; finished in <T>s\n\n$");
    EXPECT_TRUE(std::regex_search(testsupport::normalized(result.out), summary)) << result.out;
    EXPECT_EQ(result.err, "error: the run was interrupted by SIGINT\n");
    EXPECT_EQ(result.signal, SIGINT);
}

TEST(GtestWorkers, AMalformedWorkerCountStopsTheRunWithAnErrorLine) {
    for (const std::string value : {"", "0", "two", "-1", "1.5"}) {
        const auto result = testsupport::run_program(workers_run({"Many"}, value));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: TESTRUN_WORKERS is `" + value + "`, should be a positive integer.\n");
        EXPECT_EQ(result.exit_status, 101);
    }
}

}  // namespace
