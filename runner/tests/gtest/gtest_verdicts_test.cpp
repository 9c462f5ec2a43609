// Suites built unchanged twice, once under GoogleTest and once under the
// layer, give the same verdict for every case, under the same name
// (GoogleTest's Suite.Name is the layer's Suite::Name): GoogleTest's own
// samples, and a suite of what GoogleTest means beyond single checks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "std_regex.hpp"

namespace {

// Each case's name (in the layer's form) and how it ended: passed, failed
// or skipped (also a disabled case, which neither runner runs).
using Verdicts = std::map<std::string, std::string>;

testsupport::ProgramResult run(const std::string& program, std::vector<std::string> args) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(program);
    run.args = std::move(args);
    return testsupport::run_program(run);
}

std::string layer_name(std::string gtest_name) { return gtest_name.replace(gtest_name.find('.'), 1, "::"); }

// What GoogleTest says of a run: each case's verdict, and the suites it
// failed as a whole (a failure in SetUpTestSuite or TearDownTestSuite, which
// the runner, with no result but the cases', gives to the case that ran it).
struct GtestRun {
    Verdicts verdicts;
    std::set<std::string> failed_suites;
};

// The cases GoogleTest lists, each skipped unless its result line says
// otherwise.
GtestRun gtest_run(const std::string& program) {
    GtestRun run_of;
    Verdicts& verdicts = run_of.verdicts;
    const auto listing = run(program, {"--gtest_list_tests"});
    EXPECT_EQ(listing.exit_status, 0) << listing.err;
    std::istringstream lines(listing.out);
    std::string line;
    std::string suite;
    while (std::getline(lines, line)) {
        const std::string entry = line.substr(0, line.find("  #"));
        if (entry.starts_with("  ")) {
            verdicts[layer_name(suite + entry.substr(2))] = "skipped";
        } else {
            suite = entry;
        }
    }
    const auto result = run(program, {});
    static const std::regex kResult(R"(\[ +(OK|FAILED|SKIPPED) +\] ([^ ,]+)(, where .*)? \([0-9]+ ms\))");
    static const std::regex kSuiteFailure(R"(\[  FAILED  \] ([^ ]+): SetUpTestSuite or TearDownTestSuite)");
    static const std::map<std::string, std::string> kWords = {
        {"OK", "passed"}, {"FAILED", "failed"}, {"SKIPPED", "skipped"}};
    std::istringstream results(result.out);
    while (std::getline(results, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kResult)) {
            verdicts[layer_name(match[2].str())] = kWords.at(match[1].str());
        } else if (std::regex_match(line, match, kSuiteFailure)) {
            run_of.failed_suites.insert(match[1].str());
        }
    }
    return run_of;
}

// The layer's verdicts, from its pretty report.
Verdicts layer_verdicts(const std::string& program) {
    Verdicts verdicts;
    const auto result = run(program, {});
    static const std::regex kResult(R"(test (.+) \.\.\. (ok|FAILED|ignored.*))");
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kResult)) {
            const std::string word = match[2].str();
            verdicts[match[1].str()] = word == "ok" ? "passed" : word == "FAILED" ? "failed" : "skipped";
        }
    }
    return verdicts;
}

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
