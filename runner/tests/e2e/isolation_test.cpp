// Supervised runs: a case that kills the process running it (a signal, exit,
// an exception no one can catch, a stack overflow, SIGKILL) is one failed
// case, reported with its output and a note, and every other case keeps its
// own result, in every format, at one thread and several.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "normalize.hpp"
#include "report_readers.hpp"
#include "run_program.hpp"

namespace {

using testsupport::ConsoleReport, testsupport::JunitDocument;
using testsupport::json_field, testsupport::parse_console, testsupport::read_junit, testsupport::sorted_lines;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros under -fsanitize=address and -fsanitize=thread. The flag loosens just
// those checks that a sanitizer's own report, exit status or runtime thread would change.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Serves a failure block twice, as the path the message shows and as the source in which
// position_of looks up the check.
const std::string kSource = "runner/tests/fixtures/fixture_isolation.cpp";
// Ends with its line feed, so that without_note takes out a whole line and the text around it
// joins up as if the note had not been printed.
const std::string kNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// A case that ends the process: what it prints before, how the process ends.
struct Crash {
    // Passed on the command line together with --exact, so it must be the fixture case's full
    // name.
    std::string name;
    // Compared byte for byte with what stands before the note. It is empty when none of the case's
    // output comes back.
    std::string captured;
    // Goes into the note between "the process ended by " and " while this case ran", so it must be
    // worded as the runner words it: "signal 6 (SIGABRT)" or "exit status 3".
    std::string ending;
    // A sanitizer may see the crash first: its report then comes before the
    // note, and it may end the process its own way (exit status 1).
    bool sanitizer_may_end_it = false;
};

const Crash kCrashes[] = {
    {"c_reads_null", "before the null read\n", "signal 11 (SIGSEGV)", true},
    {"c_aborts", "before abort\n", "signal 6 (SIGABRT)"},
    {"c_overflows_the_stack", "recursing\n", "signal 11 (SIGSEGV)", true},
    {"c_overflows_in_a_helper", "before the helper\nrecursing in the helper\n", "signal 11 (SIGSEGV)", true},
    {"c_exits_zero", "leaving with exit(0)\n", "exit status 0"},
    // No line end of its own: the note starts a line.
    {"c_exits_three", "leaving with exit(3)\n", "exit status 3"},
    {"c_throws_in_a_helper",
     "before the helper\nterminate called after throwing an instance of 'std::runtime_error'\n  what():  escaped "
     "the helper\n",
     "signal 6 (SIGABRT)"},
    // It leaves no report: found by running the cases beside it again alone;
    // what it printed is kept where the supervisor reads it.
    {"c_kills_its_process", "killing the process\n", "signal 9 (SIGKILL)"},
};

// Gives "?" when the check is not found in the fixture. A reworded check then shows up as a
// difference in the compared text instead of an exception from an empty optional.
std::string position_of(const std::string& needle) {
    return testsupport::position_in_source(needle, kSource).value_or("?");
}

// The note comes with the run's first failure report only, also when the
// run took more than one worker process.
std::string failure_block(const std::string& name, const std::string& printed, const std::string& check, bool first) {
    // For b_fails this gives "b was here", an empty line, the thread line with path and position,
    // "assertion failed: 1 + 1 == 3" and, with `first` set, the note. The text searched for is
    // "CHECK(1 + 1 == 3", so the check must be spelled in the fixture exactly as it is here.
    return printed + "\nthread '" + name + "' (<TID>) panicked at " + kSource + ":" + position_of("CHECK(" + check) +
           ":\nassertion failed: " + check + "\n" + (first ? kNote : "");
}

std::string without_note(std::string text) {
    // Erasing the first occurrence is enough, because the caller expects exactly one note in the
    // whole report. Text without the note comes back unchanged.
    if (const std::size_t at = text.find(kNote); at != std::string::npos) text.erase(at, kNote.size());
    return text;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search goes on one character after each match, not after its end, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The five cases of run_between add up to this: a_passes and d_passes pass, while b_fails, the
// crash and e_fails fail. <F> and <T> are what filtered_masked leaves, so compare it with masked
// text only. The report ends with one more line feed, which the tests add themselves.
const std::string kSummary =
    "test result: FAILED. 2 passed; 3 failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n";

testsupport::ProgramResult run_isolation(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_isolation");
    run.args = {"--exact"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    env["TESTRUN_EXPERIMENTAL"] = "1";
    env["TESTRUN_CRASH_ISOLATION"] = "1";  // whatever the suite's variant
    run.env = std::move(env);
    return testsupport::run_program(run);
}

// Every case between passing and failing ones: a b <crash> d e.
testsupport::ProgramResult run_between(const Crash& crash, const std::string& threads,
                                       std::vector<std::string> format = {}) {
    // The crash sits third, with a passing and a failing case on either side. A crash that spoiled
    // its neighbours would therefore change a result before or after it, whichever way that
    // neighbour was meant to end.
    std::vector<std::string> args = {"a_passes", "b_fails",        crash.name, "d_passes",
                                     "e_fails",  "--test-threads", threads};
    // With the empty default these options are left out and the run gives the pretty console
    // report. The format is a list, so a caller can put further arguments behind its name.
    if (!format.empty()) {
        args.insert(args.end(), {"-Z", "unstable-options", "--format"});
        args.insert(args.end(), format.begin(), format.end());
    }
    return run_isolation(args);
}

// What a crashed case's block holds: its output, then the note.
std::string crashed_output(const Crash& crash, const std::string& ending) {
    return crash.captured + "note: the process ended by " + ending + " while this case ran\n";
}

// A sanitizer that sees the crash first writes its report to the worker's
// standard error, which is the case's while it runs: the report comes between
// the case's output and the note, and is left out of what is compared.
std::string without_sanitizer_report(std::string text, const Crash& crash) {
    if (!kSanitized || !crash.sanitizer_may_end_it) return text;
    const std::size_t from = text.find(crash.captured);
    if (from == std::string::npos) return text;
    const std::size_t start = from + crash.captured.size();
    const std::size_t note = text.find("note: the process ended by ", start);
    if (note != std::string::npos) text.erase(start, note - start);
    return text;
}

std::map<std::string, std::string> expected_outputs(const Crash& crash, const std::string& ending) {
    // Holds the three failing cases, as passing ones have no block in these runs. The note is
    // given to b_fails, which is right at one thread, where it fails first. A caller with several
    // threads has to take the note out on both sides before comparing.
    return {{"b_fails", failure_block("b_fails", "b was here\n", "1 + 1 == 3", true)},
            {crash.name, crashed_output(crash, ending)},
            {"e_fails", failure_block("e_fails", "e was here\n", "2 + 2 == 5", false)}};
}

// The ending the note gives, when the report is one of the expected forms.
std::string ending_in(const std::string& text, const Crash& crash) {
    // For these cases the text is not looked at: the ending in the table is the one accepted, and
    // a different one fails the later comparison.
    if (!kSanitized || !crash.sanitizer_may_end_it) return crash.ending;
    // Searching up to "while" keeps "exit status 13" from passing for "exit status 1". Any further
    // ending falls back to the table's, so the comparison fails and shows the difference.
    return text.find("ended by exit status 1 while") != std::string::npos ? "exit status 1" : crash.ending;
}

// Stops after the indent of the second name, where the test adds the crashed case and then
// e_fails.
const std::string kFailuresList = "\n\nfailures:\n    b_fails\n    ";

TEST(Isolation, ACrashedCaseFailsWithItsOutputAndANoteAndEveryOtherCaseKeepsItsResult) {
    for (const Crash& crash : kCrashes) {
        for (const std::string threads : {"1", "4"}) {
            const auto result = run_between(crash, threads);
            const std::string out = testsupport::filtered_masked(result.out);
            const std::string ending = ending_in(out, crash);
            const std::vector<std::string> in_order = {"test a_passes ... ok", "test b_fails ... FAILED",
                                                       "test " + crash.name + " ... FAILED", "test d_passes ... ok",
                                                       "test e_fails ... FAILED"};
            const ConsoleReport report = parse_console(out, " ... ");
            if (threads == "1") {
                std::string expected = "\nrunning 5 tests\n";
                for (const auto& line : in_order) expected += line + "\n";
                const auto blocks = expected_outputs(crash, ending);
                expected += "\nfailures:\n\n---- b_fails stdout ----\n" + blocks.at("b_fails") + "\n---- " +
                            crash.name + " stdout ----\n" + blocks.at(crash.name) + "\n---- e_fails stdout ----\n" +
                            blocks.at("e_fails") + kFailuresList + crash.name + "\n    e_fails\n\n" + kSummary + "\n";
                EXPECT_EQ(without_sanitizer_report(out, crash), expected) << crash.name;
            } else {
                EXPECT_EQ(sorted_lines(report.results), sorted_lines(in_order)) << crash.name << "\n" << out;
                EXPECT_EQ(report.blocks.size(), 3u) << out;
                // Whichever case failed first has the note.
                EXPECT_EQ(count_of(out, kNote), 1u) << out;
                for (const auto& [name, text] : expected_outputs(crash, ending)) {
                    ASSERT_TRUE(report.blocks.contains(name)) << name << "\n" << out;
                    const std::string expected = without_note(text);
                    EXPECT_EQ(without_note(without_sanitizer_report(report.blocks.at(name), crash))
                                  .substr(0, expected.size()),
                              expected)
                        << name;
                }
                EXPECT_EQ(report.tail.substr(report.tail.find("\ntest result: ") + 1), kSummary + "\n") << out;
            }
            EXPECT_EQ(result.exit_status, 101) << crash.name;
            if (!kSanitized) {
                EXPECT_EQ(result.err, "") << crash.name;
            }
        }
    }
}

TEST(Isolation, TheTerseReportCountsTheCrashedCaseAsFailed) {
    for (const Crash& crash : kCrashes) {
        for (const std::string threads : {"1", "4"}) {
            const auto result = run_between(crash, threads, {"terse"});
            const std::string out = testsupport::filtered_masked(result.out);
            const ConsoleReport report = parse_console(out, " --- FAILED");
            EXPECT_EQ(sorted_lines(report.results),
                      sorted_lines({"b_fails --- FAILED", crash.name + " --- FAILED", "e_fails --- FAILED"}))
                << out;
            ASSERT_TRUE(report.blocks.contains(crash.name)) << out;
            const std::string expected = crashed_output(crash, ending_in(out, crash));
            EXPECT_EQ(without_sanitizer_report(report.blocks.at(crash.name), crash).substr(0, expected.size()),
                      expected)
                << out;
            EXPECT_EQ(report.tail.substr(report.tail.find("\ntest result: ") + 1), kSummary + "\n") << out;
            EXPECT_EQ(result.exit_status, 101) << crash.name;
        }
    }
}

TEST(Isolation, TheJsonStreamStaysOneObjectPerLineWithTheCrashAsAFailedCase) {
    for (const Crash& crash : kCrashes) {
        for (const std::string threads : {"1", "4"}) {
            const auto result = run_between(crash, threads, {"json"});
            std::map<std::string, int> started;
            std::map<std::string, std::string> outcomes;
            std::map<std::string, std::string> outputs;
            std::vector<std::string> suites;
            std::size_t at = 0;
            while (at < result.out.size()) {
                const std::size_t end = result.out.find('\n', at);
                ASSERT_NE(end, std::string::npos) << result.out;
                const std::string line = result.out.substr(at, end - at);
                at = end + 1;
                EXPECT_TRUE(testsupport::JsonReader(line).whole_value()) << line;
                if (json_field(line, "type") == "suite") {
                    suites.push_back(line);
                } else if (json_field(line, "event") == "started") {
                    ++started[json_field(line, "name")];
                } else {
                    const std::string name = json_field(line, "name");
                    EXPECT_FALSE(outcomes.contains(name)) << "reported twice: " << line;
                    outcomes[name] = json_field(line, "event");
                    outputs[name] = json_field(line, "stdout");
                }
            }
            const std::map<std::string, std::string> expected_outcomes = {{"a_passes", "ok"},
                                                                          {"b_fails", "failed"},
                                                                          {crash.name, "failed"},
                                                                          {"d_passes", "ok"},
                                                                          {"e_fails", "failed"}};
            EXPECT_EQ(outcomes, expected_outcomes) << result.out;
            for (const auto& [name, outcome] : expected_outcomes) EXPECT_EQ(started[name], 1) << name;
            const std::string crashed = crashed_output(crash, ending_in(result.out, crash));
            EXPECT_EQ(without_sanitizer_report(outputs[crash.name], crash), crashed) << result.out;
            ASSERT_EQ(suites.size(), 2u) << result.out;
            EXPECT_EQ(suites[0], "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 5 }");
            EXPECT_EQ(suites[1].rfind("{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 2, \"failed\": 3, "
                                      "\"ignored\": 0, \"measured\": 0, ",
                                      0),
                      0u)
                << suites[1];
            EXPECT_EQ(result.exit_status, 101) << crash.name;
        }
    }
}

TEST(Isolation, TheJunitDocumentIsWholeWithTheCrashAsAFailedCase) {
    for (const Crash& crash : kCrashes) {
        for (const std::string threads : {"1", "4"}) {
            const auto result = run_between(crash, threads, {"junit"});
            const JunitDocument document = read_junit(result.out);
            ASSERT_TRUE(document.well_formed) << result.out;
            EXPECT_EQ(document.suite.at("failures"), "3");
            EXPECT_EQ(document.suite.at("tests"), "5");
            std::map<std::string, bool> failed;
            for (const auto& [name, entry] : document.cases) failed[name] = entry.failed;
            const std::map<std::string, bool> expected = {
                {"a_passes", false}, {"b_fails", true}, {crash.name, true}, {"d_passes", false}, {"e_fails", true}};
            EXPECT_EQ(failed, expected) << result.out;
            EXPECT_EQ(without_sanitizer_report(document.cases.at(crash.name).output, crash),
                      crashed_output(crash, ending_in(result.out, crash)))
                << result.out;
            EXPECT_EQ(result.exit_status, 101) << crash.name;
        }
    }
}

// A hung case's worker is asked to stop first, so that what the case printed
// comes back; a case deaf to that is killed after a grace period, and what
// it printed is read from where its worker kept a copy.
TEST(Isolation, AHungCaseIsKilledAfterTheLimitAndTheRunGoesOn) {
    const struct {
        std::string name;
        std::string block;
    } hangs[] = {{"c_hangs", "hanging\nnote: killed after 1500 ms\n"},
                 {"c_hangs_ignoring_sigterm", "hanging, deaf\nnote: killed after 1500 ms\n"}};
    for (const auto& hang : hangs) {
        for (const std::string threads : {"1", "2"}) {
            const auto result = run_isolation({"a_passes", hang.name, "d_passes", "e_fails", "--test-threads", threads},
                                              {{"TESTRUN_KILL_AFTER", "1500"}});
            const ConsoleReport report = parse_console(testsupport::filtered_masked(result.out), " ... ");
            EXPECT_EQ(sorted_lines(report.results),
                      sorted_lines({"test a_passes ... ok", "test " + hang.name + " ... FAILED", "test d_passes ... ok",
                                    "test e_fails ... FAILED"}))
                << result.out;
            ASSERT_TRUE(report.blocks.contains(hang.name)) << result.out;
            EXPECT_EQ(report.blocks.at(hang.name).rfind(hang.block, 0), 0u) << result.out;
            EXPECT_NE(result.out.find("test result: FAILED. 2 passed; 2 failed; 0 ignored;"), std::string::npos)
                << result.out;
            EXPECT_EQ(result.exit_status, 101);
        }
    }
}

// A worker is the supervisor forked, with the program's start-up done once;
// beside a thread the program runs itself (which may hold a lock the child
// would need) it is the program started again. Either way a crash is one
// failed case, and the worker after it starts the same way.
TEST(Isolation, AWorkerIsForkedFromAOneThreadProgramAndStartedAnewBesideAThread) {
    const struct {
        // An empty optional leaves the variable out of the environment altogether, which differs
        // from setting it to an empty text.
        std::optional<std::string> background;
        std::string how;
    } starts[] = {{std::nullopt, "forked\n"}, {"1", "started anew, beside a thread\n"}};
    for (const auto& start : starts) {
        std::map<std::string, std::string> env;
        if (start.background) env["FIXTURE_BACKGROUND_THREAD"] = *start.background;
        // With one thread c_aborts runs just before the case that reports how its worker started.
        // What that case prints therefore describes the worker that took over after a crash.
        const auto result = run_isolation(
            {"a_passes", "c_aborts", "d_tells_how_its_worker_started", "--test-threads", "1", "--show-output"}, env);
        const std::string out = testsupport::filtered_masked(result.out);
        const std::string expected =
            "\nrunning 3 tests\ntest a_passes ... ok\ntest c_aborts ... FAILED\ntest d_tells_how_its_worker_started "
            "... ok\n\nsuccesses:\n\n---- a_passes stdout ----\na was here\n\n---- d_tells_how_its_worker_started "
            "stdout ----\n" +
            start.how +
            "\n\nsuccesses:\n    a_passes\n    d_tells_how_its_worker_started\n\nfailures:\n\n---- c_aborts stdout "
            "----\nbefore abort\nnote: the process ended by signal 6 (SIGABRT) while this case ran\n\n\nfailures:\n   "
            " c_aborts\n\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; <F> filtered out; finished "
            "in <T>s\n\n";
        // A sanitizer's runtime may run a thread of its own: then every
        // worker is started anew.
        if (kSanitized && !start.background) {
            // Accepts the report with "forked" or with "started anew" in that one place and asks
            // for all other text to be equal. The 7 is the length of "forked" and its line feed,
            // and the replacement is made in a copy.
            EXPECT_TRUE(out == expected ||
                        out == std::string(expected).replace(expected.find("forked\n"), 7, "started anew\n"))
                << out;
        } else {
            EXPECT_EQ(out, expected);
        }
        EXPECT_EQ(result.exit_status, 101);
    }
}

TEST(Isolation, AMalformedKillLimitStopsTheRunWithAnErrorLine) {
    // An empty value counts as malformed too, not as unset. The others are zero, a word, a
    // negative number and a fraction.
    for (const std::string value : {"", "0", "soon", "-5", "1.5"}) {
        const auto result = run_isolation({"a_passes"}, {{"TESTRUN_KILL_AFTER", value}});
        // Nothing on standard output, not even the "running" line: the setting is refused before
        // the run starts.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "error: TESTRUN_KILL_AFTER is `" + value + "`, should be a positive number of milliseconds.\n");
        EXPECT_EQ(result.exit_status, 101);
    }
}

TEST(Isolation, WithFailFastACrashStopsTheRun) {
    const auto result = run_isolation(
        {"a_passes", "c_aborts", "d_passes", "--test-threads", "1", "-Z", "unstable-options", "--fail-fast"});
    const ConsoleReport report = parse_console(testsupport::filtered_masked(result.out), " ... ");
    // Both the order and the number of lines count. d_passes has no line at all, since the run
    // ended before reaching it.
    EXPECT_EQ(report.results, (std::vector<std::string>{"test a_passes ... ok", "test c_aborts ... FAILED"}))
        << result.out;
    EXPECT_EQ(result.exit_status, 101);
}

}  // namespace
