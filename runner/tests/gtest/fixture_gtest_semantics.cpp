// What GoogleTest means beyond single assertions, written once and built
// both under GoogleTest and under the runner's layer, whose tests compare
// the verdicts: failures fatal or not, exceptions, skips, disabled cases,
// fixtures whose parts fail, suite-wide set-up, a global environment, and the
// names of parameterised and typed cases. Cases that share state print it,
// so that a run shows in which order the parts ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

void reached(const std::string& what) { std::printf("reached %s\n", what.c_str()); }

void FailsFatally() {
    ASSERT_EQ(1, 2);
    reached("past the helper's ASSERT_EQ");
}

void SkipsInAHelper() { GTEST_SKIP() << "from a helper"; }

// Set up once for the program, before every case.
bool g_environment_ready = false;

class ProgramEnvironment : public testing::Environment {
public:
    void SetUp() override {
        reached("the environment's SetUp");
        g_environment_ready = true;
    }
    void TearDown() override { reached("the environment's TearDown"); }
};

testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new ProgramEnvironment);

}  // namespace

TEST(Basics, Passes) { EXPECT_TRUE(g_environment_ready); }
TEST(Basics, FailsGoingOn) {
    EXPECT_EQ(1, 2);
    reached("past EXPECT_EQ");
}
TEST(Basics, FailsInAHelper) {
    FailsFatally();
    reached("past the helper");
}
TEST(Basics, ThrowsAnException) { throw std::runtime_error("out of memory"); }
TEST(Basics, ThrowsSomethingElse) { throw 42; }
TEST(Basics, CatchesAFailure) {
    try {
        ASSERT_TRUE(false);
    } catch (...) {
        reached("a handler");
    }
}
TEST(Basics, Skips) { GTEST_SKIP() << "not today"; }
TEST(Basics, SkipsAfterAFailure) {
    ADD_FAILURE() << "first";
    GTEST_SKIP();
}
TEST(Basics, FailsAfterASkipInAHelper) {
    SkipsInAHelper();
    EXPECT_TRUE(false) << "after the skip";
}
TEST(Basics, SkipsInAHelperAndGoesOn) {
    SkipsInAHelper();
    reached("past the helper's skip");
}
TEST(Basics, KnowsItFailed) {
    EXPECT_FALSE(HasFailure());
    EXPECT_EQ(3, 4);
    if (HasFailure()) {
        reached("a known failure");
    }
}
TEST(Basics, ContinuesAfterANonFatalHelper) {
    EXPECT_NO_FATAL_FAILURE(FailsFatally());
    reached("past EXPECT_NO_FATAL_FAILURE");
}
TEST(Basics, DISABLED_IsNotRun) { FAIL() << "a disabled case ran"; }
TEST(DISABLED_Suite, IsNotRun) { FAIL() << "a case of a disabled suite ran"; }

// A disabled parameterised suite: its instantiation's prefix comes before
// the DISABLED_ in the suite's name.
class DISABLED_Table : public testing::TestWithParam<int> {};
TEST_P(DISABLED_Table, IsNotRun) { FAIL() << "a case of a disabled parameterised suite ran"; }
INSTANTIATE_TEST_SUITE_P(Prefixed, DISABLED_Table, testing::Values(1, 2));

// Where a case keeps its files: a directory, whatever TEST_TMPDIR holds, so
// that a file name can follow it.
TEST(TempDir, EndsInASlash) {
    const std::string directory = testing::TempDir();
    std::printf("temporary directory %s\n", directory.c_str());
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
}

class Parts : public testing::Test {
protected:
    void SetUp() override { reached("SetUp"); }
    void TearDown() override { reached("TearDown"); }
};

TEST_F(Parts, Pass) { reached("the body"); }

class FatalSetUp : public Parts {
protected:
    void SetUp() override { ASSERT_TRUE(false) << "in SetUp"; }
};
TEST_F(FatalSetUp, BodyIsSkipped) { reached("the body after a fatal SetUp"); }

class NonFatalSetUp : public Parts {
protected:
    void SetUp() override { EXPECT_TRUE(false) << "in SetUp"; }
};
TEST_F(NonFatalSetUp, BodyRuns) { reached("the body after a non-fatal SetUp"); }

class SkippingSetUp : public Parts {
protected:
    void SetUp() override { GTEST_SKIP() << "no database"; }
};
TEST_F(SkippingSetUp, BodyIsSkipped) { reached("the body after a skipping SetUp"); }

class FailingTearDown : public Parts {
protected:
    void TearDown() override { EXPECT_EQ(1, 0) << "in TearDown"; }
};
TEST_F(FailingTearDown, Fails) { reached("the body"); }

class ThrowingConstructor : public testing::Test {
protected:
    ThrowingConstructor() { throw std::runtime_error("no connection"); }
};
TEST_F(ThrowingConstructor, Fails) { reached("the body"); }

// A suite whose cases share what SetUpTestSuite makes: each case finds it,
// and no other case of the suite using it at the same time.
class SharedLedger : public testing::Test {
protected:
    static void SetUpTestSuite() {
        reached("SetUpTestSuite");
        ledger_ = new std::vector<std::string>();
    }
    static void TearDownTestSuite() {
        reached("TearDownTestSuite after " + std::to_string(ledger_->size()) + " entries");
        delete ledger_;
        ledger_ = nullptr;
    }
    void Record(const std::string& entry) {
        ASSERT_NE(ledger_, nullptr);
        ledger_->push_back(entry);
        reached("entry " + std::to_string(ledger_->size()));
    }
    static std::vector<std::string>* ledger_;
};
std::vector<std::string>* SharedLedger::ledger_ = nullptr;

TEST_F(SharedLedger, First) { Record("first"); }
TEST_F(SharedLedger, Second) { Record("second"); }
TEST_F(SharedLedger, Third) { Record("third"); }

// Suite-wide parts that fail: GoogleTest fails the suite and skips its cases
// or passes them; the runner has no result but the cases', so the case that
// ran the part fails (see gtest_verdicts_test.cpp).
class FailingSuiteSetUp : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(false) << "in SetUpTestSuite"; }
    static void TearDownTestSuite() { reached("TearDownTestSuite after a failed SetUpTestSuite"); }
};
TEST_F(FailingSuiteSetUp, First) { reached("a body after a failed SetUpTestSuite"); }
TEST_F(FailingSuiteSetUp, Second) { reached("a body after a failed SetUpTestSuite"); }

class FailingSuiteTearDown : public testing::Test {
protected:
    static void TearDownTestSuite() { ADD_FAILURE() << "in TearDownTestSuite"; }
};
TEST_F(FailingSuiteTearDown, First) {}
TEST_F(FailingSuiteTearDown, Second) {}

// Each instantiation of a parameterised suite is a suite of its own, set up
// once for its cases.
class Tables : public testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { ++set_ups_; }
    static int set_ups_;
};
int Tables::set_ups_ = 0;
TEST_P(Tables, AreSetUpOncePerInstantiation) { EXPECT_EQ(set_ups_, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Once, Tables, testing::Values(1, 1));
INSTANTIATE_TEST_SUITE_P(Twice, Tables, testing::Values(2, 2));

// Value-parameterised: names from a generator, from PrintToStringParamName,
// and by index.
class Sizes : public testing::TestWithParam<int> {};
TEST_P(Sizes, AreSmall) { EXPECT_LT(GetParam(), 100); }
INSTANTIATE_TEST_SUITE_P(Named, Sizes, testing::Values(1, 10, 1000),
                         [](const testing::TestParamInfo<int>& info) { return "size_" + std::to_string(info.param); });
INSTANTIATE_TEST_SUITE_P(Printed, Sizes, testing::Range(97, 103, 2), testing::PrintToStringParamName());
const std::vector<int> kMoreSizes = {5, 500};
INSTANTIATE_TEST_SUITE_P(, Sizes, testing::ValuesIn(kMoreSizes));

class Grid : public testing::TestWithParam<std::tuple<bool, int, char>> {};
TEST_P(Grid, IsOnTheBoard) {
    const auto [flipped, row, column] = GetParam();
    EXPECT_TRUE(!flipped || row < 2) << row << column;
}
INSTANTIATE_TEST_SUITE_P(Board, Grid,
                         testing::Combine(testing::Bool(), testing::Values(1, 2), testing::Values('a', 'b')));

// Typed, with names from a generator, and type-parameterised.
template <class T>
class Numbers : public testing::Test {};

struct TypeNames {
    template <class T>
    static std::string GetName(int index) {
        return std::is_integral_v<T> ? "integral" + std::to_string(index) : "other" + std::to_string(index);
    }
};

using NumberTypes = testing::Types<int, double, unsigned char>;
TYPED_TEST_SUITE(Numbers, NumberTypes, TypeNames);

TYPED_TEST(Numbers, HoldSeven) {
    const TypeParam seven = static_cast<TypeParam>(7);
    EXPECT_EQ(seven / 2 * 2, static_cast<TypeParam>(6)) << "integral division";
}

template <class T>
class Containers : public testing::Test {
protected:
    T container_;
};
TYPED_TEST_SUITE_P(Containers);
TYPED_TEST_P(Containers, StartEmpty) { EXPECT_TRUE(this->container_.empty()); }
TYPED_TEST_P(Containers, Grow) {
    this->container_.push_back({});
    EXPECT_EQ(this->container_.size(), 1u);
}
REGISTER_TYPED_TEST_SUITE_P(Containers, StartEmpty, Grow);
using ContainerTypes = testing::Types<std::vector<int>, std::string>;
INSTANTIATE_TYPED_TEST_SUITE_P(Standard, Containers, ContainerTypes);
