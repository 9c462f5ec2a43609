// Death tests of every form, passing and failing, built both ways: each
// case's verdict and failure message are GoogleTest's. The statements die
// in the ways a program does (abort, exit, a signal), with a message on
// standard error or none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Feeds GoogleTest's death macros with statements that abort, exit, raise a signal or simply
// return, and checks how each ending is judged. A macro runs its statement in a child process,
// then tests the child's exit status and its standard error against a pattern. Many cases fail on
// purpose, so a red verdict is the expected result there. The "reached" lines on standard output
// show how far a case got after a verdict.
void die_saying(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

void exit_saying(int code, const char* text) {
    std::fputs(text, stderr);
    std::exit(code);
}

// Dies in a build with assertions, as an assert would.
void die_in_debug(const char* text) {
#if defined(NDEBUG)
    // With NDEBUG the debug-death macros run the statement in the test process itself, so this
    // branch has to return.
    std::printf("reached %s without dying\n", text);
#else
    die_saying(text);
#endif
}

// WEXITSTATUS means something only after a normal exit, hence the order of the two tests. Status 7
// is accepted, 4 is not.
bool exited_above_five(int status) { return WIFEXITED(status) && WEXITSTATUS(status) > 5; }

// A thread that keeps running beside the case until it ends.
class Helper {
public:
    Helper()
        : thread_([this] {
              while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }) {}
    ~Helper() {
        // Must come before the join, which would otherwise wait forever on the loop.
        stop_.store(true);
        thread_.join();
    }

private:
    // Declared before thread_ so that it is initialised before the new thread first reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST(Death, MatchesTheMessage) { EXPECT_DEATH(die_saying("bad state: 42"), "bad state: [0-9]+"); }

TEST(Death, MatchesAnyMessageWithAnEmptyPattern) { ASSERT_DEATH(std::abort(), ""); }

TEST(Death, FailsOnAnotherMessage) {
    // EXPECT_DEATH records the mismatch and carries on, so the next line still prints; the note is
    // appended to the failure.
    EXPECT_DEATH(die_saying("first line\nsecond line"), "bad state") << "with a note";
    std::puts("reached after a death with another message");
}

TEST(Death, FailsWhenTheStatementLives) {
    // The pattern matches what is written, but the statement returns, and that alone fails the
    // case.
    EXPECT_DEATH(std::fputs("still here\n", stderr), "still");
    std::puts("reached after a statement that lived");
}

TEST(Death, AssertEndsTheCase) {
    // A failed ASSERT_DEATH returns from the case, so the line after it is not printed.
    ASSERT_DEATH((void)0, "");
    std::puts("reached after ASSERT_DEATH");
}

// EXPECT_DEATH wants a nonzero exit status, so a matching message does not help here.
TEST(Death, FailsOnExitZero) { EXPECT_DEATH(exit_saying(0, "fine"), "fine"); }

TEST(Death, UsesExtendedRegularExpressions) {
    // The group takes the 1 and [0-9]+ the 7; the escaped parentheses stand for themselves.
    EXPECT_DEATH(die_saying("code=17 (x)"), "^code=(1|2)[0-9]+ \\(x\\)");
    EXPECT_DEATH(die_saying("a+b"), "a\\+b");
}

// The pattern is searched in the whole of standard error: $ is its end, after
// the last line feed.
TEST(Death, AnchorsAtTheEndsOfTheWholeOutput) { EXPECT_DEATH(die_saying("code=17"), "^code=17$"); }

TEST(Death, RunsOnlyItsStatementOfTheCase) {
    std::puts("reached before the death tests");
    EXPECT_DEATH(die_saying("the first"), "first");
    EXPECT_DEATH(die_saying("the second"), "second");
    std::puts("reached after the death tests");
}

TEST(Exit, MatchesTheCode) { EXPECT_EXIT(exit_saying(3, "leaving"), testing::ExitedWithCode(3), "leav"); }

TEST(Exit, FailsOnAnotherCode) { EXPECT_EXIT(exit_saying(4, "leaving\n"), testing::ExitedWithCode(3), "leaving"); }

TEST(Exit, FailsOnAnotherMessage) { ASSERT_EXIT(exit_saying(3, "leaving"), testing::ExitedWithCode(3), "staying"); }

TEST(Exit, MatchesTheSignal) { EXPECT_EXIT(std::raise(SIGUSR1), testing::KilledBySignal(SIGUSR1), ""); }

// Dies by SIGABRT: a signal, but not the one asked for.
TEST(Exit, FailsOnAnotherSignal) { EXPECT_EXIT(std::abort(), testing::KilledBySignal(SIGUSR1), ""); }

TEST(Exit, FailsOnAnExitForASignal) { EXPECT_EXIT(exit_saying(2, ""), testing::KilledBySignal(SIGUSR1), ""); }

TEST(Exit, TakesAPredicateOfItsOwn) {
    EXPECT_EXIT(exit_saying(7, "seven"), exited_above_five, "seven");
    EXPECT_EXIT(exit_saying(4, "four"), exited_above_five, "four");
}

TEST(OtherForms, DebugDeath) {
    EXPECT_DEBUG_DEATH(die_in_debug("in debug"), "in debug");
    ASSERT_DEBUG_DEATH(die_in_debug("in debug too"), "debug too");
}

TEST(OtherForms, IfSupported) {
    EXPECT_DEATH_IF_SUPPORTED(die_saying("supported"), "supported");
    // Fails by design: the pattern is longer than the word printed, so it cannot be found in it.
    ASSERT_DEATH_IF_SUPPORTED(die_saying("supported"), "unsupported");
}

#if GTEST_HAS_EXCEPTIONS
// An exception that leaves the statement is not a death, so the case fails even with an empty
// pattern.
TEST(OtherForms, FailsWhenTheStatementThrows) { EXPECT_DEATH(throw std::runtime_error("thrown"), ""); }
#endif

TEST(OtherForms, TakesAStringPattern) {
    const std::string pattern = "by a string";
    EXPECT_DEATH(die_saying("matched by a string"), pattern);
}

TEST(OtherForms, IsOfferedWhereGuarded) {
#ifdef GTEST_HAS_DEATH_TEST
    std::puts("reached the guarded death test");
    EXPECT_DEATH(die_saying("guarded"), "guarded");
#endif
}

TEST(WithAHelperThread, MatchesTheMessage) {
    const Helper helper;
    EXPECT_DEATH(die_saying("beside a helper"), "helper");
}

TEST(WithAHelperThread, FailsOnAnotherMessage) {
    const Helper helper;
    EXPECT_DEATH(die_saying("beside a helper"), "alone");
}

TEST(FastStyle, MatchesTheMessage) {
    // The fast style forks without starting the program anew, so the child goes straight on into
    // the statement.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(die_saying("forked"), "forked");
    EXPECT_EXIT(exit_saying(3, "forked exit"), testing::ExitedWithCode(3), "forked exit");
}

TEST(FastStyle, FailsOnAnotherMessage) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(die_saying("forked"), "spawned");
}

TEST(FastStyle, WithAHelperThread) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // A fork copies only the calling thread, so the helper does not run in the child.
    const Helper helper;
    EXPECT_DEATH(die_saying("forked beside a helper"), "helper");
}



// After the cases that set it, the style is the run's again.
TEST(FastStyle, IsTheRunsAgainInTheNextCase) {
    // GoogleTest restores its flags after each case, so "fast" shows here only if the run itself
    // chose it.
    std::printf("reached a case with the %s style\n", GTEST_FLAG_GET(death_test_style).c_str());
}
