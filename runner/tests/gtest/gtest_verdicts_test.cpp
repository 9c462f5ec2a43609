// Suites built unchanged twice, once under GoogleTest and once under the
// layer, give the same verdict for every case, under the same name
// (GoogleTest's Suite.Name is the layer's Suite::Name): GoogleTest's own
// samples, and a suite of what GoogleTest means beyond single checks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "peer_runs.hpp"

namespace {

using peer::gtest_run;
using peer::GtestRun;
using peer::layer_run;
using peer::LayerRun;
using peer::Verdicts;

Verdicts layer_verdicts(const std::string& program) { return layer_run(program).verdicts; }

class Samples : public testing::TestWithParam<int> {};

TEST_P(Samples, GiveTheVerdictsOfGoogleTest) {
    const std::string sample = "sample" + std::to_string(GetParam());
    const GtestRun expected = gtest_run(sample + "_gtest");
    EXPECT_FALSE(expected.verdicts.empty());
    EXPECT_TRUE(expected.failed_suites.empty());
    EXPECT_EQ(layer_verdicts(sample + "_layer"), expected.verdicts);
}

INSTANTIATE_TEST_SUITE_P(GoogleTest, Samples, testing::Range(1, 9));

// Failures, skips, disabled cases, fixtures' parts, suite-wide set-up, an
// environment, and the names of parameterised and typed cases. Where
// GoogleTest fails a suite as a whole, the runner fails the case that ran
// the failing part: the first of the suite for its set-up (GoogleTest skips
// them all), the last for its tear-down (GoogleTest passes them).
TEST(Semantics, GiveTheVerdictsOfGoogleTest) {
    GtestRun expected = gtest_run("fixture_gtest_semantics_gtest");
    EXPECT_EQ(expected.verdicts.size(), 54u);
    EXPECT_EQ(expected.failed_suites, (std::set<std::string>{"FailingSuiteSetUp", "FailingSuiteTearDown"}));
    EXPECT_EQ(expected.verdicts["FailingSuiteSetUp::First"], "skipped");
    expected.verdicts["FailingSuiteSetUp::First"] = "failed";
    EXPECT_EQ(expected.verdicts["FailingSuiteTearDown::Second"], "passed");
    expected.verdicts["FailingSuiteTearDown::Second"] = "failed";
    EXPECT_EQ(layer_verdicts("fixture_gtest_semantics_layer"), expected.verdicts);
}

}  // namespace

namespace {

// A suite of our own built both ways, <fixture>_gtest and <fixture>_layer:
// the same cases with the same verdicts, each having reached under the layer
// exactly what it reached under GoogleTest.
GtestRun expect_as_under_googletest(const std::string& fixture, std::size_t cases) {
    GtestRun expected = gtest_run(fixture + "_gtest");
    EXPECT_EQ(expected.verdicts.size(), cases);
    EXPECT_TRUE(expected.failed_suites.empty());
    const LayerRun layer = layer_run(fixture + "_layer");
    EXPECT_EQ(layer.verdicts, expected.verdicts);
    EXPECT_EQ(layer.journals, expected.journals);
    return expected;
}

TEST(NoExceptions, GiveTheVerdictsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_no_exceptions", 13); }

TEST(Includes, GiveTheVerdictsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_includes", 5); }

TEST(NullsAndWideStrings, GiveTheVerdictsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_nulls", 6); }

TEST(UnitTest, GivesTheAnswersOfGoogleTest) { expect_as_under_googletest("fixture_gtest_unit_test", 17); }

TEST(Printing, GivesTheTextsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_printing", 6); }

// Fixtures with process-wide state, a static pointer and a fixed socket name,
// at the default settings: one case at a time, as under GoogleTest.
TEST(SharedState, GivesTheVerdictsOfGoogleTestByDefault) {
    const GtestRun expected = expect_as_under_googletest("fixture_gtest_shared_state", 16);
    for (const auto& [name, verdict] : expected.verdicts) {
        EXPECT_EQ(verdict, "passed") << name;
    }
}

}  // namespace
