// A GoogleTest suite built against the runner's layer: each family of
// assertions failing in its non-fatal (EXPECT) and fatal (ASSERT) form, with
// streamed text and traces; fixtures whose parts fail; skips. Every case
// prints what it reaches, so a run shows what went on after a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

void reached(const char* what) { std::printf("reached %s\n", what); }

bool IsEven(int n) { return n % 2 == 0; }
// The divisor comes first and must not be zero, since the remainder would then be undefined.
bool Divides(int divisor, int number) { return number % divisor == 0; }
bool InRange(int value, int low, int high) { return low <= value && value <= high; }

// Returning an AssertionResult instead of a bool lets the failure text carry the value, as in "-2
// is not positive".
testing::AssertionResult IsPositive(int n) {
    if (n > 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << n << " is not positive";
}

// EXPECT_PRED_FORMAT2 passes the source text of both arguments, then their values. The gap must be
// strictly under 0.25 either way: 1.0 and 1.125 pass, while 1.0 and 1.5 give "0.5 apart". The
// printed gap is right minus left, so it is negative when left is larger.
testing::AssertionResult AreClose(const char* left_text, const char* right_text, double left, double right) {
    if (left - right < 0.25 && right - left < 0.25) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << left_text << " and " << right_text << " are " << (right - left) << " apart";
}

// Only 2 passes. A fatal failure returns from this helper alone, so the calling case goes on
// unless it wraps the call in a NO_FATAL_FAILURE check.
void CheckTwice(int value) {
    ASSERT_EQ(value * 2, 4) << "twice " << value;
    reached("the end of the helper");
}

}  // namespace

TEST(Passing, EveryFamily) {
    EXPECT_TRUE(IsEven(2));
    ASSERT_FALSE(IsEven(3));
    EXPECT_TRUE(IsPositive(1));
    ASSERT_EQ(2 + 2, 4);
    EXPECT_NE(1, 2);
    ASSERT_LT(1u, 2);
    EXPECT_STREQ("same", std::string("same").c_str());
    ASSERT_STRCASEEQ("Hello", "hELLO");
    // The C string macros accept null, which differs from any real string, even an empty one.
    EXPECT_STRNE(nullptr, "text");
    // The sum is 0.30000000000000004, one representable step from 0.3 and within the four steps
    // that DOUBLE_EQ allows.
    ASSERT_DOUBLE_EQ(0.1 + 0.2, 0.3);
    EXPECT_NEAR(1.0, 1.1, 0.2);
    ASSERT_THROW(std::stoi("x"), std::invalid_argument);
    EXPECT_NO_THROW(std::stoi("1"));
    ASSERT_PRED2(Divides, 3, 9);
    EXPECT_PRED_FORMAT2(AreClose, 1.0, 1.125);
    ASSERT_NO_FATAL_FAILURE(CheckTwice(2));
    SUCCEED() << "all of them";
}

TEST(Truth, GoingOn) {
    EXPECT_TRUE(IsEven(3)) << "three";
    EXPECT_FALSE(IsEven(4));
    EXPECT_TRUE(IsPositive(-2));
    reached("the end");
}

TEST(Truth, Stops) {
    ASSERT_TRUE(IsPositive(0)) << "zero";
    reached("past ASSERT_TRUE");
}

TEST(Truth, StopsOnFalse) {
    ASSERT_FALSE(IsEven(2));
    reached("past ASSERT_FALSE");
}

TEST(Comparisons, GoingOn) {
    const int answer = 41;
    EXPECT_EQ(answer, 42) << "the answer";
    EXPECT_NE(answer, 41);
    EXPECT_LT(answer, 40);
    EXPECT_LE(answer, 40);
    EXPECT_GT(answer, 42);
    EXPECT_GE(-1, sizeof(answer));
    reached("the end");
}

TEST(Comparisons, Stops) {
    ASSERT_LE(3, 2) << "three";
    reached("past ASSERT_LE");
}

TEST(Texts, GoingOn) {
    const char* none = nullptr;
    EXPECT_STREQ("abc", "abd");
    EXPECT_STREQ(none, "text");
    // The contents are compared, not the pointers, so two separate copies of "same" count as equal
    // and this fails.
    EXPECT_STRNE("same", std::string("same").c_str());
    EXPECT_STRCASEEQ("Hello", "help");
    EXPECT_STRCASENE("Hello", "hELLO") << "case";
    reached("the end");
}

TEST(Texts, Stops) {
    // Two null pointers count as equal, so this fails.
    ASSERT_STRNE(nullptr, nullptr);
    reached("past ASSERT_STRNE");
}

TEST(FloatingPoint, GoingOn) {
    EXPECT_FLOAT_EQ(1.0f, 1.001f);
    // The two values are five representable steps apart, one more than DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(0.1 + 0.2, 0.3000000000000003);
    // The gap is about 5.6e-17, wider than the 1e-17 allowed.
    EXPECT_NEAR(0.1 + 0.2, 0.3, 1e-17);
    reached("the end");
}

TEST(FloatingPoint, Stops) {
    ASSERT_DOUBLE_EQ(1.5, 2.5);
    reached("past ASSERT_DOUBLE_EQ");
}

TEST(Exceptions, GoingOn) {
    EXPECT_THROW(std::stoi("12"), std::invalid_argument);
    EXPECT_ANY_THROW(std::stoi("13"));
    EXPECT_NO_THROW(std::stoi("fourteen"));
    reached("the end");
}

TEST(Exceptions, Stops) {
    // An exception is thrown, but of the wrong type: out_of_range and invalid_argument are
    // siblings under logic_error.
    ASSERT_THROW(throw std::out_of_range("index 3"), std::invalid_argument);
    reached("past ASSERT_THROW");
}

TEST(Predicates, GoingOn) {
    const int odd = 7;
    EXPECT_PRED1(IsEven, odd);
    EXPECT_PRED2(Divides, 3, 10);
    // The upper bound is 7 + 3 = 10, so 12 lies outside.
    EXPECT_PRED3(InRange, 12, 1, odd + 3);
    EXPECT_PRED_FORMAT2(AreClose, 1.0, 1.5) << "format";
    reached("the end");
}

TEST(Predicates, Stops) {
    ASSERT_PRED1(IsEven, 1);
    reached("past ASSERT_PRED1");
}

TEST(Explicit, GoingOn) {
    ADD_FAILURE() << "noted";
    SUCCEED() << "nothing to report";
    reached("the end");
}

TEST(Explicit, Stops) {
    FAIL() << "stopped";
    reached("past FAIL");
}

TEST(Traces, Nested) {
    SCOPED_TRACE("reading config.ini");
    for (int line = 1; line <= 2; ++line) {
        SCOPED_TRACE(testing::Message() << "line " << line);
        EXPECT_NE(line, 2);
    }
    EXPECT_TRUE(false);
}

TEST(NoFatalFailure, GoingOn) {
    // CheckTwice(3) compares 6 with 4 and returns early, so its own "reached" line is missing
    // while the one below is printed.
    EXPECT_NO_FATAL_FAILURE(CheckTwice(3));
    reached("the end");
}

TEST(NoFatalFailure, Stops) {
    ASSERT_NO_FATAL_FAILURE(CheckTwice(4)) << "helper";
    reached("past ASSERT_NO_FATAL_FAILURE");
}

TEST(Skips, WithReason) {
    reached("the skip");
    GTEST_SKIP() << "needs " << 2 << " GPUs";
    reached("past GTEST_SKIP");
}

// The failure comes first and is not undone by the skip, so the case counts as failed.
TEST(Skips, AfterFailure) {
    EXPECT_EQ(1, 2);
    GTEST_SKIP() << "too late";
}

TEST(Skips, DISABLED_Later) { reached("a disabled case"); }

// Each case gets a fresh object, so entries_ starts at 0. The printed lines show the order:
// constructor, SetUp, body, TearDown, destructor.
class Journal : public testing::Test {
protected:
    Journal() { reached("the constructor"); }
    ~Journal() override { reached("the destructor"); }
    void SetUp() override {
        reached("SetUp");
        EXPECT_GT(entries_, -1);
    }
    void TearDown() override { reached("TearDown"); }
    int entries_ = 0;
};

// The fatal failure ends only the body; TearDown and the destructor still run.
TEST_F(Journal, BodyFails) {
    ASSERT_GT(entries_, 0);
    reached("past ASSERT_GT");
}

TEST_F(Journal, Skips) { GTEST_SKIP() << "journal full"; }

class FailingSetUp : public Journal {
protected:
    void SetUp() override {
        Journal::SetUp();
        // entries_ is 0, so SetUp fails fatally and the body is not run, but TearDown still is.
        ASSERT_EQ(entries_, 1) << "in SetUp";
    }
};

TEST_F(FailingSetUp, Body) { reached("the body"); }

class ThrowingTearDown : public Journal {
protected:
    // Replaces Journal's TearDown without calling it, so "reached TearDown" is not printed for
    // this fixture.
    void TearDown() override { throw std::runtime_error("disk full"); }
};

TEST_F(ThrowingTearDown, Body) { reached("the body"); }

class ThrowingConstructor : public testing::Test {
protected:
    // Throws a std::string, which has no what() to report. No fixture object comes into being, so
    // neither the body nor TearDown can run.
    ThrowingConstructor() { throw std::string("no connection"); }
};

TEST_F(ThrowingConstructor, Body) { reached("the body"); }

class Numbers : public testing::TestWithParam<int> {};

TEST_P(Numbers, AreEven) { EXPECT_PRED1(IsEven, GetParam()); }

// Makes two cases from one body: 2 passes and 3 fails.
INSTANTIATE_TEST_SUITE_P(Small, Numbers, testing::Values(2, 3));

TEST(Parameters, OutsideParameterisedCase) {
    // GetParam is static, so this compiles in a plain TEST, which is given no parameter of its
    // own.
    const int& value = Numbers::GetParam();
    reached(value == 0 ? "zero" : "not zero");
}
