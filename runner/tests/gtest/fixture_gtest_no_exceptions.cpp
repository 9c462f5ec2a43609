// A suite built without exceptions and without RTTI (-fno-exceptions
// -fno-rtti), under GoogleTest and under the layer, whose tests compare the
// verdicts and what each case reached: a fatal failure returns from the
// function it stands in and the case goes on after it, a fixture's body is
// skipped after a fatal SetUp, and an exception thrown from a library built
// with exceptions still fails only its case.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void reached(const std::string& what) { std::printf("reached %s\n", what.c_str()); }

void FailsFatally() {
    ASSERT_EQ(1, 2) << "in a helper";
    reached("past the helper's ASSERT_EQ");
}

bool IsEven(int number) { return number % 2 == 0; }

testing::AssertionResult IsPositive(const char* written, int number) {
    if (number > 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << written << " is not positive";
}

}  // namespace

TEST(NoExceptions, Passes) {
    ASSERT_TRUE(true);
    ASSERT_EQ(2, 2);
    EXPECT_FALSE(HasFatalFailure());
    reached("the end");
}
TEST(NoExceptions, StopsAtAFatalFailure) {
    ASSERT_LT(3, 2);
    reached("past ASSERT_LT");
}
TEST(NoExceptions, GoesOnAfterAHelper) {
    FailsFatally();
    reached("past the helper");
    if (HasFatalFailure()) {
        reached("a known fatal failure");
    }
}
TEST(NoExceptions, EndsWhenAHelperFailedFatally) {
    ASSERT_NO_FATAL_FAILURE(FailsFatally());
    reached("past ASSERT_NO_FATAL_FAILURE");
}
TEST(NoExceptions, GoesOnAfterANonFatalCheckOfAHelper) {
    EXPECT_NO_FATAL_FAILURE(FailsFatally());
    reached("past EXPECT_NO_FATAL_FAILURE");
}
TEST(NoExceptions, FailsAndReturns) {
    FAIL() << "here";
    reached("past FAIL");
}
TEST(NoExceptions, Skips) {
    GTEST_SKIP() << "not today";
    reached("past GTEST_SKIP");
}

// Every fatal form in a function of its own, failing: each returns from its
// function, and the case goes on to the next.
TEST(NoExceptions, EveryFatalFormReturns) {
    [] {
        ASSERT_TRUE(false);
        reached("past ASSERT_TRUE");
    }();
    [] {
        ASSERT_FALSE(true);
        reached("past ASSERT_FALSE");
    }();
    [] {
        ASSERT_NE(1, 1);
        reached("past ASSERT_NE");
    }();
    [] {
        ASSERT_GE(1, 2);
        reached("past ASSERT_GE");
    }();
    [] {
        ASSERT_STREQ("a", "b");
        reached("past ASSERT_STREQ");
    }();
    [] {
        ASSERT_STRCASENE("a", "A");
        reached("past ASSERT_STRCASENE");
    }();
    [] {
        ASSERT_NEAR(1.0, 2.0, 0.5);
        reached("past ASSERT_NEAR");
    }();
    [] {
        ASSERT_DOUBLE_EQ(1.0, 1.5);
        reached("past ASSERT_DOUBLE_EQ");
    }();
    [] {
        ASSERT_PRED1(IsEven, 3);
        reached("past ASSERT_PRED1");
    }();
    [] {
        ASSERT_PRED_FORMAT1(IsPositive, -1);
        reached("past ASSERT_PRED_FORMAT1");
    }();
    [] {
        GTEST_FAIL();
        reached("past GTEST_FAIL");
    }();
    reached("the end");
}

// The library of the standard library is built with exceptions: what it
// throws fails the case, and only the case.
TEST(NoExceptions, ALibraryThrows) {
    const std::vector<int> empty;
    reached("before at");
    reached(std::to_string(empty.at(3)));
}
TEST(NoExceptions, RunsAfterAThrowingCase) { reached("the end"); }

class Parts : public testing::Test {
protected:
    void SetUp() override { reached("SetUp"); }
    void TearDown() override { reached("TearDown"); }
};

class FatalSetUp : public Parts {
protected:
    void SetUp() override {
        ASSERT_TRUE(false) << "in SetUp";
        reached("past SetUp's ASSERT_TRUE");
    }
};
TEST_F(FatalSetUp, BodyIsSkipped) { reached("the body"); }

class NonFatalSetUp : public Parts {
protected:
    void SetUp() override { EXPECT_TRUE(false) << "in SetUp"; }
};
TEST_F(NonFatalSetUp, BodyRuns) { reached("the body"); }

class FatalTearDown : public Parts {
protected:
    void TearDown() override {
        ASSERT_EQ(1, 0) << "in TearDown";
        reached("past TearDown's ASSERT_EQ");
    }
};
TEST_F(FatalTearDown, Fails) { reached("the body"); }
