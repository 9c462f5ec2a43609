// Run times, enforced limits and the long-running notice, through the built
// programs.
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "dashboard.hpp"
#include "normalize.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

using testsupport::filtered_masked;
using testsupport::kCase1, testsupport::kCase2, testsupport::kCase3;
using testsupport::normalized;
using testsupport::read_file;

// Masks the per-case times that normalized() leaves in place, so whole outputs can be compared as
// text: " <0.012s>" becomes " <S>". The pattern asks for exactly three decimals, so a time printed
// with any other precision stays in the text and fails the comparison.
std::string times_masked(const std::string& text) {
    static const std::regex time_part(" <[0-9]+\\.[0-9]{3}s>");
    return std::regex_replace(normalized(text), time_part, " <S>");
}

// Without timeout_seconds the run keeps the default limit of ProgramRun; only the cases that sleep
// past a minute pass their own.
testsupport::ProgramResult run(const std::string& program, std::vector<std::string> args,
                               std::map<std::string, std::string> env = {},
                               std::optional<int> timeout_seconds = std::nullopt) {
    testsupport::ProgramRun run;
    run.program = program;
    run.args = std::move(args);
    run.env = std::move(env);
    // emplace leaves an existing key alone, so a test that sets this variable in env keeps its own
    // value.
    run.env.emplace("TESTRUN_EXPERIMENTAL", "1");
    if (timeout_seconds) run.timeout_seconds = *timeout_seconds;
    return testsupport::run_program(run);
}

// One thread fixes the order of the lines, which the exact comparison of the output and the log
// needs. The terse run can do without it, since three dots read the same in whatever order the
// cases finish.
TEST(Timing, ReportTimeShowsTimesInPrettyAndTheLogButNeverInTerse) {
    const terminfo_support::TempDir tmp;
    const std::string log = tmp / "timing_log.txt";
    auto result = run(testsupport::dashboard_program(),
                      {"-Z", "unstable-options", "--report-time", "--test-threads", "1", "--logfile", log});
    EXPECT_EQ(times_masked(result.out),
              "\nrunning 3 tests\n"
              "test " +
                  kCase1 +
                  " ... ok <S>\n"
                  "test " +
                  kCase2 +
                  " ... ok <S>\n"
                  "test " +
                  kCase3 +
                  " ... ok <S>\n"
                  "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                  "finished in <T>s\n\n");
    EXPECT_EQ(times_masked(read_file(log)), "ok " + kCase1 + " <S>\nok " + kCase2 + " <S>\nok " + kCase3 + " <S>\n");

    result = run(testsupport::dashboard_program(), {"-Z", "unstable-options", "--report-time", "-q"});
    // Compared through normalized() alone: a per-case time in the terse output would stay visible
    // and break the equality.
    EXPECT_EQ(normalized(result.out),
              "\nrunning 3 tests\n...\ntest result: ok. 3 passed; 0 failed; 0 ignored; "
              "0 measured; 0 filtered out; finished in <T>s\n\n");
}

TEST(Timing, ASlowCaseIsShownWithItsRoundedTime) {
    const auto result = run(testsupport::fixture_program("fixture_outcomes"),
                            {"-Z", "unstable-options", "--report-time", "--exact", "sleeps_from_environment"},
                            {{"FIXTURE_SLEEP_MS", "1300"}});
    std::smatch time;
    // The assertion stops the test before std::stod is given an empty match, on which it would
    // throw. The match points into result.out, so result has to outlive it.
    ASSERT_TRUE(std::regex_search(result.out, time, std::regex("ok <([0-9]+\\.[0-9]{3})s>\n"))) << result.out;
    // The sleep of 1300 ms is the lower bound, and a time rounded to "1.300" still meets it. The
    // wide upper bound allows for a busy machine but catches a wrong unit, such as 1300 shown as
    // seconds.
    EXPECT_GE(std::stod(time[1]), 1.3);
    EXPECT_LT(std::stod(time[1]), 30.0);
}

// The dashboard's cases pass when no limit is enforced, so with limits of "0,0" each failure here
// comes from the time limit alone. Each format is checked for how it tells that failure from an
// ordinary one.
TEST(Timing, ZeroLimitsTurnEveryPassIntoATimeLimitFailureInEveryFormat) {
    const std::map<std::string, std::string> zero = {{"TESTRUN_TIME_INTEGRATION", "0,0"}};
    const std::vector<std::string> base = {"-Z", "unstable-options", "--ensure-time", "--test-threads", "1"};

    auto args = base;
    auto result = run(testsupport::dashboard_program(), args, zero);
    EXPECT_EQ(
        times_masked(result.out),
        "\nrunning 3 tests\n"
        "test " +
            kCase1 +
            " ... FAILED (time limit exceeded) <S>\n"
            "test " +
            kCase2 +
            " ... FAILED (time limit exceeded) <S>\n"
            "test " +
            kCase3 +
            " ... FAILED (time limit exceeded) <S>\n"
            "\nfailures (time limit exceeded):\n"
            "\nfailures (time limit exceeded):\n"
            "    " +
            kCase1 + "\n    " + kCase2 + "\n    " + kCase3 +
            "\n"
            "\ntest result: FAILED. 0 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n");
    EXPECT_EQ(result.exit_status, 101);

    args.push_back("-q");
    result = run(testsupport::dashboard_program(), args, zero);
    // Terse gives neither the time nor the reason, and its list under the second "failures:" is
    // empty.
    EXPECT_EQ(
        normalized(result.out),
        "\nrunning 3 tests\n" + kCase1 + " --- FAILED\n" + kCase2 + " --- FAILED\n" + kCase3 +
            " --- FAILED\n"
            "\nfailures:\n\nfailures:\n"
            "\ntest result: FAILED. 0 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n");
    EXPECT_EQ(result.exit_status, 101);

    // Starting again from base drops the -q of the terse run before a format is named.
    args = base;
    args.insert(args.end(), {"--format", "json"});
    result = run(testsupport::dashboard_program(), args, zero);
    // The total pins the length of the stream, since the searches below would not notice an extra
    // line.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 8);
    // An "ok" event followed directly by "passed" would be the suite's closing object, so this
    // rules out a suite reported as passed.
    EXPECT_EQ(normalized(result.out).find("\"event\": \"ok\", \"passed\""), std::string::npos);
    for (const auto& name : {kCase1, kCase2, kCase3}) {
        // The name becomes part of the pattern as it stands, so characters special to a regex
        // would act as such.
        EXPECT_TRUE(std::regex_search(result.out, std::regex("\\{ \"type\": \"test\", \"name\": \"" + name +
                                                             "\", \"event\": \"failed\", \"exec_time\": [0-9.]+, "
                                                             "\"reason\": \"time limit exceeded\" \\}\n")))
            << name;
    }
    EXPECT_EQ(result.exit_status, 101);

    args = base;
    args.insert(args.end(), {"--format", "junit"});
    result = run(testsupport::dashboard_program(), args, zero);
    EXPECT_NE(result.out.find("failures=\"3\" tests=\"3\" skipped=\"0\" >"), std::string::npos) << result.out;
    // The whole JUnit document is one line, ended by the only newline.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    for (const auto& name : {kCase1, kCase2, kCase3}) {
        EXPECT_TRUE(std::regex_search(result.out, std::regex("<testcase classname=\"integration\" name=\"" + name +
                                                             "\" time=\"[0-9.]+\"><failure type=\"timeout\"/>"
                                                             "</testcase>")))
            << name;
    }
    EXPECT_EQ(result.exit_status, 101);
}

// The limits are zero here too, yet the case's own failure wins: "FAILED" is followed directly by
// the time, with no reason between them, and the list has the plain heading.
TEST(Timing, AFailedCaseStaysFailedUnderEnforcedLimits) {
    const auto result =
        run(testsupport::fixture_program("fixture_outcomes"),
            {"-Z", "unstable-options", "--ensure-time", "--exact", "fails_check", "--test-threads", "1"},
            {{"TESTRUN_TIME_UNIT", "0,0"}});
    EXPECT_NE(result.out.find("test fails_check ... FAILED <"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nfailures:\n"), std::string::npos);
    EXPECT_EQ(result.out.find("time limit exceeded"), std::string::npos);
    EXPECT_NE(result.out.find("0 passed; 1 failed;"), std::string::npos);
}

// Real clocks: a case that runs past the fixed 60-second deadline.
TEST(Timing, LongRunningNoticeOnceInParallelAndNeverWithOneThread_Long) {
    // 61500 ms is 1.5 seconds past the deadline, enough for the notice to come before the case
    // ends. The 300 seconds are the limit on each whole run, not on the case.
    const std::map<std::string, std::string> sleep = {{"FIXTURE_SLEEP_MS", "61500"}};
    constexpr int kPastTheSleep = 300;
    auto result = run(testsupport::fixture_program("fixture_outcomes"),
                      {"--exact", "sleeps_from_environment", "passes", "--test-threads", "2"}, sleep, kPastTheSleep);
    // Two threads let the short case finish during the sleep, so the order of lines is settled:
    // its result, the notice at 60 seconds, then the sleeper's result. Comparing the whole text
    // also proves that the notice comes once.
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 2 tests\n"
              "test passes ... ok\n"
              "test sleeps_from_environment has been running for over 60 seconds\n"
              "test sleeps_from_environment ... ok\n"
              "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n\n");

    // The same sleep on one thread passes the deadline again, but no notice is expected. The two
    // runs follow each other, so the test takes over two minutes.
    result = run(testsupport::fixture_program("fixture_outcomes"),
                 {"--exact", "sleeps_from_environment", "--test-threads", "1"}, sleep, kPastTheSleep);
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 1 test\n"
              "test sleeps_from_environment ... ok\n"
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n\n");
}

}  // namespace
