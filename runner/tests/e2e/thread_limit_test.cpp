// A program at a limit on threads runs each case on the thread that could
// not create the case's own (the fixture's library refuses every thread but
// the main one): the case still runs, and reports under its own name.
#include <gtest/gtest.h>

#include <string>

#include "normalize.hpp"
#include "run_program.hpp"
#include "source_position.hpp"

namespace {

TEST(ThreadLimit, ACaseRunOnItsLauncherReportsUnderItsOwnName) {
    const std::string source = "runner/tests/fixtures/fixture_thread_limit.cpp";
    const std::string failures =
        "\nfailures:\n\n---- limited_1_fails stdout ----\non the thread that was refused one\n\nthread "
        "'limited_1_fails' (<TID>) panicked at " +
        source + ":" + testsupport::position_in(source, "CHECK(1 + 1 == 3)") +
        ":\nassertion failed: 1 + 1 == 3\nnote: run with `TESTRUN_BACKTRACE=1` environment variable to display a "
        "backtrace\n\n\nfailures:\n    limited_1_fails\n\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 "
        "measured; 0 filtered out; finished in <T>s\n\n";
    // Cases run at once finish in either order.
    const std::string failed_first = "test limited_1_fails ... FAILED\ntest limited_2_passes ... ok\n";
    const std::string passed_first = "test limited_2_passes ... ok\ntest limited_1_fails ... FAILED\n";
    for (const std::string threads : {"2", "4"}) {
        testsupport::ProgramRun run;
        run.program = testsupport::fixture_program("fixture_thread_limit");
        run.args = {"--test-threads", threads};
        const auto result = testsupport::run_program(run);
        const std::string out = testsupport::normalized(result.out);
        EXPECT_TRUE(out == "\nrunning 2 tests\n" + failed_first + failures ||
                    out == "\nrunning 2 tests\n" + passed_first + failures)
            << threads << " threads:\n"
            << out;
        EXPECT_EQ(result.err, "") << threads;
        EXPECT_EQ(result.exit_status, 101) << threads;
    }
}

}  // namespace
