// The checks fixture run as a user runs it: each family of checks failing in
// its fatal and non-fatal form, fixtures whose parts fail, tables of cases and
// suites, compared byte for byte. Failure positions are read from the
// fixture's source, so the test proves them rather than restating them.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "expected_run.hpp"
#include "normalize.hpp"
#include "run_program.hpp"
#include "source_position.hpp"
#include "std_regex.hpp"

namespace {

using testsupport::normalized;

// Serves both as the file searched for needles and as the path the reports must print, so the two
// have to be the same text.
const std::string kSource = "runner/tests/fixtures/fixture_checks.cpp";
// The final newline belongs to the constant. Tests that cut the note out remove the whole line
// with it, and the JUnit test drops that newline because it appears there as a character
// reference.
const std::string kNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// "line:column" of the one occurrence of needle in a fixture's source.
std::string at(const std::string& needle, const std::string& source = kSource) {
    // The needle has to pick out one place in the source. That is why callers pass the start of a
    // check with its first arguments, such as "CHECK_GE(answer", and not just the macro's name.
    return testsupport::position_in(source, needle);
}

// Builds one failure report as it stands in a case's captured output: an empty line, the thread
// and position, then the message. The thread is a parameter of its own because a failure on a
// helper thread is reported under "<unnamed>", not under the case's name. The <TID> placeholder
// matches output only after normalized has been applied.
std::string report(const std::string& thread, const std::string& needle, const std::string& message) {
    return "\nthread '" + thread + "' (<TID>) panicked at " + kSource + ":" + at(needle) + ":\n" + message + "\n";
}

testsupport::ProgramResult run(std::vector<std::string> args, const std::string& fixture = "fixture_checks",
                               std::map<std::string, std::string> env = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(fixture);
    run.args = std::move(args);
    run.env = std::move(env);
    run.env["TESTRUN_EXPERIMENTAL"] = "1";
    return testsupport::run_program(run);
}

// The address a non-null pointer prints as is the one thing of a run that
// varies besides times and thread ids.
std::string addresses_masked(const std::string& text) {
    // Static, so the pattern is compiled once. It is tied to a whole "  left: 0x..." line, which
    // leaves other hexadecimal text alone and does not touch "  left: nullptr".
    static const std::regex address("  left: 0x[0-9a-f]+\n");
    return std::regex_replace(normalized(text), address, "  left: <ADDRESS>\n");
}

using Outcome = testsupport::ExpectedCase;

// Every case of the fixture, in the order of the listing and of a run on one
// thread. The first failure of the process carries the backtrace note.
std::vector<Outcome> outcomes() {
    // Only the plain equality headline is shared. Reports with a suffix on that line, such as "the
    // ranges differ at index 2" or "(as float, within 4 ULPs)", spell it out themselves.
    const std::string eq = "assertion `left == right` failed\n";
    // The order matters: the serial run and the listing are compared against it as it stands, and
    // the note hangs on the first failing entry. Reports joined in one entry show a non-fatal
    // check letting the case go on, while a fatal one ends it, so "reached the end" follows only
    // non-fatal failures. For fixtures, a throwing constructor leaves no further output, but a
    // set-up that fails or throws is still followed by "torn down" and "destroyed".
    return {
        {"fails_comparison", "FAILED",
         report("fails_comparison", "CHECK_GE(answer",
                "assertion `left >= right` failed\n  left: 41\n right: 42\nthe answer is 42") +
             kNote},
        {"fails_comparisons_going_on", "FAILED",
         report("fails_comparisons_going_on", "EXPECT_LT(std::size_t{5}",
                "assertion `left < right` failed\n  left: 5\n right: -1") +
             report("fails_comparisons_going_on", "EXPECT_NE(std::string(\"same\")",
                    "assertion `left != right` failed\n  left: \"same\"\n right: \"same\"") +
             "reached the end\n"},
        {"fails_exceptions", "FAILED",
         report("fails_exceptions", "EXPECT_THROWS(std::stoi(\"12\"))",
                "assertion failed: std::stoi(\"12\") throws\n thrown: nothing") +
             report("fails_exceptions", "EXPECT_THROWS_WITH(throw",
                    "assertion failed: throw std::runtime_error(\"disk full\") throws a message containing "
                    "\"network\"\n thrown: std::runtime_error: \"disk full\"") +
             report("fails_exceptions", "CHECK_NOTHROW(std::stoi(\"twelve\"))",
                    "assertion failed: std::stoi(\"twelve\") does not throw\n"
                    " thrown: std::invalid_argument: \"stoi\"")},
        {"fails_explicitly", "FAILED",
         report("fails_explicitly", "TESTRUN_ADD_FAILURE(\"noted\")", "noted\nand going on") +
             report("fails_explicitly", "TESTRUN_FAIL(\"stopped\")", "stopped")},
        {"fails_near", "FAILED",
         report("fails_near", "CHECK_NEAR(0.1 + 0.2, 0.3, 1e-17)",
                "assertion `|left - right| <= tolerance` failed\n       left: 0.30000000000000004\n"
                "      right: 0.3\n difference: 5.551115123125783e-17\n  tolerance: 1e-17")},
        {"fails_on_a_helper_thread", "FAILED",
         report("<unnamed>", "EXPECT_EQ(1 + 1, 3)", eq + "  left: 2\n right: 3") + "reached after the helper\n"},
        {"fails_ranges", "FAILED",
         report("fails_ranges", "CHECK_RANGE_EQ((std::vector<int>{1, 2, 3})",
                "assertion `left == right` failed: the ranges differ at index 2\n  left: 3 (size 3)\n"
                " right: past the end (size 2)")},
        {"fails_text", "FAILED",
         report("fails_text", "EXPECT_STARTS_WITH(line",
                "assertion `left starts with right` failed\n  left: \"GET /index.html HTTP/1.1\"\n right: \"POST\"") +
             report("fails_text", "CHECK_ENDS_WITH(line",
                    "assertion `left ends with right` failed\n  left: \"GET /index.html HTTP/1.1\"\n"
                    " right: \"HTTP/2\"")},
        {"fails_ulps", "FAILED",
         report("fails_ulps", "EXPECT_FLOAT_EQ(1.0f, 1.001f)",
                "assertion `left == right` failed (as float, within 4 ULPs)\n  left: 1\n right: 1.001")},
        {"fails_with_notes", "FAILED",
         report("fails_with_notes", "EXPECT(line != 2)",
                "assertion failed: line != 2\nline 2 is empty\ninfo: reading config.ini\ninfo: line 2") +
             "reached the end\n"},
        {"fixture_body_fails", "FAILED",
         "constructed\nset up\n" +
             report("fixture_body_fails", "CHECK_GT(entries, 0)",
                    "assertion `left > right` failed\n  left: 0\n right: 0") +
             "torn down\ndestroyed\n"},
        {"fixture_constructor_throws", "FAILED",
         report("fixture_constructor_throws", "fixture_constructor_throws,",
                "set-up threw std::string: \"no connection\"")},
        {"fixture_passes", "ok", ""},
        {"fixture_plain", "ok", ""},
        {"fixture_set_up_fails", "FAILED",
         "constructed\nset up\n" +
             report("fixture_set_up_fails", "CHECK_EQ(entries, 1) << \"set-up\"", eq + "  left: 0\n right: 1\nset-up") +
             "torn down\ndestroyed\n"},
        {"fixture_set_up_throws", "FAILED",
         "constructed\n" +
             report("fixture_set_up_throws", "fixture_set_up_throws,",
                    "set-up threw std::runtime_error: \"no database\"") +
             "torn down\ndestroyed\n"},
        {"fixture_tear_down_fails", "FAILED",
         "constructed\nset up\nreached the body\ntorn down\n" +
             report("fixture_tear_down_fails", "CHECK(entries == 0)", "assertion failed: entries == 0") +
             "destroyed\n"},
        {"ignored_rows::0", "ignored, later", ""},
        {"ignored_rows::1", "ignored, later", ""},
        {"null_text_is_not_a_text", "FAILED",
         report("null_text_is_not_a_text", "CHECK_EQ(missing", eq + "  left: nullptr\n right: \"text\"")},
        {"parsing::numbers::reads_hex", "ok", ""},
        {"parsing::reads_numbers", "ok", ""},
        {"parsing::reads_signs", "ok", ""},
        {"parsing::rejects::0", "ok", ""},
        {"parsing::rejects::1", "ok", ""},
        {"parsing::rejects::2", "ok", ""},
        {"parsing::with_state", "ok", ""},
        {"passes_every_family", "ok", ""},
        {"paths_differ", "FAILED",
         report("paths_differ", "CHECK_EQ(std::filesystem::path", eq + "  left: \"a/b\"\n right: \"a/c\"")},
        {"pointer_is_not_null", "FAILED",
         report("pointer_is_not_null", "CHECK_EQ(pointer, nullptr)", eq + "  left: <ADDRESS>\n right: nullptr")},
        {"splits::empty", "ok", ""},
        {"splits::one", "ok", ""},
        {"splits::two", "ok", ""},
        {"splits::wrong", "FAILED",
         report("splits::wrong", "CHECK_EQ(count_parts(row.text)", eq + "  left: 3\n right: 2\nsplitting a,b,c")},
        {"squares::0", "ok", ""},
        {"squares::1", "ok", ""},
        {"squares::2", "ok", ""},
    };
}

TEST(ChecksRun, EveryFamilyAndKindOfCaseByteForByte) {
    const std::vector<Outcome> expected = outcomes();
    // Guards the totals written out by hand in this file: 16 passed + 19 failed + 2 ignored = 37.
    // A new case changes this number, the summary below, the listing's count and the "filtered
    // out" counts of the filtered runs.
    ASSERT_EQ(expected.size(), 37u);
    // One thread makes the order of blocks, and the case that carries the note, the same on each
    // run; the byte-for-byte comparison depends on both.
    const auto result = run({"--test-threads", "1"});
    EXPECT_EQ(addresses_masked(result.out),
              testsupport::expected_pretty_run(expected,
                                               "test result: FAILED. 16 passed; 19 failed; 2 ignored; 0 measured; 0 "
                                               "filtered out; finished in <T>s"));
    EXPECT_EQ(result.err, "");
    // A run with failed cases ends with status 101, and the reports go to standard output, which
    // is why standard error must be empty.
    EXPECT_EQ(result.exit_status, 101);
}

// In parallel each case's blocks are its own, whichever finishes first (the
// order of the blocks, and which one carries the note, is not fixed).
TEST(ChecksRun, InParallelEachCaseKeepsItsOwnReports) {
    // Keyed by case name, so the order in which cases finish has no bearing on the comparison.
    std::map<std::string, std::string> expected;
    for (const Outcome& outcome : outcomes()) {
        // Without --show-output only failing cases get a block, so passing and ignored ones have
        // nothing to compare.
        if (outcome.line_end == "FAILED") {
            expected[outcome.name] = outcome.captured;
        }
    }
    const auto result = run({"--test-threads", "8"});
    std::string out = addresses_masked(result.out);
    // The note may sit in whichever block failed first, so it is taken out before the blocks are
    // split. Just one occurrence is erased: a second one would stay in its block and make the
    // comparison fail.
    const std::size_t note = out.find(kNote);
    ASSERT_NE(note, std::string::npos);
    out.erase(note, kNote.size());
    // The output has two "failures:" headings. The one followed by an empty line opens the
    // reports, and the one followed by four spaces opens the list of names, so the text after the
    // heading tells them apart.
    const std::size_t start = out.find("\nfailures:\n\n");
    const std::size_t end = out.find("\nfailures:\n    ");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::map<std::string, std::string> blocks;
    const std::regex block("---- (.+) stdout ----\n");
    // The 12 is the length of "\nfailures:\n\n": 1 + 9 + 2 characters. The section is a named
    // string because the regex iterators below point into it and it must outlive them.
    const std::string section = out.substr(start + 12, end - start - 12);
    std::sregex_iterator header(section.begin(), section.end(), block);
    for (; header != std::sregex_iterator(); ++header) {
        const std::size_t from = static_cast<std::size_t>(header->position(0) + header->length(0));
        // A block runs up to the next header, or to the end of the section for the last one.
        const std::size_t to = std::next(header) == std::sregex_iterator()
                                   ? section.size()
                                   : static_cast<std::size_t>(std::next(header)->position(0));
        // The 1 taken off is the newline the runner writes after each block's captured text. The
        // last block has it too, since the section stops just before the newline that begins the
        // second heading.
        blocks[(*header)[1].str()] = section.substr(from, to - from - 1);
    }
    for (auto& [name, captured] : expected) {
        // The expected texts were written for a serial run, where fails_comparison holds the note.
        // It has to go from here as well, now that it is gone from the output.
        const std::size_t own_note = captured.find(kNote);
        if (own_note != std::string::npos) {
            captured.erase(own_note, kNote.size());
        }
    }
    // Comparing whole maps catches a missing block, an extra one and a report that landed under
    // another case's name.
    EXPECT_EQ(blocks, expected);
    EXPECT_EQ(result.exit_status, 101);
}

// Each row of a table, each case of a suite is a case of its own in the
// listing, in byte order of the whole names.
TEST(ChecksRun, TheListingNamesEveryRowAndSuiteCase) {
    std::string expected;
    for (const Outcome& outcome : outcomes()) {
        // Ignored cases are listed like the others, with no mark, so no entry is skipped here.
        expected += outcome.name + ": test\n";
    }
    // Listing runs no case, so the status is 0 although most of the fixture's cases that can fail
    // would do so in a run.
    const auto result = run({"--list"});
    EXPECT_EQ(result.out, expected + "\n37 tests, 0 benchmarks\n");
    EXPECT_EQ(result.exit_status, 0);
}

// A filter picks rows of a table like any cases, and --ignored runs the rows
// the table's marker ignores.
TEST(ChecksRun, RowsAreSelectedOneByOne) {
    // With --exact each name selects a single row, which leaves 37 - 2 = 35 filtered out; the
    // other rows of both tables are among them.
    auto result = run({"--exact", "splits::two", "squares::1", "--test-threads", "1"});
    EXPECT_EQ(normalized(result.out),
              "\nrunning 2 tests\ntest splits::two ... ok\ntest squares::1 ... ok\n\n"
              "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 35 filtered out; finished in <T>s\n\n");
    // The row's check, row < 0, cannot hold for row 1, so the failure proves that the ignored body
    // really ran. The result must read "0 ignored", and as the first failure of this process it
    // carries the note.
    result = run({"--ignored", "ignored_rows::1", "--test-threads", "1"});
    EXPECT_EQ(
        normalized(result.out),
        "\nrunning 1 test\ntest ignored_rows::1 ... FAILED\n\nfailures:\n\n---- ignored_rows::1 stdout ----\n" +
            report("ignored_rows::1", "CHECK(row < 0)", "assertion failed: row < 0") + kNote +
            "\n\nfailures:\n    ignored_rows::1\n\n"
            "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 36 filtered out; finished in <T>s\n\n");
}

// A passing fixture case: built, set up, body, torn down, destroyed, in that order.
TEST(ChecksRun, AFixtureCaseRunsItsPartsInOrder) {
    // The case passes, so --show-output is needed to make its captured lines visible; their order
    // is the order of the parts.
    const auto result = run({"--exact", "fixture_passes", "--show-output"});
    EXPECT_EQ(normalized(result.out),
              "\nrunning 1 test\ntest fixture_passes ... ok\n\nsuccesses:\n\n---- fixture_passes stdout ----\n"
              "constructed\nset up\nreached the body\ntorn down\ndestroyed\n\n\nsuccesses:\n    fixture_passes\n\n"
              "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 36 filtered out; finished in <T>s\n\n");
}

// Rows and suite cases in the machine formats: the discovery stream names each
// row at the table's name, and JUnit's class name is the part before the last ::.
TEST(ChecksRun, RowsAndSuitesInTheMachineFormats) {
    auto result =
        run({"-Zunstable-options", "--format", "json", "--list", "--exact", "squares::0", "parsing::with_state"});
    // These needles begin at the name inside the macro call, so the position found is that of the
    // name and not of the macro.
    const std::string squares = at("squares, (std::vector");
    const std::string with_state = at("with_state, Counter");
    // Builds one discovery event from a "line:column" position. The end column lies one past the
    // name: a name of length 7 at column 12 ends at column 19. The length is that of the name as
    // written in the source, so squares::0 counts 7 and parsing::with_state counts 10, without row
    // number or suite.
    auto discovered = [](const std::string& name, const std::string& position, int length) {
        const std::string line = position.substr(0, position.find(':'));
        const int column = std::stoi(position.substr(position.find(':') + 1));
        return "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + name +
               "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"" + kSource +
               "\", \"start_line\": " + line + ", \"start_col\": " + std::to_string(column) +
               ", \"end_line\": " + line + ", \"end_col\": " + std::to_string(column + length) + " }\n";
    };
    // The events come in listing order, not in the order of the arguments: parsing::with_state is
    // first although squares::0 was asked for first.
    EXPECT_EQ(result.out, "{ \"type\": \"suite\", \"event\": \"discovery\" }\n" +
                              discovered("parsing::with_state", with_state, 10) + discovered("squares::0", squares, 7) +
                              "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, "
                              "\"total\": 2, \"ignored\": 0 }\n");

    // The three names cover a nested suite, a named row and a numbered row. Splitting at the last
    // :: gives "parsing::numbers" and "reads_hex", "splits" and "wrong", "squares" and "2".
    result = run({"-Zunstable-options", "--format", "junit", "--exact", "parsing::numbers::reads_hex", "splits::wrong",
                  "squares::2", "--test-threads", "1"});
    // Each newline of the captured text closes the CDATA section, stands as &#xA; and opens a new
    // section. The report begins and ends with a newline, which is why an empty section stands at
    // both ends: cdata removes empty sections before it adds the outer pair, so these two remain.
    // The note loses its own newline here because the &#xA; after it stands for that one.
    EXPECT_EQ(normalized(result.out),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" "
              "id=\"0\" errors=\"0\" failures=\"1\" tests=\"3\" skipped=\"0\" >"
              "<testcase classname=\"parsing::numbers\" name=\"reads_hex\" time=\"0\"/>"
              "<testcase classname=\"splits\" name=\"wrong\" time=\"0\"><failure type=\"assert\"/><system-out>"
              "<![CDATA[]]>&#xA;<![CDATA[thread 'splits::wrong' (<TID>) panicked at " +
                  kSource + ":" + at("CHECK_EQ(count_parts(row.text)") +
                  ":]]>&#xA;<![CDATA[assertion `left == right` failed]]>&#xA;<![CDATA[  left: 3]]>&#xA;"
                  "<![CDATA[ right: 2]]>&#xA;<![CDATA[splitting a,b,c]]>&#xA;<![CDATA[" +
                  kNote.substr(0, kNote.size() - 1) +
                  "]]>&#xA;<![CDATA[]]></system-out></testcase>"
                  "<testcase classname=\"squares\" name=\"2\" time=\"0\"/><system-out/><system-err/></testsuite>"
                  "</testsuites>\n");
}

// Two cases named alike, in two files: whatever the program is asked, it names
// both places and runs nothing (the first shared name in byte order speaks,
// though a table's rows share one too).
TEST(DuplicateNames, NothingRunsAndEveryPlaceIsNamed) {
    const std::string first = "runner/tests/fixtures/fixture_duplicates.cpp";
    const std::string second = "runner/tests/fixtures/fixture_duplicates_other.cpp";
    // The needle "parses)" is looked up in each file separately, so both positions follow the
    // sources when lines move. The first file named is the one expected first in the message.
    const std::string error = "error: duplicate case name \"parses\" at " + first + ":" + at("parses)", first) +
                              " and " + second + ":" + at("parses)", second) + "\n";
    // Covers a plain run, a listing, a filter that selects only a case with a unique name, a
    // filter on the shared name, and help. The duplicate must win over all five, even where the
    // request does not touch it.
    const std::vector<std::vector<std::string>> asked = {
        {}, {"--list"}, {"--exact", "unique_here"}, {"--exact", "parses"}, {"--help"}};
    for (const auto& args : asked) {
        const auto result = run(args, "fixture_duplicates");
        // Empty standard output shows that no case, listing or help text came out before the
        // error. EXPECT lets the remaining argument lists be tried after a failure, and the
        // printed arguments tell which one it was.
        EXPECT_EQ(result.out, "") << testing::PrintToString(args);
        EXPECT_EQ(result.err, error) << testing::PrintToString(args);
        EXPECT_EQ(result.exit_status, 101) << testing::PrintToString(args);
    }
}

// In a file compiled without exceptions a failed fatal check ends its case
// at the check, past what follows and past the destructors on the way (the
// helper's, the fixture's tear-down); a non-fatal one goes on; an exception
// from the standard library fails the case; the other cases run as usual.
TEST(ChecksRun, WithoutExceptionsAFatalCheckEndsItsCase) {
    const std::string source = "runner/tests/fixtures/fixture_no_exceptions.cpp";
    auto block = [&](const std::string& thread, const std::string& needle, const std::string& message) {
        return "\nthread '" + thread + "' (<TID>) panicked at " + source + ":" + at(needle, source) + ":\n" + message +
               "\n";
    };
    const std::string eq = "assertion `left == right` failed\n  left: 1\n right: 2";
    const std::vector<Outcome> expected = {
        {"fails_in_a_fixture", "FAILED",
         block("fails_in_a_fixture", "CHECK(false)", "assertion failed: false") + kNote},
        {"fails_in_a_helper", "FAILED", block("fails_in_a_helper", "CHECK_EQ(1, 2)", eq + "\nin a helper")},
        {"goes_on_after_expect", "FAILED", block("goes_on_after_expect", "EXPECT_EQ(1, 2)", eq) + "past the expect\n"},
        {"library_throws", "FAILED",
         block("library_throws", "library_throws)",
               "threw std::out_of_range: vector::_M_range_check: __n (which is 3) >= this->size() (which is 0)")},
        {"passes", "ok", ""},
    };
    // Skipping the destructors leaks what they would free, which a leak
    // checker reports at the end (an ending the runner fails the run for).
    const auto result = run({"--test-threads", "1"}, "fixture_no_exceptions", {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(normalized(result.out),
              testsupport::expected_pretty_run(
                  expected,
                  "test result: FAILED. 1 passed; 4 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 101);
}

}  // namespace
