// Suites with suite-wide set-up run their cases one after another, between
// their set-up and tear-down, while other cases run beside them: the groups
// fixture's cases check it themselves, so a run in which every case passes
// proves it, in any order and on any number of threads.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "normalize.hpp"
#include "run_program.hpp"
#include "source_position.hpp"

namespace {

testsupport::ProgramResult run(std::vector<std::string> args) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_gtest_groups");
    run.args = std::move(args);
    run.env = {{"TESTRUN_EXPERIMENTAL", "1"}};
    return testsupport::run_program(run);
}

const std::string kShared = "Shared::";

TEST(GtestGroups, SharedSuitesRunOneCaseAtATimeAndNeverInterleave) {
    const std::vector<std::vector<std::string>> runs = {
        {"--test-threads", "8"},
        {"--test-threads", "8", "-Zunstable-options", "--shuffle"},
        {"--test-threads", "2", "-Zunstable-options", "--shuffle"},
        {"--test-threads", "1"},
        // An order that puts cases of the two suites between each other.
        {"--test-threads", "1", "-Zunstable-options", "--shuffle-seed", "1798910833844732287"},
        {"--test-threads", "1", "-Zunstable-options", "--shuffle"},
    };
    for (std::vector<std::string> args : runs) {
        args.insert(args.end(), {"-q", kShared});
        const auto result = run(args);
        const std::string out = testsupport::normalized(result.out);
        EXPECT_NE(out.find("test result: ok. 24 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"),
                  std::string::npos)
            << args[1] << out;
        EXPECT_EQ(result.exit_status, 0) << out;
    }
}

// The case that runs a suite-wide part carries what it prints and its
// failure; the suite's other cases end ignored with the reason (the last of
// them runs the tear-downs, whose output an ignored case does not show). In
// parallel the failure runs again alone, set-up and all, after the rest, and
// fails again: it is reported last, as it first failed.
TEST(GtestGroups, SuiteWidePartsSkipOrFailTheirSuite) {
    const auto skipped = run({"--test-threads", "4", "SkippedSuite::"});
    EXPECT_EQ(testsupport::normalized(skipped.out),
              "\nrunning 2 tests\ntest SkippedSuite::First ... ignored, no server\ntest SkippedSuite::Second ... "
              "ignored, no server\n\ntest result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 26 filtered out; "
              "finished in <T>s\n\n");
    EXPECT_EQ(skipped.exit_status, 0);

    testsupport::ProgramRun failing;
    failing.program = testsupport::fixture_program("fixture_gtest_semantics_layer");
    failing.args = {"--test-threads", "4", "FailingSuiteSetUp::"};
    const auto failed = testsupport::run_program(failing);
    const std::string source = "runner/tests/gtest/fixture_gtest_semantics.cpp";
    EXPECT_EQ(testsupport::normalized(failed.out),
              "\nrunning 2 tests\ntest FailingSuiteSetUp::Second ... ignored, SetUpTestSuite() of FailingSuiteSetUp "
              "failed\ntest FailingSuiteSetUp::First ... FAILED\n\nfailures:\n\n---- FailingSuiteSetUp::First "
              "stdout ----\nreached the environment's SetUp\n\nthread 'FailingSuiteSetUp::First' (<TID>) panicked at " +
                  source + ":" + testsupport::position_in(source, "ASSERT_TRUE(false) << \"in SetUpTestSuite\"") +
                  ":\nassertion failed: false\nin SetUpTestSuite\nnote: run with `TESTRUN_BACKTRACE=1` environment "
                  "variable to display a backtrace\n\n\nfailures:\n    FailingSuiteSetUp::First\n\ntest result: "
                  "FAILED. 0 passed; "
                  "1 failed; 1 ignored; 0 measured; 55 filtered out; finished in <T>s\n\n");
    EXPECT_EQ(failed.exit_status, 101);
}

TEST(GtestGroups, OtherCasesRunBesideASerialSuite) {
    const auto result = run({"--test-threads", "2", "--exact", "Serial::MeetsAFreeCase", "Free::MeetsASerialCase"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_NE(result.out.find("test result: ok. 2 passed;"), std::string::npos) << result.out;
}

}  // namespace
