/*
 * Plays scripted runs through the JUnit report writer and compares the whole XML document with the
 * expected one. The suite's opening tag carries the totals and stands before the cases, so the
 * document can only be written once the run is over; the tests see the declaration as one write
 * and the rest of a small report as the next. The expected documents are put together from
 * kDeclaration, suite_open, the case elements and kTrailer. Several are also given to xmllint,
 * which must accept them and read the original texts back. The naming rule for classes and cases
 * is tested directly through junit_names as well.
 */
#include "report/writer_junit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "report_test_support.hpp"

namespace testrun {
namespace {

using fakes::completion;
using fakes::ignored_case;
using fakes::PieceOutput;
using fakes::Script;
using fakes::test_case;

// No line feed follows the declaration. The only one in a whole document is the last byte of
// kTrailer, and the tests rely on that.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kTrailer = "<system-out/><system-err/></testsuite></testsuites>\n";

// The three counts have the same type, so the compiler does not notice a swapped pair: the order
// is failures, tests, skipped. Errors stay 0 in every document here, and the space before the
// closing bracket is part of the expected text.
std::string suite_open(std::size_t failures, std::size_t tests, std::size_t skipped) {
    return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
           std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
           std::to_string(skipped) + "\" >";
}

// The document must be well-formed for a real XML parser; `xpath_checks`
// are (expression, expected text) pairs evaluated on it.
void expect_well_formed(const std::string& document,
                        const std::vector<std::pair<std::string, std::string>>& xpath_checks = {}) {
    // In a directory of its own, removed at the end.
    std::string directory = testing::TempDir() + "writer_junit_test_XXXXXX";
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
    const std::string path = directory + "/document.xml";
    std::ofstream(path, std::ios::binary) << document;
    // xmllint exits with a nonzero status when the document is not well-formed; --noout keeps it
    // from printing the document.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << document;
    for (const auto& [expression, expected] : xpath_checks) {
        // The expression stands in single quotes for the shell, so strings inside it must use
        // double quotes. Error messages are thrown away: a failed query shows up as a result that
        // differs from the expected text.
        const std::string command = "xmllint --xpath '" + expression + "' " + path + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        // Not an ASSERT, which would return at once and leave the file and its directory behind.
        EXPECT_NE(pipe, nullptr);
        if (pipe == nullptr) continue;
        std::string result;
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            result.append(buffer, n);
        }
        pclose(pipe);
        // At most one line feed is taken off. kPanic ends with a line feed of its own, which has
        // to survive for the comparison with the parsed output.
        if (!result.empty() && result.back() == '\n') {
            result.pop_back();  // xmllint ends what it prints with a line feed
        }
        EXPECT_EQ(result, expected) << expression;
    }
    std::remove(path.c_str());
    rmdir(directory.c_str());
}

struct JunitRun {
    std::vector<std::string> pieces;
    std::string text;
    std::optional<bool> success;
};

// Gives the script a new writer and output each time, so runs share no state and a test may play
// the same script twice with a different flag.
JunitRun play_junit(const Script& script, bool show_output = false) {
    PieceOutput out;
    ReportOutputs outputs(out, nullptr);
    auto writer = make_junit_writer(outputs.out(), show_output);
    const auto played = fakes::play(script, *writer, outputs, show_output);
    EXPECT_TRUE(played.status.has_value());
    return {out.pieces(), out.text(), played.success};
}

const std::string kPanic = "\nthread 'beta' (77) panicked at tests/sample.cpp:9:5:\nassertion failed: ready\n";
// Line feeds are written between the CDATA sections as character references, not inside them. The
// three in kPanic therefore make four sections, and the first and last are empty because the text
// begins and ends with a line feed.
const std::string kPanicCdata =
    "<![CDATA[]]>&#xA;<![CDATA[thread 'beta' (77) panicked at tests/sample.cpp:9:5:]]>&#xA;<![CDATA[assertion "
    "failed: ready]]>&#xA;<![CDATA[]]>";

TEST(JunitWriter, ThreePassingIntegrationCases) {
    Script script;
    script.run(completion(test_case("dashboard_a"), TestOutcome::passed()))
        .run(completion(test_case("dashboard_b"), TestOutcome::passed(), "printed\n"))
        .run(completion(test_case("dashboard_c"), TestOutcome::passed()));
    const JunitRun run = play_junit(script);
    // An ASSERT, because the pieces are indexed right after it. Neither the case without a run
    // time nor the one that printed gets more than a self-closing element with time 0.
    ASSERT_EQ(run.pieces.size(), 2u);
    EXPECT_EQ(run.pieces[0], kDeclaration);
    EXPECT_EQ(run.pieces[1], suite_open(0, 3, 0) +
                                 "<testcase classname=\"integration\" name=\"dashboard_a\" time=\"0\"/>"
                                 "<testcase classname=\"integration\" name=\"dashboard_b\" time=\"0\"/>"
                                 "<testcase classname=\"integration\" name=\"dashboard_c\" time=\"0\"/>" +
                                 std::string(kTrailer));
    EXPECT_EQ(run.success, std::optional<bool>(true));
    expect_well_formed(run.text);
}

// Every outcome, with and without output, with the output of passing cases
// shown and not.
TEST(JunitWriter, EveryOutcome) {
    Script script;
    // Filtered-out cases have no place in this format: the number appears nowhere in the expected
    // document.
    script.filtered_out = 4;
    script.run(completion(test_case("alpha"), TestOutcome::passed(), "hello\n", Duration{0, 250'000'000}))
        .run(completion(test_case("silent"), TestOutcome::passed(), "", Duration{2, 0}))
        .run(completion(test_case("beta"), TestOutcome::failed(), kPanic, Duration{0, 137'000}))
        .run(completion(test_case("empty_failure"), TestOutcome::failed()))
        .run(completion(test_case("gamma"),
                        TestOutcome::failed_with_message("panic did not contain expected string\n      panic message: "
                                                         "\"a<b & \\\"c\\\"\"\n expected substring: \"d\""),
                        "out\n"))
        .run(completion(ignored_case("skipped", "slow"), TestOutcome::ignored()))
        .run(completion(test_case("slow"), TestOutcome::time_limit_exceeded(), "tick\n", Duration{1, 500'000'000}));
    // Four failures (beta, empty_failure, gamma and slow) of seven tests, one skipped. The skipped
    // case is counted in the opening tag but has no element. The flag changes alpha only: silent
    // has no output to show, and slow is reported as a timeout without its output in both runs. In
    // the message attribute the line feeds are references, since a parser turns a raw line feed in
    // an attribute into a space.
    const auto expected = [&](bool shown) {
        return std::string(kDeclaration) + suite_open(4, 7, 1) +
               "<testcase classname=\"integration\" name=\"alpha\" time=\"0.25\"" +
               (shown ? "><system-out><![CDATA[hello]]>&#xA;<![CDATA[]]></system-out></testcase>" : "/>") +
               "<testcase classname=\"integration\" name=\"silent\" time=\"2\"/>"
               "<testcase classname=\"integration\" name=\"beta\" time=\"0.000137\"><failure type=\"assert\"/>"
               "<system-out>" +
               kPanicCdata +
               "</system-out></testcase>"
               "<testcase classname=\"integration\" name=\"empty_failure\" time=\"0\"><failure type=\"assert\"/>"
               "</testcase>"
               "<testcase classname=\"integration\" name=\"gamma\" time=\"0\"><failure message=\"panic did not "
               "contain expected string&#xA;      panic message: &quot;a&lt;b &amp; \\&quot;c\\&quot;&quot;&#xA; "
               "expected substring: &quot;d&quot;\" type=\"assert\"/><system-out><![CDATA[out]]>&#xA;<![CDATA[]]>"
               "</system-out></testcase>"
               "<testcase classname=\"integration\" name=\"slow\" time=\"1.5\"><failure type=\"timeout\"/>"
               "</testcase>" +
               std::string(kTrailer);
    };
    for (const bool shown : {false, true}) {
        const JunitRun run = play_junit(script, shown);
        EXPECT_EQ(run.text, expected(shown)) << "show_output " << shown;
        EXPECT_EQ(run.success, std::optional<bool>(false));
        // The first line feed is also the last byte, so those in messages and output must all have
        // been written as references.
        EXPECT_EQ(run.text.find('\n'), run.text.size() - 1);
        // Reading the values back shows that the escapes and the split sections join to the
        // original text, which comparing the document alone would not prove.
        expect_well_formed(run.text,
                           {{"string(//testcase[@name=\"gamma\"]/failure/@message)",
                             "panic did not contain expected string\n      panic message: \"a<b & \\\"c\\\"\"\n "
                             "expected substring: \"d\""},
                            {"string(//testcase[@name=\"beta\"]/system-out)", kPanic}});
    }
}

TEST(JunitWriter, AwkwardOutputAndNamesStayWellFormed) {
    // The text holds what a CDATA section cannot carry or what is split for other reasons: its own
    // end mark, an XML declaration, escape characters, an invalid byte and a zero. The zero is
    // added as a character because it would end the literal.
    const std::string output = std::string("a]]>b<?xml?>\n\n\x1B[31mred\x1B[0m\r\n\xFF end") + '\0' + "\n";
    Script script;
    script.run(
        completion(test_case("quote\" amp& lt< gt> tab\t nl\n cr\r bell\x07 bad\xFF"), TestOutcome::failed(), output));
    const JunitRun run = play_junit(script);
    // The end mark is split after its two brackets, so that no section contains it whole, and the
    // sections are also split between < and ?. Bell, escape and zero are not allowed in XML 1.0
    // even as references, so they become U+FFFD like the invalid byte. A carriage return is a
    // reference in the name but stays raw in the output.
    EXPECT_EQ(run.text,
              std::string(kDeclaration) + suite_open(1, 1, 0) +
                  "<testcase classname=\"integration\" name=\"quote&quot; amp&amp; lt&lt; gt&gt; tab&#x9; nl&#xA; "
                  "cr&#xD; bell\xEF\xBF\xBD bad\xEF\xBF\xBD\" time=\"0\"><failure type=\"assert\"/><system-out>"
                  "<![CDATA[a]]]]><![CDATA[>b<]]><![CDATA[?xml?>]]>&#xA;&#xA;<![CDATA[\xEF\xBF\xBD[31mred"
                  "\xEF\xBF\xBD[0m\r]]>&#xA;<![CDATA[\xEF\xBF\xBD end\xEF\xBF\xBD]]>&#xA;<![CDATA[]]></system-out>"
                  "</testcase>" +
                  std::string(kTrailer));
    // The parser sees the name as written, and the output with the characters
    // XML cannot carry replaced; a carriage return in a section reads back as
    // a line feed, as XML has it.
    expect_well_formed(
        run.text,
        {{"string(//testcase/@name)", "quote\" amp& lt< gt> tab\t nl\n cr\r bell\xEF\xBF\xBD bad\xEF\xBF\xBD"},
         {"string(//system-out)",
          "a]]>b<?xml?>\n\n\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m\n\n\xEF\xBF\xBD end\xEF\xBF\xBD\n"}});
}

// A case's part is made as it finishes, except a case with a large output,
// whose part is made when the document is written, a piece at a time:
// either way the parts keep the order the cases finished in.
TEST(JunitWriter, ACaseWithALargeOutputKeepsItsPlaceAndGoesOutInPieces) {
    // Three write steps, so the output cannot go out in a single step.
    const std::string large(3 * kOutputWriteStep, 'y');
    const auto failing = [](const char* name, const std::string& output) {
        return completion(test_case(name), TestOutcome::failed(), output);
    };
    // Plays the case in a run of its own and cuts the head and the trailer off, leaving just its
    // element. The head is measured with one failure in one test, so this works for failing cases
    // only.
    const auto part_alone = [](const TestCompletion& finished) {
        Script alone;
        alone.run(finished);
        const std::string text = play_junit(alone).text;
        const std::string head = std::string(kDeclaration) + suite_open(1, 1, 0);
        return text.substr(head.size(), text.size() - head.size() - kTrailer.size());
    };
    Script script;
    // The large case stands in the middle, so a part that was moved to the front or to the end
    // would change the document.
    script.run(failing("first", "x\n")).run(failing("large", large + "\n")).run(failing("last", "z\n"));
    const JunitRun run = play_junit(script);
    EXPECT_EQ(run.text, std::string(kDeclaration) + suite_open(3, 3, 0) + part_alone(failing("first", "x\n")) +
                            part_alone(failing("large", large + "\n")) + part_alone(failing("last", "z\n")) +
                            std::string(kTrailer));
}

TEST(JunitWriter, OnlyIgnoredCasesLeaveNoTestCases) {
    Script script;
    script.run(completion(ignored_case("one"), TestOutcome::ignored()))
        .run(completion(ignored_case("two", "why"), TestOutcome::ignored()));
    const JunitRun run = play_junit(script);
    // Both cases count as tests and as skipped, yet the suite has no elements. A run of ignored
    // cases alone still succeeds.
    EXPECT_EQ(run.text, std::string(kDeclaration) + suite_open(0, 2, 2) + std::string(kTrailer));
    EXPECT_EQ(run.success, std::optional<bool>(true));
    expect_well_formed(run.text);

    // A run without cases still yields a complete document, with all its counts at 0.
    const JunitRun empty = play_junit(Script{});
    EXPECT_EQ(empty.text, std::string(kDeclaration) + suite_open(0, 0, 0) + std::string(kTrailer));
}

// A unit name is split at its last double colon, so module::inner::works gives module::inner and
// works; a single colon does not split, and a name without a module gets the class crate.
// Integration and unknown cases keep their full name under a fixed class. Documentation names have
// the spaces around both halves trimmed.
TEST(JunitWriter, ClassAndCaseNamesByKind) {
    const struct {
        TestKind kind;
        std::string_view name;
        std::string_view class_name;
        std::string_view case_name;
    } cases[] = {
        {TestKind::Unit, "module::inner::works", "module::inner", "works"},
        {TestKind::Unit, "module::works", "module", "works"},
        {TestKind::Unit, "works", "crate", "works"},
        {TestKind::Unit, "a:b::c", "a:b", "c"},
        {TestKind::Integration, "module::works", "integration", "module::works"},
        {TestKind::Unknown, "module::works", "unknown", "module::works"},
        {TestKind::Documentation, "src/lib.rs - parse (line 12)", "src/lib.rs", "parse (line 12)"},
        {TestKind::Documentation, "  src/lib.rs  -  parse (line 12)  ", "src/lib.rs", "parse (line 12)"},
        // Split at the last " - ": a path may hold one, the item part never does.
        {TestKind::Documentation, "docs/a - b/lib.rs - parse (line 3)", "docs/a - b/lib.rs", "parse (line 3)"},
        // Without one the class is "doctest" and the case the whole (trimmed) name.
        {TestKind::Documentation, " src/lib.rs parse ", "doctest", "src/lib.rs parse"},
        {TestKind::Documentation, "a-b", "doctest", "a-b"},
    };
    for (const auto& c : cases) {
        const JunitNames names = junit_names(c.kind, c.name);
        EXPECT_EQ(names.class_name, c.class_name) << c.name;
        EXPECT_EQ(names.case_name, c.case_name) << c.name;
    }

    // The same rule seen through the writer, one case for each kind not played elsewhere in these
    // tests. Piece 1 is everything after the declaration; at() throws if it was never written,
    // where plain indexing would be undefined.
    Script script;
    script.run(completion(test_case("tests::unit_case", TestKind::Unit), TestOutcome::passed()))
        .run(completion(test_case("src/x.cpp - item (line 4)", TestKind::Documentation), TestOutcome::passed()))
        .run(completion(test_case("mystery", TestKind::Unknown), TestOutcome::passed()));
    EXPECT_EQ(play_junit(script).pieces.at(1),
              suite_open(0, 3, 0) +
                  "<testcase classname=\"tests\" name=\"unit_case\" time=\"0\"/>"
                  "<testcase classname=\"src/x.cpp\" name=\"item (line 4)\" time=\"0\"/>"
                  "<testcase classname=\"unknown\" name=\"mystery\" time=\"0\"/>" +
                  std::string(kTrailer));
}

TEST(JunitWriter, ListingWritesNothingAndWriteErrorsStopTheRun) {
    PieceOutput out;
    ReportOutputs outputs(out, nullptr);
    auto writer = make_junit_writer(outputs.out(), false);
    writer->list_start();
    writer->list_entry(test_case("a"), ListKind::Test);
    writer->list_finish(ListCounts{1, 0, 0});
    // Attempts are counted and not text, so even an empty write during a listing would be noticed.
    EXPECT_EQ(out.attempts(), 0u);

    // With 0 the declaration already fails; with 1 it goes out and the write after it fails.
    for (std::size_t fail_from : {0u, 1u}) {
        PieceOutput failing(fail_from);
        ReportOutputs failing_outputs(failing, nullptr);
        auto failing_writer = make_junit_writer(failing_outputs.out(), false);
        Script script;
        script.run(completion(test_case("a"), TestOutcome::failed(), "x"));
        const auto played = fakes::play(script, *failing_writer, failing_outputs);
        // An ASSERT, because the error may only be read from a status that holds one.
        ASSERT_FALSE(played.status.has_value());
        EXPECT_EQ(played.status.error().os_code, std::optional<int>(ENOSPC));
        // The failing write must be the last one tried: one attempt when the first fails, two when
        // the second does. A writer that carried on after an error would make more.
        EXPECT_EQ(failing.attempts(), fail_from + 1);
    }
}

}  // namespace
}  // namespace testrun
