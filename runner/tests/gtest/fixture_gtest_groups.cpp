// Suites whose cases share state that SetUpTestSuite makes, run in parallel
// under the layer. Each shared case fails unless it runs alone among the
// cases of its fixture, after its suite's set-up and before its tear-down;
// each tear-down fails unless every case of its suite ran before it. The
// Meeting cases wait for each other, so they pass only when two run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "meeting.hpp"

namespace {

// Cases of the shared fixture now running, and how many ran in the suite set
// up last.
std::atomic<int> g_running{0};

class Shared : public testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(g_running.load(), 0) << "set up while a case of the fixture runs";
        ASSERT_EQ(ledger_, nullptr) << "set up twice without a tear-down";
        ledger_ = new int(0);
    }
    static void TearDownTestSuite() {
        ASSERT_NE(ledger_, nullptr) << "torn down without a set-up";
        EXPECT_EQ(*ledger_, kCasesPerSuite) << "torn down before every case ran";
        delete ledger_;
        ledger_ = nullptr;
    }
    void Enter() {
        ASSERT_EQ(g_running.fetch_add(1), 0) << "another case of the fixture runs";
        ASSERT_NE(ledger_, nullptr) << "no set-up before the case";
        // Long enough for a case started beside it to be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++*ledger_;
        g_running.fetch_sub(1);
    }

public:
    static constexpr int kCasesPerSuite = 12;

protected:
    static int* ledger_;
};
int* Shared::ledger_ = nullptr;

TEST_P(Shared, RunsAlone) { Enter(); }
TEST_P(Shared, RunsAloneToo) { Enter(); }
INSTANTIATE_TEST_SUITE_P(First, Shared, testing::Range(0, Shared::kCasesPerSuite / 2));
INSTANTIATE_TEST_SUITE_P(Second, Shared, testing::Range(0, Shared::kCasesPerSuite / 2));

// A skip in SetUpTestSuite skips every case of the suite, with its reason.
class SkippedSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_SKIP() << "no server"; }
};
TEST_F(SkippedSuite, First) { FAIL() << "ran after a skipped SetUpTestSuite"; }
TEST_F(SkippedSuite, Second) { FAIL() << "ran after a skipped SetUpTestSuite"; }

Meeting g_meeting;

class Serial : public testing::Test {
protected:
    static void SetUpTestSuite() {}
};

// One case of a serial suite and one of no group meet: the serial suite
// holds back only its own cases.
TEST_F(Serial, MeetsAFreeCase) { EXPECT_TRUE(g_meeting.arrive()) << "no other case ran beside it"; }
TEST(Free, MeetsASerialCase) { EXPECT_TRUE(g_meeting.arrive()) << "no other case ran beside it"; }

}  // namespace
