// A program of the runner's own runs a failure again alone only when
// TESTRUN_RUN_AGAIN_ALONE asks for it. Its cases that fail fail alone too:
// in parallel they are then reported after the rest, in run order, each
// once and as it first failed, as a run of one case at a time reports them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "normalize.hpp"
#include "run_program.hpp"

namespace {

testsupport::ProgramResult run_outcomes(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_outcomes");
    run.args = std::move(args);
    run.env = std::move(env);
    return testsupport::run_program(run);
}

// From the failures section on, without the backtrace note, which goes with
// whichever failure was written first in the process.
std::string failures_without_note(const std::string& out) {
    std::istringstream lines(testsupport::normalized(out.substr(std::min(out.find("\nfailures:\n"), out.size()))));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("note: run with `TESTRUN_BACKTRACE=1`")) kept += line + "\n";
    }
    return kept;
}

// The progress lines of the failed cases, in the order they came.
std::vector<std::string> failed_lines(const std::string& out) {
    std::istringstream lines(out.substr(0, out.find("\nfailures:\n")));
    std::vector<std::string> failed;
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" --- FAILED")) failed.push_back(line);
    }
    return failed;
}

TEST(RunAgainAloneSetting, ReportsFailuresAsOneCaseAtATimeDoes) {
    const auto one_at_a_time = run_outcomes({"--test-threads", "1", "-q"});
    const auto parallel = run_outcomes({"--test-threads", "4", "-q"}, {{"TESTRUN_RUN_AGAIN_ALONE", "1"}});
    EXPECT_EQ(failures_without_note(parallel.out), failures_without_note(one_at_a_time.out));
    EXPECT_EQ(failed_lines(parallel.out), failed_lines(one_at_a_time.out));
    EXPECT_FALSE(failed_lines(parallel.out).empty());
    EXPECT_EQ(parallel.out.find("passed when run again alone"), std::string::npos) << parallel.out;
    EXPECT_EQ(parallel.exit_status, 101);
    EXPECT_EQ(one_at_a_time.exit_status, 101);
}

}  // namespace
