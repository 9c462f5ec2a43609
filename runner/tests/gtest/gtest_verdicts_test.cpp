// Suites built unchanged twice, once under GoogleTest and once under the
// layer, give the same verdict for every case, under the same name
// (GoogleTest's Suite.Name is the layer's Suite::Name): GoogleTest's own
// samples, and a suite of what GoogleTest means beyond single checks.
#include <gtest/gtest.h>

#include <map>
#include <optional>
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
// The lines beginning "reached " that each case printed, in order: how far
// its code got.
using Journals = std::map<std::string, std::vector<std::string>>;

testsupport::ProgramResult run(const std::string& program, std::vector<std::string> args) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(program);
    run.args = std::move(args);
    return testsupport::run_program(run);
}

std::string layer_name(std::string gtest_name) { return gtest_name.replace(gtest_name.find('.'), 1, "::"); }

// What GoogleTest says of a run: each case's verdict and journal, and the
// suites it failed as a whole (a failure in SetUpTestSuite or
// TearDownTestSuite, which the runner, with no result but the cases', gives
// to the case that ran it).
struct GtestRun {
    Verdicts verdicts;
    Journals journals;
    std::set<std::string> failed_suites;
};

// The cases GoogleTest lists, each skipped unless its result line says
// otherwise; a case's journal is what it printed between its start and its
// result.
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
    static const std::regex kStart(R"(\[ RUN      \] (.+))");
    static const std::regex kResult(R"(\[ +(OK|FAILED|SKIPPED) +\] ([^ ,]+)(, where .*)? \([0-9]+ ms\))");
    static const std::regex kSuiteFailure(R"(\[  FAILED  \] ([^ ]+): SetUpTestSuite or TearDownTestSuite)");
    static const std::map<std::string, std::string> kWords = {
        {"OK", "passed"}, {"FAILED", "failed"}, {"SKIPPED", "skipped"}};
    std::istringstream results(result.out);
    std::optional<std::string> running;
    while (std::getline(results, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kStart)) {
            running = layer_name(match[1].str());
        } else if (std::regex_match(line, match, kResult)) {
            verdicts[layer_name(match[2].str())] = kWords.at(match[1].str());
            running.reset();
        } else if (std::regex_match(line, match, kSuiteFailure)) {
            run_of.failed_suites.insert(match[1].str());
        } else if (running && line.starts_with("reached ")) {
            run_of.journals[*running].push_back(line);
        }
    }
    return run_of;
}

struct LayerRun {
    Verdicts verdicts;
    Journals journals;
};

// The layer's verdicts from its pretty report, and its journals from the
// output blocks that --show-output adds for every case that printed.
LayerRun layer_run(const std::string& program) {
    LayerRun run_of;
    const auto result = run(program, {"--show-output", "--test-threads", "1"});
    static const std::regex kResult(R"(test (.+) \.\.\. (ok|FAILED|ignored.*))");
    static const std::regex kBlock(R"(---- (.+) stdout ----)");
    std::istringstream lines(result.out);
    std::string line;
    std::optional<std::string> block;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kResult)) {
            const std::string word = match[2].str();
            run_of.verdicts[match[1].str()] = word == "ok" ? "passed" : word == "FAILED" ? "failed" : "skipped";
        } else if (std::regex_match(line, match, kBlock)) {
            block = match[1].str();
        } else if (line == "successes:" || line == "failures:") {
            block.reset();
        } else if (block && line.starts_with("reached ")) {
            run_of.journals[*block].push_back(line);
        }
    }
    return run_of;
}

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
void expect_as_under_googletest(const std::string& fixture, std::size_t cases) {
    const GtestRun expected = gtest_run(fixture + "_gtest");
    EXPECT_EQ(expected.verdicts.size(), cases);
    EXPECT_TRUE(expected.failed_suites.empty());
    const LayerRun layer = layer_run(fixture + "_layer");
    EXPECT_EQ(layer.verdicts, expected.verdicts);
    EXPECT_EQ(layer.journals, expected.journals);
}

TEST(NoExceptions, GiveTheVerdictsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_no_exceptions", 13); }

TEST(Includes, GiveTheVerdictsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_includes", 5); }

TEST(NullsAndWideStrings, GiveTheVerdictsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_nulls", 6); }

TEST(UnitTest, GivesTheAnswersOfGoogleTest) { expect_as_under_googletest("fixture_gtest_unit_test", 17); }

TEST(Printing, GivesTheTextsOfGoogleTest) { expect_as_under_googletest("fixture_gtest_printing", 6); }

}  // namespace
