// Cases that end the whole process: nothing they printed may be lost.
#include <csignal>
#include <gtest/gtest.h>
#include <string>

#include "normalize.hpp"
#include "run_program.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizer's own report ends the process
#else
constexpr bool kSanitized = false;
#endif

// Runs a single case of the crash fixture, picked by its exact name. On one thread the runner
// writes "test NAME ... " before the case starts, and the expected outputs below count on that
// unfinished line. Extra arguments go after the fixed ones.
testsupport::ProgramResult run_crash(const std::string& name, std::vector<std::string> extra = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_crashes");
    run.args = {"--exact", name, "--test-threads", "1"};
    run.args.insert(run.args.end(), extra.begin(), extra.end());
    // The report a crash leaves in the process it ends; the supervised run
    // has tests of its own (isolation_test.cpp).
    run.env = {{"TESTRUN_CRASH_ISOLATION", "0"}};
    return testsupport::run_program(run);
}

// The captured text must follow the unfinished "test NAME ... " on stdout, with no verdict or
// summary after it, while the report naming the signal goes to stderr.
TEST(Crash, ACaseKilledByASignalLeavesItsOutputAndAReportBeforeTheSignalEndsTheProcess) {
    const struct {
        std::string name;
        std::string captured;
        int signal;
    } cases[] = {
        {"dereferences_null", "about to crash\n", SIGSEGV},
        {"aborts", "calling abort\n", SIGABRT},
        {"overflows_the_stack", "recursing\n", SIGSEGV},
    };
    for (const auto& c : cases) {
        // A sanitizer build handles SIGSEGV itself, so two rows are left out there and the abort
        // row still runs.
        if (kSanitized && c.signal == SIGSEGV) continue;
        const auto result = run_crash(c.name);
        EXPECT_EQ(result.out, "\nrunning 1 test\ntest " + c.name + " ... " + c.captured) << c.name;
        // Compares just the first line, because a sanitizer may write more below it. If stderr has
        // no line break, find gives npos, npos + 1 wraps to 0, and the empty string fails the
        // comparison.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
                  "error: test " + c.name + " died from signal " + std::to_string(c.signal) + " (" +
                      (c.signal == SIGSEGV ? "SIGSEGV" : "SIGABRT") + ")\n")
            << result.err;
        // Without a sanitizer the process must die from the very signal the case raised, and the
        // first line break must be the last byte of stderr, so the report is all there is.
        if (!kSanitized) {
            EXPECT_EQ(result.signal, c.signal) << c.name;
            EXPECT_EQ(result.err.find('\n') + 1, result.err.size()) << result.err;
        }
    }
}

// The case's own text now goes straight to stderr ahead of the report, and stdout keeps just the
// start of the line.
TEST(Crash, WithoutCaptureTheReportStillNamesTheCase) {
    const auto result = run_crash("aborts", {"--no-capture"});
    EXPECT_EQ(result.out, "\nrunning 1 test\ntest aborts ... ");
    EXPECT_EQ(result.err, "calling abort\nerror: test aborts died from signal 6 (SIGABRT)\n");
}

// The C++ library's terminate message comes first on stderr and the runner's report after it. The
// rows also show that output from a helper thread is captured, and that a last line without a line
// break is not lost.
TEST(Crash, AnExceptionThatCannotBeCaughtIsReportedAsTheCasesCrashAroundTheStandardReport) {
    const struct {
        std::string name;
        std::string captured;
        std::string what;
    } cases[] = {
        {"throws_in_helper_thread", "before the helper\nin the helper\n", "escaped the helper"},
        {"throws_from_noexcept", "partial line before terminate", "thrown through noexcept"},
    };
    for (const auto& c : cases) {
        const auto result = run_crash(c.name);
        EXPECT_EQ(result.out, "\nrunning 1 test\ntest " + c.name + " ... " + c.captured) << c.name;
        EXPECT_EQ(result.err, "terminate called after throwing an instance of 'std::runtime_error'\n  what():  " +
                                  c.what + "\nerror: test " + c.name + " died from signal 6 (SIGABRT)\n")
            << c.name;
        if (!kSanitized) {
            EXPECT_EQ(result.signal, SIGABRT);
        }
    }
}

// Leaving the thread is an ordinary failure: the run goes on to its failure list and summary and
// exits with 101 instead of dying from a signal.
TEST(Crash, ACaseThatEndsItsOwnThreadFailsInsteadOfHangingTheRun) {
    const auto result = run_crash("exits_its_thread");
    // The count of 6 filtered out is the fixture's other cases, so adding or removing a case there
    // changes this number.
    EXPECT_EQ(testsupport::normalized(result.out),
              "\nrunning 1 test\ntest exits_its_thread ... FAILED\n\nfailures:\n\n---- exits_its_thread stdout ----\n"
              "leaving early\nnote: the case ended its thread before it returned (pthread_exit or cancellation)\n"
              "\nfailures:\n    exits_its_thread\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
              "6 filtered out; finished in <T>s\n\n");
    EXPECT_EQ(result.exit_status, 101);
}

}  // namespace
