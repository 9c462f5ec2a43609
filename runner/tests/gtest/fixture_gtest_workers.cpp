// Cases for runs shared among several worker processes. Each says which
// process ran it; the cases of a suite with a suite-wide set-up fail unless
// they run in the process that set it up; one case crashes its process, one
// hangs until it is killed, and one waits to be interrupted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

void say_process(const char* what) { std::printf("%s in %d\n", what, static_cast<int>(::getpid())); }

class Many : public testing::TestWithParam<int> {};
TEST_P(Many, Passes) { say_process("many"); }
INSTANTIATE_TEST_SUITE_P(Cases, Many, testing::Range(0, 40));

pid_t g_set_up_in = 0;

class Together : public testing::Test {
protected:
    static void SetUpTestSuite() { g_set_up_in = ::getpid(); }
    void SetUp() override { ASSERT_EQ(g_set_up_in, ::getpid()) << "the suite was set up in another process"; }
};
TEST_F(Together, First) { say_process("together"); }
TEST_F(Together, Second) { say_process("together"); }
TEST_F(Together, Third) { say_process("together"); }
TEST_F(Together, Fourth) { say_process("together"); }
TEST_F(Together, Fifth) { say_process("together"); }
TEST_F(Together, Sixth) { say_process("together"); }

TEST(Crashes, Aborts) {
    say_process("crash");
    std::fflush(stdout);
    std::abort();
}

// Stopped with its worker by TESTRUN_KILL_AFTER.
TEST(Hangs, Forever) {
    say_process("hang");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Tells the test on descriptor 3 that it runs, then waits far longer than
// any run of it lasts. What it printed is kept only when the signal reached
// its worker: a worker killed at the end of the grace period loses it.
TEST(Blocks, UntilInterrupted) {
    std::printf("waiting\n");
    std::fflush(stdout);
    (void)!::write(3, "ready\n", 6);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace
