// The dashboard program run as a user would: arguments, environment, stdout,
// stderr and exit status, compared byte for byte.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "dashboard.hpp"
#include "normalize.hpp"
#include "run_program.hpp"
#include "terminfo_support.hpp"

namespace {

using testsupport::kCase1, testsupport::kCase2, testsupport::kCase3;
using testsupport::normalized;
using testsupport::ProgramRun;
using testsupport::read_file;
using testsupport::run_dashboard;
using testsupport::run_program;

// The summary as it reads after normalized() has put <T> in place of the time. Its leading line
// break makes a blank line after pretty case lines but merely ends the row of marks in terse
// output. Nothing here measures benchmarks, so that count is fixed at 0.
std::string summary(const std::string& verdict, int passed, int failed, int ignored, int filtered) {
    return "\ntest result: " + verdict + ". " + std::to_string(passed) + " passed; " + std::to_string(failed) +
           " failed; " + std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered) +
           " filtered out; finished in <T>s\n\n";
}

// One thread makes the order of the lines predictable, so the whole output can be compared as one
// string.
TEST(DashboardRun, OneThreadPrettyRunsTheThreeCasesInOrder) {
    const auto result = run_dashboard({"--test-threads", "1"});
    EXPECT_EQ(normalized(result.out),
              "\nrunning 3 tests\n"
              "test " +
                  kCase1 +
                  " ... ok\n"
                  "test " +
                  kCase2 +
                  " ... ok\n"
                  "test " +
                  kCase3 + " ... ok\n" + summary("ok", 3, 0, 0, 0));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

// With three threads the cases may finish in any order, so the fixed lines are checked by position
// and the three case lines as a sorted group.
TEST(DashboardRun, ParallelPrettyWritesEachWholeLineInCompletionOrder) {
    const auto result = run_dashboard({"--test-threads", "3"});
    std::istringstream lines(normalized(result.out));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    // Eight lines are a blank, the header, three cases, a blank, the result and a final blank.
    // This is an ASSERT because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(all.size(), 8u) << result.out;
    EXPECT_EQ(all[0], "");
    EXPECT_EQ(all[1], "running 3 tests");
    std::vector<std::string> case_lines(all.begin() + 2, all.begin() + 5);
    // Sorting removes the completion order. The expected list is not sorted, so it relies on the
    // three case names already being in ascending order.
    std::sort(case_lines.begin(), case_lines.end());
    EXPECT_EQ(case_lines, (std::vector<std::string>{"test " + kCase1 + " ... ok", "test " + kCase2 + " ... ok",
                                                    "test " + kCase3 + " ... ok"}));
    EXPECT_EQ(all[5], "");
    EXPECT_EQ(all[6], "test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s");
    EXPECT_EQ(result.exit_status, 0);
}

// No thread count is needed here: the three marks are the same, so the order of completion cannot
// show.
TEST(DashboardRun, TerseMarksThenSummaryOnTheNextLine) {
    const auto result = run_dashboard({"-q"});
    EXPECT_EQ(normalized(result.out), "\nrunning 3 tests\n..." + summary("ok", 3, 0, 0, 0));
    EXPECT_EQ(result.exit_status, 0);
}

// Several filters select a case if one of them matches, and cases run in their own order whatever
// the order of the filters. With --exact a filter must be the whole name. Selecting nothing is
// still a success with status 0, as is --ignored when no case is marked ignored.
TEST(DashboardRun, FiltersAndSkipsChooseCasesAndCountTheRestAsFilteredOut) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> selected;
    } cases[] = {
        {{"ui_scoped"}, {kCase3}},
        {{"refresh_all", "ui_scoped"}, {kCase2, kCase3}},
        {{"ui_scoped", "refresh_all"}, {kCase2, kCase3}},
        {{"--exact", "dashboard_refresh_ui"}, {}},
        {{"--exact", kCase2}, {kCase2}},
        {{"--skip", "card"}, {kCase2}},
        {{"--skip", "dashboard"}, {}},
        {{"--ignored"}, {}},
        {{"--include-ignored"}, {kCase1, kCase2, kCase3}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // One thread, so that the case lines come in the order of the selected list.
        args.insert(args.begin(), {"--test-threads", "1"});
        const auto result = run_dashboard(args);
        std::string expected =
            "\nrunning " + std::to_string(c.selected.size()) + (c.selected.size() == 1 ? " test\n" : " tests\n");
        for (const auto& name : c.selected) expected += "test " + name + " ... ok\n";
        // What was not selected out of the three cases counts as filtered out: for "ui_scoped"
        // that is 1 passed and 3 - 1 = 2 filtered out. The 3 has to follow the number of cases in
        // the dashboard program.
        expected += summary("ok", static_cast<int>(c.selected.size()), 0, 0, 3 - static_cast<int>(c.selected.size()));
        EXPECT_EQ(normalized(result.out), expected) << c.args[0];
        EXPECT_EQ(result.exit_status, 0);
    }
}

// The cases are plain tests, so a run for benchmarks alone names each of them without running it.
// They count as ignored, not as filtered out, and the run still succeeds.
TEST(DashboardRun, BenchWithoutTestReportsEveryCaseIgnored) {
    const auto result = run_dashboard({"--bench", "--test-threads", "1"});
    EXPECT_EQ(normalized(result.out),
              "\nrunning 3 tests\n"
              "test " +
                  kCase1 +
                  " ... ignored\n"
                  "test " +
                  kCase2 +
                  " ... ignored\n"
                  "test " +
                  kCase3 + " ... ignored\n" + summary("ok", 0, 0, 3, 0));
    EXPECT_EQ(result.exit_status, 0);
}

// The heading appears twice because the first one introduces captured output and the second the
// names. These cases print nothing, so the second follows directly.
TEST(DashboardRun, ShowOutputListsTheSuccesses) {
    const auto result = run_dashboard({"--show-output", "--test-threads", "1"});
    EXPECT_EQ(normalized(result.out),
              "\nrunning 3 tests\n"
              "test " +
                  kCase1 +
                  " ... ok\n"
                  "test " +
                  kCase2 +
                  " ... ok\n"
                  "test " +
                  kCase3 +
                  " ... ok\n"
                  "\nsuccesses:\n"
                  "\nsuccesses:\n"
                  "    " +
                  kCase1 +
                  "\n"
                  "    " +
                  kCase2 +
                  "\n"
                  "    " +
                  kCase3 + "\n" + summary("ok", 3, 0, 0, 0));
}

// The blank line before the count appears just when names were listed, and -q drops both the blank
// line and the count, so a terse listing without matches is empty. --bench does not shorten the
// listing.
TEST(DashboardList, PrettyTerseAndFiltered) {
    const std::string lines = kCase1 + ": test\n" + kCase2 + ": test\n" + kCase3 + ": test\n";
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--list"}, lines + "\n3 tests, 0 benchmarks\n"},
        {{"--list", "--bench"}, lines + "\n3 tests, 0 benchmarks\n"},
        {{"--list", "-q"}, lines},
        {{"--list", "nothing-matches"}, "0 tests, 0 benchmarks\n"},
        {{"--list", "-q", "nothing-matches"}, ""},
        {{"--list", "ui_scoped"}, kCase3 + ": test\n\n1 test, 0 benchmarks\n"},
    };
    for (const auto& c : cases) {
        const auto result = run_dashboard(c.args);
        EXPECT_EQ(result.out, c.expected) << c.args.back();
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// A run logs a verdict with each name, a listing logs the word "test" instead. The same path is
// used three times, so each step also proves that the previous content is replaced and not
// appended to.
TEST(DashboardLogFile, RunAndListingLogs) {
    const terminfo_support::TempDir tmp;
    const std::string path = tmp / "dashboard_log.txt";
    {
        // The inner scope closes the stream, so the stale text is in the file before the program
        // opens it.
        std::ofstream stale(path);
        stale << "stale content\n";
    }
    // The log gets its lines as cases finish, so one thread is needed for a fixed order.
    auto result = run_dashboard({"--logfile", path, "--test-threads", "1"});
    EXPECT_EQ(result.err, "warning: `--logfile` is deprecated");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(path), "ok " + kCase1 + "\nok " + kCase2 + "\nok " + kCase3 + "\n");

    result = run_dashboard({"--logfile", path, "--list"});
    EXPECT_EQ(read_file(path), "test " + kCase1 + "\ntest " + kCase2 + "\ntest " + kCase3 + "\n");

    // With nothing to list the file must still be emptied of the names from the step before.
    result = run_dashboard({"--logfile", path, "--list", "nothing-matches"});
    EXPECT_EQ(read_file(path), "");
}

// Covers output that cannot be written and a log file that cannot be opened. The message speaks of
// listing tests even when the command was a normal run. In the log file rows stdout stays empty,
// so the log is opened before the header is printed.
TEST(DashboardIoErrors, EveryFailedWriteEndsWithTheIoErrorAndStatus101) {
    // Just the start of the error is given, since the system's own message after it differs
    // between the rows. The deprecation warning has no line break, so the error continues on the
    // same line.
    const struct {
        std::vector<std::string> args;
        testsupport::StdoutMode mode;
        std::string error_start;
    } cases[] = {
        {{"--test-threads", "1"}, testsupport::StdoutMode::DevFull, "error: io error when listing tests: "},
        {{}, testsupport::StdoutMode::ClosedPipe, "error: io error when listing tests: "},
        {{"--list"}, testsupport::StdoutMode::DevFull, "error: io error when listing tests: "},
        {{"--list"}, testsupport::StdoutMode::ClosedPipe, "error: io error when listing tests: "},
        {{"--logfile", "/nonexistent-dir/log.txt"},
         testsupport::StdoutMode::Pipe,
         "warning: `--logfile` is deprecatederror: io error when listing tests: "},
        {{"--list", "--logfile", "/nonexistent-dir/log.txt"},
         testsupport::StdoutMode::Pipe,
         "warning: `--logfile` is deprecatederror: io error when listing tests: "},
    };
    for (const auto& c : cases) {
        ProgramRun run = testsupport::dashboard_run(c.args);
        run.stdout_mode = c.mode;
        const auto result = run_program(run);
        // Signal 0 means the program ended by itself: writing to a closed pipe must come back as
        // an error and not kill it through SIGPIPE.
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.out, "");
        // rfind with position 0 looks at the very start alone, so this is a prefix check.
        EXPECT_EQ(result.err.rfind(c.error_start, 0), 0u) << result.err;
        // One line break in all, even where the warning comes first.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// /dev/full can be opened but refuses writes, so the failure comes with the first finished case
// and not at start-up.
TEST(DashboardIoErrors, ALogFileFailingMidRunEndsTheRunWithNothingWrittenAfter) {
    const struct {
        // On one thread the start of the first case's line is already out when its log entry
        // fails, so the output stops before "ok". On four threads a case line is written whole
        // after the case has finished, so nothing follows the header.
        std::string threads;
        std::string out;
    } cases[] = {
        {"1", "\nrunning 3 tests\ntest " + kCase1 + " ... "},
        {"4", "\nrunning 3 tests\n"},
    };
    for (const auto& c : cases) {
        const auto result = run_dashboard({"--logfile", "/dev/full", "--test-threads", c.threads});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err,
                  "warning: `--logfile` is deprecatederror: io error when listing tests: No space left on "
                  "device (os error 28, kind StorageFull)\n");
        EXPECT_EQ(result.exit_status, 101);
    }
}

// Checks the full text whose beginning alone is compared above. A full device is ENOSPC, which is
// error 28 on Linux.
TEST(DashboardIoErrors, DiagnosticCarriesTheOsCodeKindAndMessage) {
    ProgramRun run = testsupport::dashboard_run({});
    run.stdout_mode = testsupport::StdoutMode::DevFull;
    const auto result = run_program(run);
    EXPECT_EQ(result.err,
              "error: io error when listing tests: No space left on device (os error 28, kind StorageFull)\n");
}

}  // namespace
