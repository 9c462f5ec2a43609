// What a case asks GoogleTest about itself and its run: UnitTest's current
// case (its names, parameter and type parameter as GoogleTest prints them;
// none outside a case, also in a suite's and an environment's set-up), the
// seed and the counts; HasFatalFailure() and HasNonfatalFailure();
// RecordProperty; the old tuple names. Built both ways; the verdicts and
// what each case printed are compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void reached(const std::string& what) { std::printf("reached %s\n", what.c_str()); }

std::string text(const char* maybe) { return maybe == nullptr ? "none" : std::string("'") + maybe + "'"; }

// The case running now, as the UnitTest tells it.
void report_current(const std::string& where) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        reached(where + ": no case");
        return;
    }
    reached(where + ": " + info->test_suite_name() + " " + info->name() + " value " + text(info->value_param()) +
            " type " + text(info->type_param()));
}

class RunEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
            std::printf("a case in the environment's SetUp\n");
        }
    }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new RunEnvironment);

void FailsFatally() { ASSERT_EQ(1, 2); }

}  // namespace

TEST(Current, NamesThePlainCase) { report_current("body"); }
TEST(Current, IsTheCaseOnAThreadItStarted) {
    std::thread helper([] { report_current("helper"); });
    helper.join();
}

TEST(Run, HasASeedAndCounts) {
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    EXPECT_GE(run.random_seed(), 1);
    EXPECT_LE(run.random_seed(), 99999);
    reached("total " + std::to_string(run.total_test_count()) + ", disabled " +
            std::to_string(run.disabled_test_count()));
    EXPECT_NE(std::string(run.original_working_dir()), "");
}
TEST(Run, DISABLED_IsCounted) {}

class Parts : public testing::Test {
protected:
    // Its output is no case's under GoogleTest: it says something only when
    // it is wrong.
    static void SetUpTestSuite() {
        if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
            reached("a case in SetUpTestSuite");
        }
    }
    void SetUp() override { report_current("SetUp"); }
    void TearDown() override { report_current("TearDown"); }
};
TEST_F(Parts, AreTheCase) { report_current("body"); }

class Values : public testing::TestWithParam<std::string> {};
TEST_P(Values, PrintTheParameter) { report_current("body"); }
INSTANTIATE_TEST_SUITE_P(Words, Values, testing::Values("one", "t\"wo\n"));

class Pairs : public testing::TestWithParam<std::tuple<int, char, double>> {};
TEST_P(Pairs, PrintTheParameter) { report_current("body"); }
INSTANTIATE_TEST_SUITE_P(, Pairs,
                         testing::Combine(testing::Values(1), testing::Values('a', '\n'), testing::Values(0.5)));

template <class T>
class Typed : public testing::Test {};
using TypedTypes = testing::Types<int, std::vector<std::string>>;
TYPED_TEST_SUITE(Typed, TypedTypes);
TYPED_TEST(Typed, PrintsTheType) { report_current("body"); }

TEST(Failures, FatalOnly) {
    EXPECT_NO_FATAL_FAILURE(FailsFatally());
    reached(std::string("fatal ") + (HasFatalFailure() ? "yes" : "no") + ", non-fatal " +
            (HasNonfatalFailure() ? "yes" : "no"));
}
TEST(Failures, NonFatalOnly) {
    EXPECT_FALSE(HasNonfatalFailure());
    EXPECT_EQ(1, 2);
    reached(std::string("fatal ") + (HasFatalFailure() ? "yes" : "no") + ", non-fatal " +
            (HasNonfatalFailure() ? "yes" : "no"));
}

class FatalBody : public testing::Test {
protected:
    void TearDown() override {
        reached(std::string("fatal ") + (HasFatalFailure() ? "yes" : "no") + ", non-fatal " +
                (HasNonfatalFailure() ? "yes" : "no"));
    }
};
TEST_F(FatalBody, SeenByTearDown) { ASSERT_TRUE(false); }

TEST(Properties, AreAccepted) {
    RecordProperty("build", "debug");
    RecordProperty("retries", 3);
    reached("recorded");
}
TEST(Properties, ReservedKeysFail) {
    RecordProperty("name", "mine");
    reached("past the reserved key");
}

TEST(OldNames, Tuples) {
    const testing::tuple<int, std::string> pair = testing::make_tuple(1, std::string("a"));
    EXPECT_EQ(testing::get<0>(pair), 1);
    EXPECT_EQ(testing::tuple_size<decltype(pair)>::value, 2u);
    const testing::tuple_element<1, decltype(pair)>::type second = testing::get<1>(pair);
    EXPECT_EQ(second, "a");
}
