// Runs that end badly: a swallowed failed check, failures and crashes on a
// case's helper threads, a case that ends the process, a run interrupted by a
// signal, a tiny stack setting, a subprocess pipeline, a crash in the JSON
// stream. Whatever happens, the verdict is honest and nothing finished is lost.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "normalize.hpp"
#include "run_program.hpp"
#include "terminfo_support.hpp"

namespace {

using testsupport::filtered_masked;
using testsupport::normalized;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // a sanitizer's report follows the runner's and ends the process
#else
constexpr bool kSanitized = false;
#endif

// Serves twice: position_of looks checks up in the file at this path, and report prints the same
// text as the location in a failure report. It must therefore stay spelled the way the fixture's
// own output spells it.
const std::string kSource = "runner/tests/fixtures/fixture_endings.cpp";
// Ends in a newline, which the JUnit expectation cuts off again with size() - 1.
const std::string kNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// Only builds the run, so that a caller can still set signal_when or stdout_mode before passing it
// to run_program. With --exact a name selects just its own case: exits_with_zero is also part of
// quick_exits_with_zero, and a substring match would run both and change the counts the tests
// expect.
testsupport::ProgramRun endings_run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_endings");
    run.args = {"--exact"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = std::move(env);
    return run;
}

// For runs that need nothing beyond arguments and environment; the tests that send a signal or
// close standard output start from endings_run instead.
testsupport::ProgramResult run_endings(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return testsupport::run_program(endings_run(std::move(args), std::move(env)));
}

// What a crash or an exit leaves when it ends the process that runs the
// cases: the supervised run has tests of its own (isolation_test.cpp).
testsupport::ProgramResult run_in_process(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // Overwrites an entry the caller may have passed under this name; env is a by-value copy, so
    // the caller's map is untouched.
    env["TESTRUN_CRASH_ISOLATION"] = "0";
    return run_endings(std::move(args), std::move(env));
}

// "line:column" of the first occurrence of needle in the fixture's source.
std::string position_of(const std::string& needle) {
    // The first occurrence counts, so the text of a check looked up here must not appear earlier
    // in the fixture, not even in a comment there.
    if (std::optional<std::string> position = testsupport::position_in_source(needle, kSource)) return *position;
    // ADD_FAILURE rather than a fatal assertion, because those can only be used in functions
    // returning void. The empty position then also makes the comparison built from it fail.
    ADD_FAILURE() << "not in the fixture: " << needle;
    return "";
}

// Expected text of one failed check, from the blank line before it to the closing note. The thread
// is the case's name when the check fails on the case's own thread, and <unnamed> when it fails on
// a helper thread. The <TID> in it is the mask that the normalized output carries in place of the
// real thread id.
std::string report(const std::string& thread, const std::string& check, const std::string& message,
                   const std::string& note = kNote) {
    return "\nthread '" + thread + "' (<TID>) panicked at " + kSource + ":" + position_of(check) + ":\n" + message +
           "\n" + note;
}

// Built during static initialisation, in order of definition within this file, so kSource and
// kNote have to stay above it. The leading "failing first" is what the case prints before its
// check fails.
const std::string kEarlyFailureOutput =
    "failing first\n" + report("early_failure", "CHECK(1 + 1 == 3)", "assertion failed: 1 + 1 == 3");

// The counts argument starts with the verdict, as in "FAILED. 1 passed; 1 failed; 0 ignored". The
// filtered count and the time are compared as the masks <F> and <T>, so a case added to the
// fixture does not disturb these expectations.
std::string summary(const std::string& counts) {
    return "\ntest result: " + counts + "; 0 measured; <F> filtered out; finished in <T>s\n\n";
}

// Splits at newlines and drops them. A final newline adds no empty line, while a leading or
// doubled one does: "\na\n" gives "" and "a". The parallel interruption test counts on that
// leading empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // Steps past the newline, or to the end of the text when the last line has none, which
        // ends the loop.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Cases whose crash ends the process: what they print, the standard report
// that comes before the runner's error line, the signal.
struct Crash {
    std::string name;
    // Where this is expected depends on the format: on standard output in the plain format, on
    // standard error in the JSON one.
    std::string captured;
    // Empty for the crashes by SIGSEGV, where nothing is expected ahead of the error line.
    std::string standard_report;
    int signal;

    // Knows two signals only; a Crash with a third one would be called SIGABRT here and needs a
    // branch of its own.
    std::string signal_name() const { return signal == SIGSEGV ? "SIGSEGV" : "SIGABRT"; }
    // Takes the number from the platform's constant. With SIGABRT as 6, kHelperThrows gives
    // "error: test throws_in_a_helper_thread died from signal 6 (SIGABRT)".
    std::string error_line() const {
        return "error: test " + name + " died from signal " + std::to_string(signal) + " (" + signal_name() + ")\n";
    }
};

// The double quotes in its output are there for the JSON test, which expects them unescaped on
// standard error.
const Crash kNullRead{"reads_through_a_null_pointer", "about to crash \"here\"\n", "", SIGSEGV};
// The standard report is the wording of libstdc++'s terminate handler, followed by the exception's
// what(), so this expectation is tied to that library.
const Crash kHelperThrows{
    "throws_in_a_helper_thread", "before the helper\nin the helper\n",
    "terminate called after throwing an instance of 'std::runtime_error'\n  what():  escaped the helper\n", SIGABRT};
const Crash kHelperOverflows{"overflows_the_stack_in_a_helper_thread", "before the helper\nrecursing in the helper\n",
                             "", SIGSEGV};

// Whether out is head, the two lines and rest; with several threads the lines
// may come in either order, as their cases finish.
bool lines_in_finishing_order(const std::string& out, const std::string& head, const std::string& first,
                              const std::string& second, const std::string& rest, bool parallel) {
    // Compares the whole output, so head and rest have to match in either order: only the two
    // result lines may trade places, and with one thread not even those.
    return out == head + first + second + rest || (parallel && out == head + second + first + rest);
}

void expect_every_line_is_json(const std::string& out) {
    EXPECT_EQ(out.empty() ? '\n' : out.back(), '\n') << out;
    // An empty line in the middle fails as well, since an empty text is not a JSON value to the
    // reader.
    for (const std::string& line : lines_of(out)) {
        EXPECT_TRUE(testsupport::JsonReader(line).whole_value()) << "not one JSON value: " << line;
    }
}

TEST(Endings, JsonReaderTellsOneValueFromAnythingElse) {
    // The reader is the yardstick of the JSON tests below, so it has to accept nesting, signs,
    // exponents, literals and escapes, as well as an empty object and an empty string.
    for (const std::string good : {R"({ "a": [1, -2.5e3, true, null], "b": "x\"\\\u001f" })", "{}", "\"\""}) {
        EXPECT_TRUE(testsupport::JsonReader(good).whole_value()) << good;
    }
    // A complete value followed by other text must be refused too, or output of a case that
    // strayed onto an event's line would go unnoticed.
    for (const std::string bad : {"", "{", R"({ "a": 1 } x)", "---- name stdout ----", R"("a\q")", "{ \"a\" 1 }"}) {
        EXPECT_FALSE(testsupport::JsonReader(bad).whole_value()) << bad;
    }
}

// The "after the check" line shows that the body ran on past the failed check; the case counts as
// failed all the same, with the check's report standing between the two printed lines.
TEST(Endings, ASwallowedFailedCheckStillFailsItsCaseWithTheChecksReport) {
    // One thread keeps the result lines in a fixed order, so the output can be compared as a
    // whole.
    const auto result = run_endings({"finishes_ok", "swallows_a_failed_check", "--test-threads", "1"});
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 2 tests\ntest finishes_ok ... ok\ntest swallows_a_failed_check ... FAILED\n\nfailures:\n\n"
              "---- swallows_a_failed_check stdout ----\nbefore the check\n" +
                  report("swallows_a_failed_check", "CHECK(2 + 2 == 5)", "assertion failed: 2 + 2 == 5") +
                  "after the check\n\n\nfailures:\n    swallows_a_failed_check\n" +
                  summary("FAILED. 1 passed; 1 failed; 0 ignored"));
    EXPECT_EQ(result.err, "");
    // 101 is the status expected whenever cases failed and the process was left to finish by
    // itself.
    EXPECT_EQ(result.exit_status, 101);
}

// The report names the thread <unnamed>, yet it belongs in the block of the case that started the
// thread, between what the helper printed and what the case printed afterwards.
TEST(Endings, AFailedCheckOnAHelperThreadFailsItsCaseInItsOwnBlockAndTheRunGoesOn) {
    const std::string failed = "test fails_a_check_in_a_helper_thread ... FAILED\n";
    const std::string passed = "test finishes_ok ... ok\n";
    const std::string rest =
        "\nfailures:\n\n---- fails_a_check_in_a_helper_thread stdout ----\n"
        "before the helper\nin the helper\n" +
        report("<unnamed>", "CHECK(1 == 2)", "assertion failed: 1 == 2") +
        "after the helper\n\n\nfailures:\n    fails_a_check_in_a_helper_thread\n" +
        summary("FAILED. 1 passed; 1 failed; 0 ignored");
    // The same rest is expected for both thread counts; only with two may finishes_ok be reported
    // first.
    for (const std::string threads : {"1", "2"}) {
        const auto result = run_endings({"fails_a_check_in_a_helper_thread", "finishes_ok", "--test-threads", threads});
        const std::string out = filtered_masked(result.out);
        EXPECT_TRUE(lines_in_finishing_order(out, "\nrunning 2 tests\n", failed, passed, rest, threads == "2")) << out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 101);
    }
}

// An exception escaping a thread can only end the process (std::terminate),
// and a helper thread's crash ends it too: the report names the case, shows
// its output, and the process ends by the signal.
TEST(Endings, AnUncatchableEndOnAHelperThreadIsReportedAsTheCasesCrash) {
    for (const Crash& c : {kHelperThrows, kHelperOverflows}) {
        const std::string line = c.error_line();
        // One thread, after cases that finished; and beside a case that never
        // finishes, so that nothing else is written meanwhile.
        const auto after = run_in_process({"early_failure", "finishes_ok", c.name, "--test-threads", "1"});
        // The hanging case gets no result line, so the crash's output is the only text after the
        // header.
        const auto beside = run_in_process({"hangs_until_interrupted", c.name, "--test-threads", "2"});
        // With one thread a case's name is written before it runs, so the captured output lands
        // right behind "... ". No failure blocks or summary follow, and with no times or counts in
        // the text it is compared unmasked.
        EXPECT_EQ(after.out, "\nrunning 3 tests\ntest early_failure ... FAILED\ntest finishes_ok ... ok\ntest " +
                                 c.name + " ... " + c.captured)
            << c.name;
        EXPECT_EQ(beside.out, "\nrunning 2 tests\n" + c.captured) << c.name;
        for (const auto* result : {&after, &beside}) {
            // Only the beginning is compared here, because in a sanitized build the sanitizer's
            // own report comes after the error line. The exact text and the signal are checked
            // below for other builds.
            EXPECT_EQ(result->err.substr(0, c.standard_report.size() + line.size()), c.standard_report + line)
                << c.name;
            if (!kSanitized) {
                EXPECT_EQ(result->err, c.standard_report + line);
                EXPECT_EQ(result->signal, c.signal) << c.name;
            }
        }
    }
}

// Unlike a crash, an exit still lets the run print its failure blocks and summary: the block of
// the case that finished earlier, then that of the ending case with a note of the call.
TEST(Endings, ACaseThatEndsTheProcessIsNamedWithItsOutputAndTheRunFails) {
    const struct {
        std::string name;
        std::string captured;
        std::string call;
        // A case leaving with 0 must not make the run look successful, so 0 becomes 101; a status
        // that already means failure, such as 3, is kept.
        int status;
    } cases[] = {
        {"exits_with_zero", "leaving with exit(0)\n", "exit(0)", 101},
        {"exits_with_three", "leaving with exit(3)\n", "exit(3)", 3},
        {"quick_exits_with_zero", "leaving with quick_exit(0)\n", "quick_exit(0)", 101},
        {"exits_from_a_helper_thread", "before the helper\nleaving from the helper\n", "exit(0)", 101},
    };
    for (const auto& c : cases) {
        // early_failure goes first to show that a result from before the exit is not lost.
        const auto result = run_in_process({"early_failure", c.name, "--test-threads", "1"});
        EXPECT_EQ(filtered_masked(result.out), "\nrunning 2 tests\ntest early_failure ... FAILED\ntest " + c.name +
                                                   " ... FAILED\n\nfailures:\n\n---- early_failure stdout ----\n" +
                                                   kEarlyFailureOutput + "\n---- " + c.name + " stdout ----\n" +
                                                   c.captured + "note: ended the process with " + c.call +
                                                   "\n\nfailures:\n    early_failure\n    " + c.name + "\n" +
                                                   summary("FAILED. 0 passed; 2 failed; 0 ignored"))
            << c.name;
        EXPECT_EQ(result.err, "error: test " + c.name + " ended the process with " + c.call + "\n");
        EXPECT_EQ(result.exit_status, c.status) << c.name;
        // Zero says that the process exited and was not killed by a signal.
        EXPECT_EQ(result.signal, 0) << c.name;
    }
}

TEST(Endings, ACaseThatEndsTheProcessInterruptsTheCasesBesideIt) {
    // Two threads are needed for both cases to be under way at once. The order of the result lines
    // is still fixed, because the hanging case is only reported as a consequence of the other's
    // exit.
    const auto result = run_in_process({"exits_beside_a_hang", "hangs_until_interrupted", "--test-threads", "2"});
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 2 tests\ntest exits_beside_a_hang ... FAILED\ntest hangs_until_interrupted ... FAILED\n"
              "\nfailures:\n\n---- exits_beside_a_hang stdout ----\nleaving beside the hang\n"
              "note: ended the process with exit(3)\n---- hangs_until_interrupted stdout ----\n"
              "waiting to be interrupted\nnote: interrupted when test exits_beside_a_hang ended the process\n"
              "\nfailures:\n    exits_beside_a_hang\n    hangs_until_interrupted\n" +
                  summary("FAILED. 0 passed; 2 failed; 0 ignored"));
    EXPECT_EQ(result.err, "error: test exits_beside_a_hang ended the process with exit(3)\n");
    EXPECT_EQ(result.exit_status, 3);
}

// Interrupted while hangs_until_interrupted hangs: one thread, so the cases
// before it have been reported when it says it hangs; the one after it never
// starts.
testsupport::ProgramResult interrupted(int signal, std::vector<std::string> format,
                                       std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"early_failure",         "finishes_ok",    "hangs_until_interrupted",
                                     "passes_after_the_hang", "--test-threads", "1"};
    // The format's options go last, after the names and the thread count.
    args.insert(args.end(), format.begin(), format.end());
    testsupport::ProgramRun run = endings_run(args, env);
    // The predicate goes by the second text alone and waits until it is exactly "hanging\n". A
    // signal sent earlier could hit a case before the hang and change every count expected
    // afterwards.
    run.signal_when = testsupport::SignalWhen{
        signal, [](const std::string&, const std::string& side) { return side == "hanging\n"; }};
    return testsupport::run_program(run);
}

TEST(Endings, AnInterruptedRunReportsWhatFinishedNamesTheInterruptedCaseAndEndsByTheSignal) {
    // Shared by the plain and the terse format. Four cases are selected but the counts add up to
    // three, 1 passed and 2 failed, since the one after the hang never starts. <SIG> is filled in
    // with the signal's name in the loop below.
    const std::string failures = "\nfailures:\n\n---- early_failure stdout ----\n" + kEarlyFailureOutput +
                                 "\n---- hangs_until_interrupted stdout ----\nwaiting to be interrupted\n"
                                 "note: interrupted by <SIG>\n\nfailures:\n    early_failure\n"
                                 "    hangs_until_interrupted\n" +
                                 summary("FAILED. 1 passed; 2 failed; 0 ignored");
    // The same report as kEarlyFailureOutput in JSON form: within the raw strings \n stays a
    // backslash and an n, as in the stream. The note is spelled out here, so a change to kNote has
    // to be repeated.
    const std::string early_line =
        R"({ "type": "test", "name": "early_failure", "event": "failed", "stdout": "failing first\n\nthread 'early_failure' (<TID>) panicked at )" +
        kSource + ":" + position_of("CHECK(1 + 1 == 3)") +
        R"(:\nassertion failed: 1 + 1 == 3\nnote: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n" })";
    // In JUnit each line of output is a CDATA section of its own, with the line break written
    // between sections as &#xA;. The newline that ends the note therefore leaves one empty section
    // at the end.
    const std::string cdata_report = "<![CDATA[thread 'early_failure' (<TID>) panicked at " + kSource + ":" +
                                     position_of("CHECK(1 + 1 == 3)") +
                                     ":]]>&#xA;<![CDATA[assertion failed: 1 + 1 == 3]]>&#xA;<![CDATA[" +
                                     kNote.substr(0, kNote.size() - 1) + "]]>&#xA;<![CDATA[]]>";
    // One entry for each output format, run with both signals. In the terse one, ". 2/4" means
    // that the passing case was the second of four to finish.
    const struct {
        std::vector<std::string> format;
        std::string out;
    } formats[] = {
        {{},
         "\nrunning 4 tests\ntest early_failure ... FAILED\ntest finishes_ok ... ok\n"
         "test hangs_until_interrupted ... FAILED\n" +
             failures},
        {{"--format", "terse"},
         "\nrunning 4 tests\nearly_failure --- FAILED\n. 2/4\nhangs_until_interrupted --- FAILED\n" + failures},
        {{"-Z", "unstable-options", "--format", "json"},
         "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 4 }\n"
         "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"early_failure\" }\n" +
             early_line +
             "\n{ \"type\": \"test\", \"event\": \"started\", \"name\": \"finishes_ok\" }\n"
             "{ \"type\": \"test\", \"name\": \"finishes_ok\", \"event\": \"ok\" }\n"
             "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"hangs_until_interrupted\" }\n"
             "{ \"type\": \"test\", \"name\": \"hangs_until_interrupted\", \"event\": \"failed\", \"stdout\": "
             "\"waiting to be interrupted\\n\", \"message\": \"interrupted by <SIG>\" }\n"
             "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 2, \"ignored\": 0, "
             "\"measured\": 0, \"filtered_out\": <F>, \"exec_time\": <S> }\n"},
        {{"-Z", "unstable-options", "--format", "junit"},
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
         "errors=\"0\" failures=\"2\" tests=\"4\" skipped=\"0\" ><testcase classname=\"crate\" "
         "name=\"early_failure\" time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[failing first]]>&#xA;"
         "&#xA;" +
             cdata_report +
             "</system-out></testcase><testcase classname=\"crate\" name=\"finishes_ok\" time=\"0\"/><testcase "
             "classname=\"crate\" name=\"hangs_until_interrupted\" time=\"0\"><failure message=\"interrupted by "
             "<SIG>\" type=\"assert\"/><system-out><![CDATA[waiting to be interrupted]]>&#xA;<![CDATA[]]>"
             "</system-out></testcase><system-out/><system-err/></testsuite></testsuites>\n"},
    };
    // The closing suite object carries a filtered count and a time that vary: "filtered_out": 30,
    // "exec_time": 0.05 } becomes "filtered_out": <F>, "exec_time": <S> }. In the other formats it
    // matches nothing.
    const std::regex json_masks("\"filtered_out\": [0-9]+, \"exec_time\": [0-9.]+ }");
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        for (const auto& f : formats) {
            const auto result = interrupted(signal, f.format, {{"TESTRUN_EXPERIMENTAL", "1"}});
            // Without the signal the comparisons below would say nothing about an interruption, so
            // the test stops here.
            ASSERT_TRUE(result.signal_sent) << result.out;
            std::string out = std::regex_replace(filtered_masked(result.out), json_masks,
                                                 "\"filtered_out\": <F>, \"exec_time\": <S> }");
            // Masks a thread id that is still a number after filtered_masked; where the mask is
            // already in place, the pattern finds nothing.
            out = std::regex_replace(out, std::regex("'early_failure' \\([0-9]+\\) panicked"),
                                     "'early_failure' (<TID>) panicked");
            EXPECT_EQ(out, std::regex_replace(f.out, std::regex("<SIG>"), name)) << name;
            // The size is tested first because the plain format has no options and the terse one
            // only two. The raw output is checked, as masks like <F> are not JSON.
            if (f.format.size() == 4 && f.format[3] == "json") expect_every_line_is_json(result.out);
            EXPECT_EQ(result.err, "error: the run was interrupted by " + name + "\n");
            // The process has to end by the signal itself and not by an exit status, so that
            // whoever started it can see the interruption.
            EXPECT_EQ(result.signal, signal) << result.exit_status;
        }
    }
}

TEST(Endings, TheLogOfAnInterruptedRunNamesTheInterruptedCase) {
    const terminfo_support::TempDir tmp;
    const std::string path = tmp / "interrupted.log";
    const auto result = interrupted(SIGINT, {"--logfile", path});
    // The interrupted case gets a line with its reason, and the case that never started gets none.
    EXPECT_EQ(testsupport::read_file(path),
              "failed early_failure\nok finishes_ok\nfailed: interrupted by SIGINT hangs_until_interrupted\n");
    // The warning ends without a newline, so the error message continues on its line.
    EXPECT_EQ(result.err, "warning: `--logfile` is deprecatederror: the run was interrupted by SIGINT\n");
    EXPECT_EQ(result.signal, SIGINT);
}

// With several threads, the signal comes once the other cases' lines are out.
TEST(Endings, AnInterruptedParallelRunReportsEveryCaseThatFinished) {
    testsupport::ProgramRun run = endings_run(
        {"early_failure", "finishes_ok", "hangs_until_interrupted", "passes_after_the_hang", "--test-threads", "4"});
    // Kept in alphabetical order, because it is compared with the sorted result lines further
    // down.
    const std::vector<std::string> finished = {"test early_failure ... FAILED", "test finishes_ok ... ok",
                                               "test passes_after_the_hang ... ok"};
    run.signal_when = testsupport::SignalWhen{SIGTERM, [&](const std::string& out, const std::string& side) {
                                                  for (const auto& line : finished) {
                                                      // The newline is part of the search, so a line only
                                                      // partly written does not count as out.
                                                      if (out.find(line + "\n") == std::string::npos) return false;
                                                  }
                                                  return side == "hanging\n";
                                              }};
    const auto result = testsupport::run_program(run);
    ASSERT_TRUE(result.signal_sent) << result.out;
    const std::vector<std::string> lines = lines_of(result.out);
    // Guards the slices below, which reach up to the fifth line: two of header, with the empty one
    // first, then three results.
    ASSERT_GT(lines.size(), 6u) << result.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"", "running 4 tests"}));
    std::vector<std::string> first(lines.begin() + 2, lines.begin() + 5);
    // The three cases finish in no fixed order, so their lines are sorted before the comparison.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, finished);
    // From the hanging case's line on the order is fixed again. Here passes_after_the_hang ran
    // beside the hang, so 2 cases passed, not 1 as with a single thread.
    EXPECT_EQ(filtered_masked(result.out.substr(result.out.find("test hangs_until_interrupted"))),
              "test hangs_until_interrupted ... FAILED\n\nfailures:\n\n---- early_failure stdout ----\n" +
                  kEarlyFailureOutput +
                  "\n---- hangs_until_interrupted stdout ----\nwaiting to be interrupted\n"
                  "note: interrupted by SIGTERM\n\nfailures:\n    early_failure\n    hangs_until_interrupted\n" +
                  summary("FAILED. 2 passed; 2 failed; 0 ignored"));
    EXPECT_EQ(result.err, "error: the run was interrupted by SIGTERM\n");
    EXPECT_EQ(result.signal, SIGTERM);
}

// Both cases have to run to their normal end, with a complete failure report, however small a
// stack the environment asks for.
TEST(Endings, AStackSizeBelowTheFloorIsRaisedToIt) {
    for (const std::string size : {"16384", "1"}) {
        for (const std::string threads : {"1", "2"}) {
            // The thread count comes from TESTRUN_THREADS here, not from --test-threads as
            // elsewhere.
            const auto result = run_endings({"fails_a_check_after_printing_a_number", "prints_a_number"},
                                            {{"TESTRUN_MIN_STACK", size}, {"TESTRUN_THREADS", threads}});
            const std::string out = filtered_masked(result.out);
            const std::string rest =
                "\nfailures:\n\n---- fails_a_check_after_printing_a_number stdout ----\n42\n" +
                report("fails_a_check_after_printing_a_number", "CHECK(6 * 7 == 43)", "assertion failed: 6 * 7 == 43") +
                "\n\nfailures:\n    fails_a_check_after_printing_a_number\n" +
                summary("FAILED. 1 passed; 1 failed; 0 ignored");
            EXPECT_TRUE(lines_in_finishing_order(out, "\nrunning 2 tests\n",
                                                 "test fails_a_check_after_printing_a_number ... FAILED\n",
                                                 "test prints_a_number ... ok\n", rest, threads == "2"))
                << size << " " << threads << "\n"
                << out;
            EXPECT_EQ(result.err, "") << size;
            EXPECT_EQ(result.exit_status, 101) << size;
        }
    }
}

// An ignored SIGPIPE would be inherited by subprocesses, and yes would then complain about the
// broken pipe instead of dying silently. The second half checks the runner's own writes, which
// must give an error and not a death by signal.
TEST(Endings, SubprocessesStartWithTheDefaultSigpipeWhileAClosedStdoutStaysAnIoError) {
    const auto result = run_endings({"runs_a_pipeline", "--test-threads", "1"});
    EXPECT_EQ(filtered_masked(result.out),
              "\nrunning 1 test\ntest runs_a_pipeline ... ok\n" + summary("ok. 1 passed; 0 failed; 0 ignored"));
    EXPECT_EQ(result.err, "");  // no "yes: standard output: Broken pipe"
    EXPECT_EQ(result.exit_status, 0);

    testsupport::ProgramRun closed = endings_run({"runs_a_pipeline", "--test-threads", "1"});
    closed.stdout_mode = testsupport::StdoutMode::ClosedPipe;
    const auto broken = testsupport::run_program(closed);
    // Compared as a prefix, leaving the system's wording of the error open; the next check makes
    // sure it is one single line.
    EXPECT_EQ(broken.err.rfind("error: io error when listing tests: ", 0), 0u) << broken.err;
    EXPECT_EQ(std::count(broken.err.begin(), broken.err.end(), '\n'), 1) << broken.err;
    EXPECT_EQ(broken.signal, 0);
    EXPECT_EQ(broken.exit_status, 101);
}

TEST(Endings, ACrashInTheJsonStreamIsALineOfItsOwnAndTheRestGoesToStandardError) {
    for (const Crash& c : {kNullRead, kHelperOverflows, kHelperThrows}) {
        // A sanitizer reports a null read itself, before any signal.
        if (kSanitized && c.name == kNullRead.name) continue;
        // finishes_ok runs first so that the stream already holds a finished case when the crash
        // comes.
        const auto result =
            run_in_process({"finishes_ok", c.name, "--test-threads", "1", "-Z", "unstable-options", "--format", "json"},
                           {{"TESTRUN_EXPERIMENTAL", "1"}});
        expect_every_line_is_json(result.out);
        // The crash event is the last line: no closing suite object follows it. Its text has no
        // output of the case, only the name and the signal.
        EXPECT_EQ(result.out,
                  "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
                  "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"finishes_ok\" }\n"
                  "{ \"type\": \"test\", \"name\": \"finishes_ok\", \"event\": \"ok\" }\n"
                  "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
                      c.name + "\" }\n{ \"type\": \"test\", \"name\": \"" + c.name +
                      "\", \"event\": \"crashed\", \"signal\": \"" + c.signal_name() + "\" }\n");
        // The captured output comes first, ahead of the standard report and the error line. On
        // standard output it would break the rule of one JSON value per line.
        const std::string expected_err = c.captured + c.standard_report + c.error_line();
        EXPECT_EQ(result.err.substr(0, expected_err.size()), expected_err) << c.name;
        // A sanitizer adds its report and ends the process in its own way, so only other builds
        // can be held to the exact text and signal.
        if (!kSanitized) {
            EXPECT_EQ(result.err, expected_err);
            EXPECT_EQ(result.signal, c.signal) << c.name;
        }
    }
}

}  // namespace
