// The outcome fixture and the numbered fixture run as a user would, compared
// byte for byte. Failure positions are read from the fixture's source, so the
// test proves them rather than restating them.
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "normalize.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"

namespace {

using testsupport::filtered_masked;
using testsupport::normalized;

const std::string kSource = "runner/tests/fixtures/fixture_outcomes.cpp";
// report() below does not append this; callers add it, because just the first failure of a process
// carries it.
const std::string kNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// "line:column" of the first occurrence of needle in a fixture's source.
std::string position_of(const std::string& needle, const std::string& source = kSource) {
    if (std::optional<std::string> position = testsupport::position_in_source(needle, source)) return *position;
    // Marks the test as failed without leaving the caller, which goes on with an empty position.
    ADD_FAILURE() << "not in the fixture: " << needle;
    return "";
}

// The case marker's name column: the report of a case that throws names the case.
std::string case_position(const std::string& name) {
    std::ifstream in(testsupport::source_dir() + "/" + kSource);
    // The comma or parenthesis after the name stops a longer name with the same beginning from
    // matching, such as passes_printing for passes.
    const std::regex marker("TESTRUN_TEST\\(" + name + "[,)]");
    std::string line;
    std::smatch found;
    for (int number = 1; std::getline(in, line); ++number) {
        if (std::regex_search(line, found, marker)) {
            // Both numbers count from 1, as in the reports. The column is that of the marker
            // itself; callers add 13, the length of "TESTRUN_TEST(", to reach the name.
            return std::to_string(number) + ":" + std::to_string(found.position(0) + 1);
        }
    }
    ADD_FAILURE() << "no case " << name;
    return "";
}

// Moves the column and keeps the line: "40:1" with 13 gives "40:14". The position has to be a real
// one, since std::stoi throws on the empty text that a failed lookup returns.
std::string shifted(const std::string& position, int columns) {
    const auto colon = position.find(':');
    return position.substr(0, colon + 1) + std::to_string(std::stoi(position.substr(colon + 1)) + columns);
}

// The check written on the line after needle, at column 5.
std::string line_after(const std::string& needle) { return std::to_string(std::stoi(position_of(needle)) + 1) + ":5"; }

std::string report(const std::string& name, const std::string& position, const std::string& message) {
    return "\nthread '" + name + "' (<TID>) panicked at " + kSource + ":" + position + ":\n" + message + "\n";
}

// Adds no arguments of its own. Tests that want whole names pass --exact; others use a part of a
// name, such as "ignored_", to select several cases.
testsupport::ProgramResult run(const std::string& fixture, std::vector<std::string> args,
                               std::map<std::string, std::string> env = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(fixture);
    run.args = std::move(args);
    run.env = std::move(env);
    return testsupport::run_program(run);
}

std::string summary(const std::string& counts) {
    return "\ntest result: " + counts + "; 0 measured; <F> filtered out; finished in <T>s\n\n";
}

TEST(FixtureRun, EachWayOfFailingIsReportedByteForByte) {
    // Expected positions come from three places. A check is found by its own text. An exception
    // carries no source position, so its report points at the case's name. Where the check's text
    // is not unique, the line after a neighbouring statement is used. fails_after_printing looks
    // up "CHECK(false);" directly, so the fixture's first such check has to be the one in that
    // case.
    const struct {
        std::string name;
        std::string mode;      // the line head's mode part
        // Invalid bytes are expected as EF BF BD, the UTF-8 form of the replacement character.
        // Some rows end in a note without a line feed, others in a full report with one, and the
        // spacing after the block differs accordingly.
        std::string captured;  // the block's captured output, note included
    } cases[] = {
        {"fails_check", "",
         report("fails_check", position_of("CHECK(answer"), "assertion failed: answer == 42") + kNote},
        {"fails_equality", "",
         report("fails_equality", position_of("CHECK_EQ(std::vector"),
                "assertion `left == right` failed\n  left: [\"all\"]\n right: [\"all\", \"all\"]") +
             kNote},
        {"fails_after_printing", "",
         "out 1\nerr 1\nprintf 2\nfprintf stderr 3\nputs 4\nclog 5\nfputs stdout 6\n" +
             report("fails_after_printing", position_of("CHECK(false);"), "assertion failed: false") + kNote},
        {"fails_throwing_runtime_error", "",
         report("fails_throwing_runtime_error", shifted(case_position("fails_throwing_runtime_error"), 13),
                "threw std::runtime_error: boom") +
             kNote},
        {"fails_throwing_int", "",
         report("fails_throwing_int", shifted(case_position("fails_throwing_int"), 13),
                "threw an exception of type int") +
             kNote},
        {"fails_throwing_string", "",
         report("fails_throwing_string", shifted(case_position("fails_throwing_string"), 13), "thrown text") + kNote},
        {"prints_invalid_utf8", "",
         "bad \xEF\xBF\xBD\xEF\xBF\xBD here \xEF\xBF\xBD end\n" +
             report("prints_invalid_utf8", line_after("std::fputs(\"bad"), "assertion failed: false") + kNote},
        {"prints_partial_line", "",
         "no line feed" + report("prints_partial_line", line_after("no line feed"), "assertion failed: false") + kNote},
        {"should_panic_does_not_panic", " - should panic",
         "note: test did not panic as expected at " + kSource + ":" +
             shifted(case_position("should_panic_does_not_panic"), 13)},
        {"should_panic_expected_differs", " - should panic",
         report("should_panic_expected_differs", position_of("TESTRUN_FAIL(\"other"), "other\twords") + kNote +
             "note: panic did not contain expected string\n"
             "      panic message: \"other\\twords\"\n"
             " expected substring: \"expected \\\"words\\\"\""},
        {"should_panic_non_text_payload", " - should panic",
         report("should_panic_non_text_payload", shifted(case_position("should_panic_non_text_payload"), 13),
                "threw an exception of type int") +
             kNote +
             "note: expected panic with string value,\n"
             " found non-string value: `TypeId(0xd228cb69671a8caf78912b704e4a7f8c)`\n"
             "     expected substring: \"text\""},
    };
    for (const auto& c : cases) {
        // A process per case makes each failure the first of its process, which is why the reports
        // in the table carry the backtrace note.
        const auto result = run("fixture_outcomes", {"--exact", c.name, "--test-threads", "1"});
        EXPECT_EQ(filtered_masked(result.out), "\nrunning 1 test\ntest " + c.name + c.mode +
                                                   " ... FAILED\n\nfailures:\n\n---- " + c.name + " stdout ----\n" +
                                                   c.captured + "\n\nfailures:\n    " + c.name + "\n" +
                                                   summary("FAILED. 0 passed; 1 failed; 0 ignored"))
            << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.exit_status, 101) << c.name;
    }
}

TEST(FixtureRun, ExpectedPanicsThatMatchPass) {
    // Without --exact the first argument selects by part of the name, and the three skips take out
    // the should_panic_ cases that fail in the table above.
    const auto result = run("fixture_outcomes", {"should_panic_", "--skip", "does_not", "--skip", "differs", "--skip",
                                                 "non_text", "--test-threads", "1"});
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 3 tests\n"
              "test should_panic_exception_what - should panic ... ok\n"
              "test should_panic_expected_matches - should panic ... ok\n"
              "test should_panic_panics - should panic ... ok\n" +
                  summary("ok. 3 passed; 0 failed; 0 ignored"));
    EXPECT_EQ(result.exit_status, 0);
}

TEST(FixtureRun, OnlyTheFirstFailureOfTheProcessCarriesTheNoteAndBacktracesReplaceIt) {
    auto result = run("fixture_outcomes", {"--exact", "fails_check", "fails_equality", "--test-threads", "1"});
    const auto first = result.out.find(kNote);
    ASSERT_NE(first, std::string::npos) << result.out;
    // The search resumes one character after the first hit, so finding nothing proves the note is
    // printed once.
    EXPECT_EQ(result.out.find(kNote, first + 1), std::string::npos);
    EXPECT_LT(first, result.out.find("---- fails_equality stdout ----"));

    // With backtraces on, the trace stands where the note would be. Just its heading is compared,
    // since the frames depend on the build.
    result = run("fixture_outcomes", {"--exact", "fails_check", "--test-threads", "1"}, {{"TESTRUN_BACKTRACE", "1"}});
    EXPECT_EQ(result.out.find("note: run with"), std::string::npos);
    EXPECT_NE(result.out.find("assertion failed: answer == 42\nstack backtrace:\n"), std::string::npos) << result.out;

    // The value 0 counts as off, so the note is back; setting the variable is not enough.
    result = run("fixture_outcomes", {"--exact", "fails_check", "--test-threads", "1"}, {{"TESTRUN_BACKTRACE", "0"}});
    EXPECT_NE(result.out.find(kNote), std::string::npos);
}

TEST(FixtureRun, PassingOutputIsKeptAndShownOnlyWhenAskedFor) {
    auto result = run("fixture_outcomes", {"--exact", "passes_printing", "prints_from_child_thread",
                                           "prints_unfinished_lines", "--test-threads", "1", "--show-output"});
    // In the last block the child thread's unfinished text and the case's own share one line, in
    // the order they were written.
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 3 tests\n"
              "test passes_printing ... ok\n"
              "test prints_from_child_thread ... ok\n"
              "test prints_unfinished_lines ... ok\n"
              "\nsuccesses:\n"
              "\n---- passes_printing stdout ----\nto cout\nto printf\n\n"
              "---- prints_from_child_thread stdout ----\nfrom child\nfrom case\n\n"
              "---- prints_unfinished_lines stdout ----\nchild partial, case partial\n"
              "\nsuccesses:\n    passes_printing\n    prints_from_child_thread\n"
              "    prints_unfinished_lines\n" +
                  summary("ok. 3 passed; 0 failed; 0 ignored"));
    // The same case without --show-output: it passes, so its text must not appear anywhere.
    result = run("fixture_outcomes", {"--exact", "passes_printing", "--test-threads", "1"});
    EXPECT_EQ(result.out.find("to cout"), std::string::npos);
}

TEST(FixtureRun, NoCaptureSendsCaseOutputStraightThrough) {
    const auto result =
        run("fixture_outcomes", {"--exact", "fails_after_printing", "--test-threads", "1", "--no-capture"});
    // With one thread the head of the line is written before the case runs, so its output lands
    // between "..." and FAILED. Nothing was captured, so the first failures list has no block
    // under it.
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 1 test\ntest fails_after_printing ... out 1\nprintf 2\nputs 4\n"
              "fputs stdout 6\nFAILED\n\nfailures:\n\nfailures:\n    fails_after_printing\n" +
                  summary("FAILED. 0 passed; 1 failed; 0 ignored"));
    // What the case writes to standard error stays there, and the failure report follows it on the
    // same stream.
    EXPECT_EQ(normalized(result.err),
              "err 1\nfprintf stderr 3\nclog 5\n" +
                  report("fails_after_printing", position_of("CHECK(false);"), "assertion failed: false") + kNote);
}

TEST(FixtureRun, IgnoredCasesWithAndWithoutAReason) {
    auto result = run("fixture_outcomes", {"ignored_", "--test-threads", "1"});
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 2 tests\ntest ignored_plain ... ignored\n"
              "test ignored_with_reason ... ignored, not today\n" +
                  summary("ok. 0 passed; 0 failed; 2 ignored"));
    // In terse output an ignored case is a bare "i", so the reason has no place beside it and is
    // listed after the summary.
    result = run("fixture_outcomes", {"--exact", "ignored_with_reason", "-q"});
    EXPECT_EQ(filtered_masked(result.out), "\nrunning 1 test\ni" + summary("ok. 0 passed; 0 failed; 1 ignored") +
                                               "test: ignored_with_reason, ignore_message: not today\n\n");
    // This case fails when it runs, so FAILED proves that --ignored really ran it.
    result = run("fixture_outcomes", {"--exact", "ignored_plain", "--ignored", "--test-threads", "1"});
    EXPECT_NE(result.out.find("test ignored_plain ... FAILED"), std::string::npos);
}

TEST(FixtureRun, TerseLinesOf87MarksWithProgressCounts) {
    // 90 cases make one full line of 87 marks, closed by its count, and 3 marks left over. The
    // unfinished line gets no count; the summary's leading line feed ends it.
    const auto result = run("fixture_many", {"-q"}, {{"FIXTURE_CASES", "90"}});
    EXPECT_EQ(filtered_masked(result.out), "\nrunning 90 tests\n" + std::string(87, '.') + " 87/90\n..." +
                                               summary("ok. 90 passed; 0 failed; 0 ignored"));
}

// Fail-fast: once the failure's result is received, no case starts and no
// other result follows. With one thread that is right after the failing case.
// With four, the cases start in order, at most four at a time, and while the
// failure waits to be received others may finish and later ones start; those
// still running when it is received (at most three) are left without a result.
TEST(FixtureRun, FailFastStopsAfterTheFirstFailure) {
    // Cases are numbered from 0, so "fail:2" makes the third one fail.
    const std::map<std::string, std::string> env = {
        {"FIXTURE_CASES", "40"}, {"FIXTURE_WORK", "fail:2"}, {"TESTRUN_EXPERIMENTAL", "1"}};
    const std::string many = "runner/tests/fixtures/fixture_many.cpp";
    // This text serves both runs: as it is in the plain one, and with its line feeds escaped in
    // the JSON one.
    const std::string captured = "\nthread 'case_00002' (<TID>) panicked at " + many + ":" +
                                 position_of("CHECK(name != expected)", many) +
                                 ":\nassertion failed: name != expected\n" + kNote;

    auto result = run("fixture_many", {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1"}, env);
    // The other 37 cases appear nowhere, neither as lines nor in the counts: 2 passed and 1 failed
    // are all that is reported.
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 40 tests\ntest case_00000 ... ok\ntest case_00001 ... ok\ntest case_00002 ... FAILED\n"
              "\nfailures:\n\n---- case_00002 stdout ----\n" +
                  captured + "\n\nfailures:\n    case_00002\n" + summary("FAILED. 2 passed; 1 failed; 0 ignored"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 101);

    result =
        run("fixture_many", {"-Z", "unstable-options", "--fail-fast", "--test-threads", "4", "--format", "json"}, env);
    std::vector<std::string> lines;
    std::istringstream in(normalized(result.out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The start of the suite, the failure and the end of the suite are the least there can be. The
    // test indexes from both ends below, so it stops here if they are missing.
    ASSERT_GE(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines.front(), R"({ "type": "suite", "event": "started", "test_count": 40 })");
    // Groups 1 and 2 hold the event and number of a start or a timeout, group 3 the number of a
    // pass. A failed event does not match, so one that comes before the second to last line stops
    // the test.
    const std::regex event(R"re(\{ "type": "test", (?:"event": "(started|timeout)", "name": "case_([0-9]{5})")re"
                           R"re(|"name": "case_([0-9]{5})", "event": "ok") \})re");
    // Both a count and the next number expected: cases start in order, so after n starts the next
    // must be case n.
    std::size_t started = 0;
    std::set<std::size_t> passed;
    // Leaves out the first line and the last two, which are compared on their own. Adding to the
    // index avoids subtracting from an unsigned size.
    for (std::size_t index = 1; index + 2 < lines.size(); ++index) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[index], match, event)) << lines[index];
        // For a pass the first group took no part in the match and compares as empty text, which
        // leads to the last branch.
        if (match[1] == "started") {
            EXPECT_EQ(std::stoul(match[2]), started) << "out of order: " << lines[index];
            ++started;
            // Started minus passed is the number still running, with the failing case counted
            // among them until its result comes: 5 started and 1 passed make 4.
            EXPECT_LE(started - passed.size(), 4u) << "more than four running at " << lines[index];
        } else if (match[1] == "timeout") {
            EXPECT_LT(std::stoul(match[2]), started) << lines[index];
        } else {
            const std::size_t number = std::stoul(match[3]);
            EXPECT_LT(number, started) << "not started: " << lines[index];
            EXPECT_NE(number, 2u);
            // insert() reports false for a number already in the set, which catches a case that
            // passes twice.
            EXPECT_TRUE(passed.insert(number).second) << "twice: " << lines[index];
        }
    }
    EXPECT_GE(started, 3u) << "the failing case did not start";
    // Each started case has passed, is the one that failed, or was left running. With 3 passed, at
    // most 3 + 1 + 3 = 7 may have started.
    EXPECT_LE(started, passed.size() + 1 + 3) << "more than three left running";
    // Standing second to last, the failure has only the closing line after it, so no other result
    // followed.
    EXPECT_EQ(lines[lines.size() - 2], R"({ "type": "test", "name": "case_00002", "event": "failed", "stdout": ")" +
                                           std::regex_replace(captured, std::regex("\n"), "\\n") + "\" }");
    // The number of passes in the closing line must agree with the events counted above. The mask
    // for the time also accepts an exponent.
    EXPECT_EQ(std::regex_replace(lines.back(), std::regex(R"("exec_time": [0-9.e-]+)"), R"("exec_time": <S>)"),
              R"({ "type": "suite", "event": "failed", "passed": )" + std::to_string(passed.size()) +
                  R"(, "failed": 1, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": <S> })");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 101);
}

TEST(FixtureRun, NumbersOfCasesAndThreadsAgree) {
    // One thread, a few, and many, to show that the totals do not depend on how the cases are
    // spread.
    for (const char* threads : {"1", "3", "64"}) {
        const auto result = run("fixture_many", {"--test-threads", threads}, {{"FIXTURE_CASES", "300"}});
        EXPECT_NE(result.out.find("test result: ok. 300 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
                  std::string::npos)
            << threads;
        // Beside the 300 result lines there are two line feeds for the heading and three around
        // the verdict, so a lost or doubled line changes the count.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 300 + 5) << threads;
    }
}

}  // namespace

namespace {

// Thousands of cases leave no thread and no file descriptor behind (memory is
// the sanitizer build's part: its leak check runs at the end of this run).
// While a case runs, the threads alive are the main thread and those of the
// cases not yet joined, at most one per thread of the run; a thread that has
// posted its result counts until its join, one already joined does not.
TEST(FixtureRun, NothingIsLeftBehindAcrossThousandsOfCases) {
    for (const std::string threads : {"1", "4"}) {
        // The fixture is told the thread count as well, because the number of threads its cases
        // may find alive depends on it.
        const auto result = run("fixture_many", {"--test-threads", threads, "-q"},
                                {{"FIXTURE_CASES", "3000"}, {"FIXTURE_WORK", "hygiene:" + threads}});
        // Each of the 3000 cases has to pass, so a single one that finds something left over fails
        // the run.
        EXPECT_NE(result.out.find("test result: ok. 3000 passed; 0 failed;"), std::string::npos)
            << result.out.substr(0, 2000);
        EXPECT_EQ(result.exit_status, 0) << result.err;
    }
}

}  // namespace

namespace {

// Benchmark functions run once as tests, or measured with --bench.
TEST(FixtureRun, BenchmarksRunAsTestsOrAreMeasured) {
    // Without --bench a benchmark counts as an ordinary test: it is listed as ok and nothing is
    // measured.
    auto result = run("fixture_outcomes", {"--exact", "bench_sum", "passes", "--test-threads", "1"});
    EXPECT_EQ(filtered_masked(result.out), "\nrunning 2 tests\ntest bench_sum ... ok\ntest passes ... ok\n" +
                                               summary("ok. 2 passed; 0 failed; 0 ignored"));

    // With both options each kind does its own work. The test moves ahead of the benchmark in the
    // list, and the summary counts 1 passed and 1 measured.
    result = run("fixture_outcomes", {"--exact", "bench_sum", "passes", "--bench", "--test", "--test-threads", "1"});
    // The measured time and its spread differ with each run, so the whole figure is masked.
    const std::string masked =
        std::regex_replace(filtered_masked(result.out), std::regex("bench: [0-9]+ ns/iter \\(\\+/- [0-9]+\\)"), "<B>");
    EXPECT_EQ(masked,
              "\nrunning 2 tests\ntest passes ... ok\ntest bench_sum ... <B>\n"
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 1 measured; <F> filtered out; finished in "
              "<T>s\n\n");
    EXPECT_EQ(result.exit_status, 0);

    // With --bench alone the plain test is not run but counted as ignored: "i" is its mark and "b"
    // the benchmark's.
    result = run("fixture_outcomes", {"--exact", "bench_sum", "passes", "--bench", "-q"});
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 2 tests\nib\ntest result: ok. 0 passed; 0 failed; 1 ignored; "
              "1 measured; <F> filtered out; finished in <T>s\n\n");
}

}  // namespace
