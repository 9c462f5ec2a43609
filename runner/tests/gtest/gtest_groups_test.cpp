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
    };
    for (std::vector<std::string> args : runs) {
        args.insert(args.end(), {"-q", kShared});
        const auto result = run(args);
        const std::string out = testsupport::normalized(result.out);
        EXPECT_NE(out.find("test result: ok. 24 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out"),
                  std::string::npos)
            << args[1] << out;
        EXPECT_EQ(result.exit_status, 0) << out;
    }
}

TEST(GtestGroups, OtherCasesRunBesideASerialSuite) {
    const auto result = run({"--test-threads", "2", "--exact", "Serial::MeetsAFreeCase", "Free::MeetsASerialCase"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_NE(result.out.find("test result: ok. 2 passed;"), std::string::npos) << result.out;
}

}  // namespace
