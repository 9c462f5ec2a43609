// Two global environments around a plain case and a suite with suite-wide
// parts, written once and built both under GoogleTest and under the layer.
// Every part says when it runs, so that a run shows their order. With
// FIRST_ENVIRONMENT_FAILS set, the first environment's SetUp fails: no case
// and no suite may run then, and both environments are still torn down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void reached(const std::string& what) { std::printf("reached %s\n", what.c_str()); }

class Named : public testing::Environment {
public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        reached("the " + name_ + " environment's SetUp");
        if (name_ == "first" && std::getenv("FIRST_ENVIRONMENT_FAILS") != nullptr) {
            ASSERT_TRUE(false) << "no database";
        }
    }
    void TearDown() override { reached("the " + name_ + " environment's TearDown"); }

private:
    std::string name_;
};

testing::Environment* const kFirst = testing::AddGlobalTestEnvironment(new Named("first"));
testing::Environment* const kSecond = testing::AddGlobalTestEnvironment(new Named("second"));

}  // namespace

// Declared in name order, the order in which the layer runs them one at a
// time, so that both runs print the same sequence.
TEST(APlainSuite, Runs) { reached("a plain case"); }

class BSuiteWithParts : public testing::Test {
protected:
    static void SetUpTestSuite() { reached("SetUpTestSuite"); }
    static void TearDownTestSuite() { reached("TearDownTestSuite"); }
};
TEST_F(BSuiteWithParts, Runs) { reached("a case of the suite"); }
TEST_F(BSuiteWithParts, RunsToo) { reached("another case of the suite"); }
