// Fixture hooks written the GoogleTest way, protected in the fixture or in a
// base of it, run around every case's body; a protected set-up's failure
// fails its case, and tear-down still runs.
#include <gtest/gtest.h>
#include <string>

#include "normalize.hpp"
#include "run_program.hpp"

namespace {

// Used to look up the check's position and, in the same spelling, as the location expected in the
// failure report.
const std::string kSource = "runner/tests/fixtures/fixture_hooks.cpp";

// In the failing case's block "body" is missing but "torn down" is there: a failed set-up skips
// the body and not the tear-down.
TEST(FixtureHooks, ProtectedHooksRunAroundTheBodyAndTheirFailuresAreTheCases) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_hooks");
    // --show-output prints the output of passing cases too, which is where the order of hooks and
    // body can be seen. One thread keeps the result lines in order.
    run.args = {"--test-threads", "1", "--show-output"};
    const auto result = testsupport::run_program(run);
    // If the check is not found, the "?" ends up in the expected text and the comparison fails.
    const std::string check = testsupport::position_in_source("CHECK(connected)", kSource).value_or("?");
    // No names are passed, so every case runs and "0 filtered out" is literal; a case added to the
    // fixture changes this text.
    EXPECT_EQ(testsupport::normalized(result.out),
              "\nrunning 4 tests\n"
              "test inherited_protected_hooks ... ok\n"
              "test protected_hooks ... ok\n"
              "test protected_set_up_fails ... FAILED\n"
              "test static_protected_hooks ... ok\n"
              "\nsuccesses:\n\n"
              "---- inherited_protected_hooks stdout ----\nset up\nbody\ntorn down\n\n"
              "---- protected_hooks stdout ----\nset up\nbody\ntorn down\n\n"
              "---- static_protected_hooks stdout ----\nstatic set up\nbody\nstatic torn down\n\n"
              "\nsuccesses:\n    inherited_protected_hooks\n    protected_hooks\n    static_protected_hooks\n"
              "\nfailures:\n\n"
              "---- protected_set_up_fails stdout ----\nset up\n\n"
              "thread 'protected_set_up_fails' (<TID>) panicked at " +
                  kSource + ":" + check +
                  ":\nassertion failed: connected\n"
                  "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n"
                  "torn down\n"
                  "\n\nfailures:\n    protected_set_up_fails\n"
                  "\ntest result: FAILED. 3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
                  "finished in <T>s\n\n");
    EXPECT_EQ(result.err, "");
    // One failed case among the four is enough for 101.
    EXPECT_EQ(result.exit_status, 101);
}

}  // namespace
