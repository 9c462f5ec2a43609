// The machine-readable formats end to end: the dashboard program and the
// outcome fixture run with the JSON and JUnit formats, compared byte for byte,
// and read back by a real JSON parser and a real XML parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dashboard.hpp"
#include "normalize.hpp"
#include "real_parsers.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

using testsupport::dashboard_program;
using testsupport::kCase1, testsupport::kCase2, testsupport::kCase3;
using testsupport::normalized;
using testsupport::ProgramResult;
using testsupport::ProgramRun;
// Opened under source_dir() by position_of() and also expected word for word in the reports, so
// this relative spelling has to match what the program prints.
const std::string kDashboardSource = "crates/app/tests/dashboard_refresh_tests.cpp";
const std::string kFixtureSource = "runner/tests/fixtures/fixture_outcomes.cpp";

// The formats are unstable options: every run here turns them on.
ProgramResult run_with(const std::string& program, std::vector<std::string> args,
                       std::map<std::string, std::string> env = {}) {
    // Puts the unstable-options switch ahead of the caller's arguments. The environment map is
    // taken by value, so it can be extended here, and the assignment replaces an entry of the same
    // name passed by the caller.
    ProgramRun run;
    run.program = program;
    run.args = {"-Z", "unstable-options"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    env["TESTRUN_EXPERIMENTAL"] = "1";
    run.env = std::move(env);
    return testsupport::run_program(run);
}

// Same path as the dashboard runs, so fixture runs also get the switch and the environment entry
// that run_with() adds.
ProgramResult run_fixture(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return run_with(testsupport::fixture_program("fixture_outcomes"), std::move(args), std::move(env));
}

// Times vary from run to run; they must still be plain positional numbers.
std::string json_times_marked(const std::string& text) {
    // The pattern takes only a number without leading zeros, exponent or trailing zeros in its
    // fraction. Anything else leaves a remainder that breaks the comparison: 0.50 turns into <S>0
    // and 1e-05 into <S>e-05.
    static const std::regex seconds("\"exec_time\": (0|[1-9][0-9]*)(\\.[0-9]*[1-9])?");
    return normalized(std::regex_replace(text, seconds, "\"exec_time\": <S>"));
}

std::string junit_times_marked(const std::string& text) {
    // The closing quote belongs to the pattern, so an attribute in another number form stays as it
    // is and fails the comparison. A plain time="0" is marked too, which is why runs without times
    // are compared unmarked.
    static const std::regex seconds(" time=\"(0|[1-9][0-9]*)(\\.[0-9]*[1-9])?\"");
    return normalized(std::regex_replace(text, seconds, " time=\"<S>\""));
}

using testsupport::expect_json_lines;
using testsupport::expect_xml_document;

// std::getline drops the line end, so a final newline adds no empty entry, and text that lacks one
// gives the same result. Tests that care about the last newline compare whole texts built by
// joined() instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "line:column" (both from 1) of the first occurrence of `snippet` in a
// source file, so that the expected reports follow the file.
struct Position {
    // Found positions count from 1, so 0:0 can only mean that the snippet was not found.
    int line = 0;
    int column = 0;
    std::string text() const { return std::to_string(line) + ":" + std::to_string(column); }
};

// Searches line by line, so a snippet must fit on one line, and the first match wins, even in a
// comment. A snippet at index 4 of the third line gives 3:5. Columns count bytes, not characters.
Position position_of(const std::string& relative_path, const std::string& snippet) {
    std::ifstream in(testsupport::source_dir() + "/" + relative_path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (const auto found = line.find(snippet); found != std::string::npos) {
            return {number, static_cast<int>(found) + 1};
        }
    }
    // A file that cannot be opened yields no lines and ends here as well. ADD_FAILURE is used
    // because the fatal macros need a function returning void; the test goes on with 0:0 and its
    // comparison then fails too.
    ADD_FAILURE() << snippet << " not found in " << relative_path;
    return {};
}

// Key order matters because the output is compared as text: here the event comes before the name,
// while in result lines the name comes first.
std::string started(const std::string& name) {
    return "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }";
}
// With `timed` the line carries the marker that json_times_marked() writes, so it matches only
// output that has been through that function.
std::string ok(const std::string& name, bool timed = false) {
    return "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"ok\"" +
           (timed ? ", \"exec_time\": <S>" : "") + " }";
}
// The seed is passed as text and printed without quotes, so 18446744073709551615, which does not
// fit a signed 64-bit integer, needs no conversion. An empty seed leaves the field out.
std::string suite_started(int count, const std::string& seed = "") {
    return "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " + std::to_string(count) +
           (seed.empty() ? "" : ", \"shuffle_seed\": " + seed) + " }";
}
// The suite line is expected to carry a time even when the cases have none, so the marker is fixed
// here, as is the zero for measured.
std::string suite_finished(const std::string& verdict, int passed, int failed, int ignored, int filtered) {
    return "{ \"type\": \"suite\", \"event\": \"" + verdict + "\", \"passed\": " + std::to_string(passed) +
           ", \"failed\": " + std::to_string(failed) + ", \"ignored\": " + std::to_string(ignored) +
           ", \"measured\": 0, \"filtered_out\": " + std::to_string(filtered) + ", \"exec_time\": <S> }";
}

// Ends each line with a newline, the last one included, so comparing with this also checks that
// the output ends in exactly one line end.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(DashboardJson, SequentialRun) {
    // With one thread each result directly follows its own start line, so the whole stream has a
    // single valid order and can be compared in one go.
    const auto result = run_with(dashboard_program(), {"--format", "json", "--test-threads", "1"});
    EXPECT_EQ(json_times_marked(result.out),
              joined({suite_started(3), started(kCase1), ok(kCase1), started(kCase2), ok(kCase2), started(kCase3),
                      ok(kCase3), suite_finished("ok", 3, 0, 0, 0)}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    // The parser gets the raw output: after marking, <S> stands where a number should be and the
    // lines are no longer JSON.
    expect_json_lines(result.out);
}

TEST(DashboardJson, ParallelRunStartsEveryCaseBeforeTheFirstResult) {
    const auto result = run_with(dashboard_program(), {"--format", "json", "--test-threads", "3"});
    auto lines = lines_of(json_times_marked(result.out));
    // One suite line, three starts, three results and one closing line make 8. The assertion must
    // stop the test here, because the indexes and iterator ranges below would run past a shorter
    // vector.
    ASSERT_EQ(lines.size(), 8u) << result.out;
    EXPECT_EQ(lines[0], suite_started(3));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
              (std::vector<std::string>{started(kCase1), started(kCase2), started(kCase3)}));
    std::vector<std::string> results(lines.begin() + 4, lines.begin() + 7);
    // Results arrive in the order the cases finish, which varies between runs. Sorting removes
    // that, but the expected list is not sorted, so the three case names must already be in
    // ascending text order.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{ok(kCase1), ok(kCase2), ok(kCase3)}));
    EXPECT_EQ(lines[7], suite_finished("ok", 3, 0, 0, 0));
    EXPECT_EQ(result.exit_status, 0);
}

// The orders for these seeds come from the shuffle's reference implementation
// (runner/tests/unit/siphash_reference.py).
TEST(DashboardJson, ShuffledRunsFollowTheSeed) {
    const struct {
        std::string seed;
        std::vector<std::string> order;
    } cases[] = {
        {"0", {kCase3, kCase1, kCase2}},
        {"5", {kCase1, kCase3, kCase2}},
        {"18446744073709551615", {kCase1, kCase3, kCase2}},
    };
    for (const auto& c : cases) {
        // Each seed is run twice, in two separate program runs, to show that the order depends on
        // the seed and not on state of one run.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto result =
                run_with(dashboard_program(), {"--format", "json", "--test-threads", "1", "--shuffle-seed", c.seed});
            std::vector<std::string> expected = {suite_started(3, c.seed)};
            for (const auto& name : c.order) {
                expected.push_back(started(name));
                expected.push_back(ok(name));
            }
            expected.push_back(suite_finished("ok", 3, 0, 0, 0));
            EXPECT_EQ(json_times_marked(result.out), joined(expected)) << "seed " << c.seed;
            EXPECT_EQ(result.exit_status, 0);
        }
    }
    // A drawn seed, given back, reproduces its order.
    const auto drawn = run_with(dashboard_program(), {"--format", "json", "--test-threads", "1", "--shuffle"});
    std::smatch seed;
    // The pattern wants the seed as the last field of its line. The match keeps iterators into
    // drawn.out, so that string has to stay alive and unchanged until seed[1] has been read below.
    ASSERT_TRUE(std::regex_search(drawn.out, seed, std::regex("\"shuffle_seed\": ([0-9]+) \\}"))) << drawn.out;
    const auto again =
        run_with(dashboard_program(), {"--format", "json", "--test-threads", "1", "--shuffle-seed", seed[1].str()});
    // Both outputs contain their seed in the first line, so equality covers the reported seed as
    // well as the order of the cases.
    EXPECT_EQ(json_times_marked(again.out), json_times_marked(drawn.out));
}

TEST(DashboardJson, ReportTimeAndFilters) {
    const auto timed =
        run_with(dashboard_program(), {"--format", "json", "--test-threads", "1", "--report-time", "scoped"});
    // The word `scoped` acts as a name filter, not as a value of --report-time: one case is left
    // and two are filtered out, 1 + 2 = 3. Only the case line gains a time compared with an
    // untimed run.
    EXPECT_EQ(json_times_marked(timed.out),
              joined({suite_started(1), started(kCase3), ok(kCase3, true), suite_finished("ok", 1, 0, 0, 2)}));
    EXPECT_EQ(timed.exit_status, 0);

    const auto none = run_with(dashboard_program(), {"--format", "json", "no_such_case"});
    // A filter that matches nothing is still a successful run: both suite lines appear, with 0
    // cases and all 3 filtered out, and the exit status is 0.
    EXPECT_EQ(json_times_marked(none.out), joined({suite_started(0), suite_finished("ok", 0, 0, 0, 3)}));
    EXPECT_EQ(none.exit_status, 0);
}

TEST(DashboardJson, Listing) {
    const auto result = run_with(dashboard_program(), {"--format", "json", "--list"});
    std::vector<std::string> expected = {"{ \"type\": \"suite\", \"event\": \"discovery\" }"};
    for (const auto& name : {kCase1, kCase2, kCase3}) {
        // Adding "() {" to the name makes the search find the definition instead of an earlier
        // mention. The position is that of the name's first character, and the end column below
        // lies just past its last: a name of 10 characters at column 6 ends at 16.
        const Position at = position_of(kDashboardSource, name + "() {");
        expected.push_back("{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + name +
                           "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"" + kDashboardSource +
                           "\", \"start_line\": " + std::to_string(at.line) + ", \"start_col\": " +
                           std::to_string(at.column) + ", \"end_line\": " + std::to_string(at.line) +
                           ", \"end_col\": " + std::to_string(at.column + static_cast<int>(name.size())) + " }");
    }
    expected.push_back(
        "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 3, \"benchmarks\": 0, \"total\": 3, \"ignored\": "
        "0 }");
    // A listing runs no case and holds no times, so the raw output is compared without marking.
    EXPECT_EQ(result.out, joined(expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    expect_json_lines(result.out);
}

// The document is a single line: the only newline is the one at the end of kJunitTail, and the
// expected texts are put together without separators.
const std::string kJunitHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>";
const std::string kJunitTail = "<system-out/><system-err/></testsuite></testsuites>\n";

// The space before the closing bracket is part of the expected bytes. `tests` includes the skipped
// cases although these get no testcase element: the fixture selection gives 6 tests, 2 skipped and
// 4 elements.
std::string junit_suite(int failures, int tests, int skipped) {
    return "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" + std::to_string(failures) +
           "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" + std::to_string(skipped) + "\" >";
}

TEST(DashboardJunit, DocumentWithAndWithoutTimes) {
    for (const std::string threads : {"1", "3"}) {
        const auto result = run_with(dashboard_program(), {"--format", "junit", "--test-threads", threads});
        // With three threads the order of the testcase elements is not fixed, so the exact text is
        // checked for one thread only. The parallel run is still held to an empty error stream,
        // exit status 0 and a document that parses.
        if (threads == "1") {
            EXPECT_EQ(result.out, kJunitHead + junit_suite(0, 3, 0) + "<testcase classname=\"integration\" name=\"" +
                                      kCase1 +
                                      "\" time=\"0\"/>"
                                      "<testcase classname=\"integration\" name=\"" +
                                      kCase2 +
                                      "\" time=\"0\"/>"
                                      "<testcase classname=\"integration\" name=\"" +
                                      kCase3 + "\" time=\"0\"/>" + kJunitTail);
        }
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
        expect_xml_document(result.out);
    }
    // With --report-time the literal zeros give way to measured times, hence the marked comparison
    // here and the unmarked one above.
    const auto timed = run_with(dashboard_program(), {"--format", "junit", "--test-threads", "1", "--report-time"});
    EXPECT_EQ(junit_times_marked(timed.out), kJunitHead + junit_suite(0, 3, 0) +
                                                 "<testcase classname=\"integration\" name=\"" + kCase1 +
                                                 "\" time=\"<S>\"/>"
                                                 "<testcase classname=\"integration\" name=\"" +
                                                 kCase2 +
                                                 "\" time=\"<S>\"/>"
                                                 "<testcase classname=\"integration\" name=\"" +
                                                 kCase3 + "\" time=\"<S>\"/>" + kJunitTail);
    expect_xml_document(timed.out);
}

TEST(DashboardJunit, ListingIsThePrettyListing) {
    const auto junit = run_with(dashboard_program(), {"--format", "junit", "--list"});
    const auto pretty = testsupport::run_dashboard({"--list"});
    EXPECT_EQ(junit.out, pretty.out);
    // Equality with the pretty listing alone would also hold if both were wrong in the same way,
    // so the text itself is pinned too.
    EXPECT_EQ(junit.out, kCase1 + ": test\n" + kCase2 + ": test\n" + kCase3 + ": test\n\n3 tests, 0 benchmarks\n");
    EXPECT_EQ(junit.exit_status, 0);
}

// The fixture's cases give what the dashboard cases cannot: failures with
// their panic reports, runner messages, ignored cases and printed output.
const std::vector<std::string> kFixtureSelection = {"--exact",
                                                    "--test-threads",
                                                    "1",
                                                    "fails_check",
                                                    "ignored_plain",
                                                    "ignored_with_reason",
                                                    "passes_printing",
                                                    "should_panic_does_not_panic",
                                                    "should_panic_expected_differs"};

// Builds the report as it stands inside a JSON string: line ends are a backslash and an n, and the
// caller must pass `message` already escaped. The position is looked up from `snippet`, so moving
// the case within the fixture does not break the test.
std::string panic_report(const std::string& name, const std::string& snippet, const std::string& message) {
    return "\\nthread '" + name + "' (<TID>) panicked at " + kFixtureSource + ":" +
           position_of(kFixtureSource, snippet).text() + ":\\n" + message + "\\n";
}

std::string fixture_json(bool show_output) {
    // Added to the first failure only. The later panic report in the same run, for
    // should_panic_expected_differs, is expected without it.
    const std::string note = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\\n";
    const Position does_not_panic = position_of(kFixtureSource, "should_panic_does_not_panic");
    // In the last case the panic text appears in two forms. Its stdout holds a real tab, one JSON
    // escape, while the message quotes the text with its own escapes and then escapes it again for
    // JSON, so the tab reads \\t and an inner quote \\\". The counts 1 + 3 + 2 give the 6 selected
    // cases, and 16 more are filtered out.
    return joined({
        suite_started(6),
        started("fails_check"),
        "{ \"type\": \"test\", \"name\": \"fails_check\", \"event\": \"failed\", \"stdout\": \"" +
            panic_report("fails_check", "CHECK(answer == 42)", "assertion failed: answer == 42") + note + "\" }",
        started("ignored_plain"),
        "{ \"type\": \"test\", \"name\": \"ignored_plain\", \"event\": \"ignored\" }",
        started("ignored_with_reason"),
        "{ \"type\": \"test\", \"name\": \"ignored_with_reason\", \"event\": \"ignored\", \"message\": \"not today\" }",
        started("passes_printing"),
        "{ \"type\": \"test\", \"name\": \"passes_printing\", \"event\": \"ok\"" +
            std::string(show_output ? ", \"stdout\": \"to cout\\nto printf\\n\"" : "") + " }",
        started("should_panic_does_not_panic"),
        "{ \"type\": \"test\", \"name\": \"should_panic_does_not_panic\", \"event\": \"failed\", \"message\": \"test "
        "did not panic as expected at " +
            kFixtureSource + ":" + does_not_panic.text() + "\" }",
        started("should_panic_expected_differs"),
        "{ \"type\": \"test\", \"name\": \"should_panic_expected_differs\", \"event\": \"failed\", \"stdout\": \"" +
            panic_report("should_panic_expected_differs", "TESTRUN_FAIL(\"other", "other\\twords") +
            "\", \"message\": \"panic did not contain expected string\\n      panic message: "
            "\\\"other\\\\twords\\\"\\n "
            "expected substring: \\\"expected \\\\\\\"words\\\\\\\"\\\"\" }",
        suite_finished("failed", 1, 3, 2, 16),
    });
}

TEST(FixtureJson, FailuresMessagesIgnoresAndOutput) {
    // Only the line of the passing case that prints depends on this flag; failed cases carry their
    // output either way.
    for (const bool show_output : {false, true}) {
        std::vector<std::string> args = {"--format", "json"};
        if (show_output) {
            args.push_back("--show-output");
        }
        // The selection brings its own --exact and thread count along with the names. One thread
        // is needed for the fixed line order that fixture_json() expects.
        args.insert(args.end(), kFixtureSelection.begin(), kFixtureSelection.end());
        const auto result = run_fixture(args);
        EXPECT_EQ(json_times_marked(result.out), fixture_json(show_output)) << "show_output " << show_output;
        // Panic reports must end up in the stdout field of their case; one leaking to the error
        // stream would show here.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 101);
        expect_json_lines(result.out);
    }
}

TEST(FixtureJson, InvalidUtf8OutputIsReplacedAndTimeFailuresCarryTheReason) {
    const auto invalid = run_fixture({"--format", "json", "--exact", "prints_invalid_utf8"});
    const auto lines = lines_of(json_times_marked(invalid.out));
    // One case gives four lines: suite start, case start, result, suite end. This guards the
    // access to lines[2] below.
    ASSERT_EQ(lines.size(), 4u) << invalid.out;
    EXPECT_EQ(lines[2].rfind("{ \"type\": \"test\", \"name\": \"prints_invalid_utf8\", \"event\": \"failed\", "
                             "\"stdout\": \"bad \xEF\xBF\xBD\xEF\xBF\xBD here \xEF\xBF\xBD end\\n",
                             0),
              0u)
        << lines[2];
    expect_json_lines(invalid.out);

    const auto slow = run_fixture({"--format", "json", "--exact", "sleeps_from_environment", "--ensure-time"},
                                  {{"FIXTURE_SLEEP_MS", "120"}, {"TESTRUN_TIME_UNIT", "10,50"}});
    // The sleep of 120 is above both numbers in 10,50, so the case fails on time alone and carries
    // a reason instead of a message. The 21 filtered cases plus this one match the 6 + 16 of the
    // fixture selection, so a case added to the fixture changes both numbers.
    EXPECT_EQ(json_times_marked(slow.out),
              joined({suite_started(1), started("sleeps_from_environment"),
                      "{ \"type\": \"test\", \"name\": \"sleeps_from_environment\", \"event\": \"failed\", "
                      "\"exec_time\": <S>, \"reason\": \"time limit exceeded\" }",
                      suite_finished("failed", 0, 1, 0, 21)}));
    EXPECT_EQ(slow.exit_status, 101);
}

TEST(FixtureJunit, FailuresMessagesIgnoresOutputAndTimeLimits) {
    std::vector<std::string> args = {"--format", "junit"};
    args.insert(args.end(), kFixtureSelection.begin(), kFixtureSelection.end());
    const auto result = run_fixture(args);
    // Each line end is expected outside CDATA as &#xA;, between a closed section and a new one: a,
    // newline, b becomes <![CDATA[a]]>&#xA;<![CDATA[b]]>. The report starts with a newline, hence
    // the empty first section, and stops after a line end, so the caller must add the next
    // section. Unlike in panic_report(), `message` is passed with its real characters.
    const auto cdata_report = [](const std::string& name, const std::string& snippet, const std::string& message) {
        return "<![CDATA[]]>&#xA;<![CDATA[thread '" + name + "' (<TID>) panicked at " + kFixtureSource + ":" +
               position_of(kFixtureSource, snippet).text() + ":]]>&#xA;<![CDATA[" + message + "]]>&#xA;";
    };
    // Not passed through junit_times_marked(), so the zero times are checked literally. The two
    // ignored cases show up only in the skipped count, and the passing case's output is left out.
    // In the message attribute line ends and quotes become entities, while the tab stays a
    // backslash and a t.
    EXPECT_EQ(normalized(result.out),
              kJunitHead + junit_suite(3, 6, 2) +
                  "<testcase classname=\"crate\" name=\"fails_check\" time=\"0\"><failure type=\"assert\"/>"
                  "<system-out>" +
                  cdata_report("fails_check", "CHECK(answer == 42)", "assertion failed: answer == 42") +
                  "<![CDATA[note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace]]>&#xA;"
                  "<![CDATA[]]></system-out></testcase>"
                  "<testcase classname=\"crate\" name=\"passes_printing\" time=\"0\"/>"
                  "<testcase classname=\"crate\" name=\"should_panic_does_not_panic\" time=\"0\"><failure "
                  "message=\"test did not panic as expected at " +
                  kFixtureSource + ":" + position_of(kFixtureSource, "should_panic_does_not_panic").text() +
                  "\" type=\"assert\"/></testcase>"
                  "<testcase classname=\"crate\" name=\"should_panic_expected_differs\" time=\"0\"><failure "
                  "message=\"panic did not contain expected string&#xA;      panic message: &quot;other\\twords&quot;"
                  "&#xA; expected substring: &quot;expected \\&quot;words\\&quot;&quot;\" type=\"assert\"/>"
                  "<system-out>" +
                  cdata_report("should_panic_expected_differs", "TESTRUN_FAIL(\"other", "other\twords") +
                  "<![CDATA[]]></system-out></testcase>" + kJunitTail);
    EXPECT_EQ(result.exit_status, 101);
    expect_xml_document(result.out);

    const auto slow = run_fixture({"--format", "junit", "--exact", "sleeps_from_environment", "--ensure-time"},
                                  {{"FIXTURE_SLEEP_MS", "120"}, {"TESTRUN_TIME_UNIT", "10,50"}});
    // A case over its time limit gets the failure type `timeout` in place of `assert`, with
    // neither a message nor a system-out element, and it counts as a failure of the suite.
    EXPECT_EQ(junit_times_marked(slow.out),
              kJunitHead + junit_suite(1, 1, 0) +
                  "<testcase classname=\"crate\" name=\"sleeps_from_environment\" time=\"<S>\"><failure "
                  "type=\"timeout\"/></testcase>" +
                  kJunitTail);
    EXPECT_EQ(slow.exit_status, 101);
    // Checked on the raw text, since the marker <S> contains a character that is not allowed
    // inside an XML attribute.
    expect_xml_document(slow.out);
}

}  // namespace
