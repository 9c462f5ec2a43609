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
#include <utility>
#include <vector>

#include "normalize.hpp"
#include "peer_runs.hpp"
#include "run_program.hpp"
#include "source_position.hpp"
#include "std_regex.hpp"

namespace {

using peer::gtest_run;
using peer::GtestRun;
using peer::layer_run;
using peer::LayerRun;
using peer::run;
using peer::Verdicts;

Verdicts layer_verdicts(const std::string& program, const std::map<std::string, std::string>& env = {}) {
    return layer_run(program, {}, env).verdicts;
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
    EXPECT_EQ(expected.verdicts.size(), 57u);
    EXPECT_EQ(expected.failed_suites, (std::set<std::string>{"FailingSuiteSetUp", "FailingSuiteTearDown"}));
    EXPECT_EQ(expected.verdicts["FailingSuiteSetUp::First"], "skipped");
    expected.verdicts["FailingSuiteSetUp::First"] = "failed";
    EXPECT_EQ(expected.verdicts["FailingSuiteTearDown::Second"], "passed");
    expected.verdicts["FailingSuiteTearDown::Second"] = "failed";
    EXPECT_EQ(layer_verdicts("fixture_gtest_semantics_layer"), expected.verdicts);
}

// What the parts of a program said they reached, in the order they said it.
std::vector<std::string> reached(const std::string& out) {
    static const std::regex kReached("reached [^\n]*");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(out.begin(), out.end(), kReached), end; it != end; ++it) lines.push_back(it->str());
    return lines;
}

// Global environments are set up in the order they were added and torn down
// in the reverse order; once one's SetUp fails, no case and no suite-wide
// part runs (a suite that never started is not torn down), the environments
// are still torn down, and the cases end as GoogleTest's do: skipped, but
// for the case that ran the failing SetUp, which fails (the layer has no
// result but the cases').
TEST(GtestEnvironments, RunInGoogleTestsOrderAndAFailedSetUpRunsNoCase) {
    const std::vector<std::string> one_at_a_time = {"--test-threads", "1", "--no-capture"};
    for (const bool failing : {false, true}) {
        std::map<std::string, std::string> env;
        if (failing) env["FIRST_ENVIRONMENT_FAILS"] = "1";
        GtestRun expected = gtest_run("fixture_gtest_environments_gtest", {}, env);
        EXPECT_EQ(expected.verdicts.size(), 3u);
        EXPECT_TRUE(expected.failed_suites.empty());
        if (failing) {
            EXPECT_EQ(expected.verdicts["APlainSuite::Runs"], "skipped");
            expected.verdicts["APlainSuite::Runs"] = "failed";
        }
        EXPECT_EQ(layer_verdicts("fixture_gtest_environments_layer", env), expected.verdicts) << failing;

        const auto gtest = run("fixture_gtest_environments_gtest", {}, env);
        const auto layer = run("fixture_gtest_environments_layer", one_at_a_time, env);
        EXPECT_EQ(reached(layer.out), reached(gtest.out)) << failing;
        const std::vector<std::string> set_up = {"reached the first environment's SetUp",
                                                 "reached the second environment's SetUp"};
        const std::vector<std::string> tear_down = {"reached the second environment's TearDown",
                                                    "reached the first environment's TearDown"};
        const std::vector<std::string> cases = {"reached a plain case", "reached SetUpTestSuite",
                                                "reached a case of the suite", "reached another case of the suite",
                                                "reached TearDownTestSuite"};
        std::vector<std::string> sequence = set_up;
        if (!failing) sequence.insert(sequence.end(), cases.begin(), cases.end());
        sequence.insert(sequence.end(), tear_down.begin(), tear_down.end());
        EXPECT_EQ(reached(layer.out), sequence) << failing;
    }
    // The cases after the failed SetUp are ignored with its reason; the case
    // that ran it shows its failure.
    const std::string source = "runner/tests/gtest/fixture_gtest_environments.cpp";
    const auto result =
        run("fixture_gtest_environments_layer", {"--test-threads", "1"}, {{"FIRST_ENVIRONMENT_FAILS", "1"}});
    const std::string reason = "ignored, a global environment's SetUp() failed\n";
    EXPECT_EQ(testsupport::normalized(result.out),
              "\nrunning 3 tests\ntest APlainSuite::Runs ... FAILED\ntest BSuiteWithParts::Runs ... " + reason +
                  "test BSuiteWithParts::RunsToo ... " + reason +
                  "\nfailures:\n\n---- APlainSuite::Runs stdout ----\nreached the first environment's SetUp\n"
                  "\nthread 'APlainSuite::Runs' (<TID>) panicked at " +
                  source + ":" + testsupport::position_in(source, "ASSERT_TRUE(false)") +
                  ":\nassertion failed: false\nno database\nnote: run with `TESTRUN_BACKTRACE=1` environment "
                  "variable to display a backtrace\nreached the second environment's SetUp\n\n\nfailures:\n"
                  "    APlainSuite::Runs\n\ntest result: FAILED. 0 passed; 1 failed; 2 ignored; 0 measured; 0 "
                  "filtered out; finished in <T>s\n\n");
    EXPECT_EQ(result.exit_status, 101);
}

// What testing::TempDir() gives a case in each build, as the case prints it,
// and the case's verdict: it checks that a slash ends the directory.
std::pair<std::string, std::string> temp_dir_seen(const std::string& program, const std::vector<std::string>& args,
                                                  const std::map<std::string, std::string>& env,
                                                  const std::vector<std::string>& unset) {
    const auto result = run(program, args, env, unset);
    static const std::regex kPrinted("temporary directory ([^\n]*)\n");
    std::smatch printed;
    const bool found = std::regex_search(result.out, printed, kPrinted);
    EXPECT_TRUE(found) << program << "\n" << result.out;
    return {found ? printed[1].str() : "", result.exit_status == 0 ? "passed" : "failed"};
}

std::pair<std::string, std::string> gtest_temp_dir(const std::map<std::string, std::string>& env,
                                                   const std::vector<std::string>& unset) {
    return temp_dir_seen("fixture_gtest_semantics_gtest", {"--gtest_filter=TempDir.*"}, env, unset);
}

std::pair<std::string, std::string> layer_temp_dir(const std::map<std::string, std::string>& env,
                                                   const std::vector<std::string>& unset) {
    return temp_dir_seen("fixture_gtest_semantics_layer", {"--exact", "TempDir::EndsInASlash", "--show-output"}, env,
                         unset);
}

TEST(GtestTempDir, IsGoogleTestsWhateverTestTmpdirHolds) {
    const struct {
        std::optional<std::string> test_tmpdir;
        std::string directory;
    } cases[] = {
        {std::nullopt, "/tmp/"},
        {"", "/tmp/"},
        {"/var/tmp/cases", "/var/tmp/cases/"},
        {"/var/tmp/cases/", "/var/tmp/cases/"},
        {"relative", "relative/"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        std::vector<std::string> unset = {"TMPDIR"};
        if (c.test_tmpdir) {
            env["TEST_TMPDIR"] = *c.test_tmpdir;
        } else {
            unset.push_back("TEST_TMPDIR");
        }
        const auto expected = gtest_temp_dir(env, unset);
        EXPECT_EQ(expected, std::make_pair(c.directory, std::string("passed"))) << c.directory;
        EXPECT_EQ(layer_temp_dir(env, unset), expected) << c.directory;
    }
}

// GoogleTest falls back on TMPDIR when TEST_TMPDIR is absent or empty.
TEST(GtestTempDir, FallsBackOnTmpdirAsGoogleTestDoes) {
    for (const std::string test_tmpdir : {"", "unset"}) {
        std::map<std::string, std::string> env = {{"TMPDIR", "/var/tmp/cases"}};
        std::vector<std::string> unset;
        if (test_tmpdir == "unset") {
            unset.push_back("TEST_TMPDIR");
        } else {
            env["TEST_TMPDIR"] = test_tmpdir;
        }
        const auto expected = gtest_temp_dir(env, unset);
        EXPECT_EQ(expected.first, "/var/tmp/cases/");
        EXPECT_EQ(layer_temp_dir(env, unset), expected) << test_tmpdir;
    }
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
