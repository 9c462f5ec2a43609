/*
 * Plays scripted test runs through the JSON report writer and compares the text it produces with
 * the exact expected lines. A script is a list of case events; play_json feeds it to a fresh
 * writer over an in-memory output that keeps the separate writes as well as the joined text. Most
 * texts then go through expect_python_reads, so a line must match byte for byte and also be JSON
 * that a real parser accepts. The crash notice and the listing bypass the script and call the
 * writer directly. The last test makes writes fail instead of succeed.
 */
#include "report/writer_json.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "report_test_support.hpp"

namespace testrun {
namespace {

using fakes::completion;
using fakes::ignored_case;
using fakes::PieceOutput;
using fakes::Script;
using fakes::test_case;

// These descriptors are shared by several tests, so the tests take them as constants and build a
// local descriptor where they need other names, reasons or positions.
const TestDescriptor kAlpha = test_case("alpha");
const TestDescriptor kBeta = test_case("beta");
const TestDescriptor kGamma = test_case("gamma");
// The text begins and ends with a line feed, so escaping is checked at both edges of the captured
// output and not only inside it.
const std::string kPanic = "\nthread 'beta' (77) panicked at tests/sample.cpp:9:5:\nassertion failed: ready\n";

// Every line goes through a real JSON parser, which must read it back to the
// same values: `checks` is Python code run per parsed line `o`.
void expect_python_reads(const std::string& lines, const std::string& checks = "") {
    // In a directory of its own, removed at the end.
    std::string directory = testing::TempDir() + "writer_json_test_XXXXXX";
    // mkdtemp replaces the XXXXXX in the string itself, which is why it gets the writable data()
    // and why the file paths are put together only afterwards. A failed ASSERT leaves this helper
    // alone; the calling test goes on.
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
    const std::string path = directory + "/lines.json";
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // Python opens the file. Binary mode keeps the bytes as the writer made them.
    std::ofstream(path, std::ios::binary) << lines;
    // Splitting on the line feed leaves an empty piece after the last line, which [:-1] drops;
    // splitlines would also break at other separators such as U+2028. The caller's checks are
    // appended to the body of the loop, so they must be indented by four spaces and end their own
    // lines.
    const std::string script =
        "import json,sys\n"
        "for l in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
        "    o = json.loads(l)\n"
        "    assert json.dumps(o, ensure_ascii=False).startswith('{')\n" +
        checks;
    const std::string script_path = directory + "/checks.py";
    std::ofstream(script_path) << script;
    // A parse error or a failed assert makes Python exit with a nonzero status, so zero means that
    // every line was read and passed the checks.
    const int status = std::system(("python3 " + script_path + " " + path).c_str());
    // rmdir removes only an empty directory, so both files go first. The status is compared after
    // the clean-up, so a failing check leaves nothing behind either.
    std::remove(path.c_str());
    std::remove(script_path.c_str());
    rmdir(directory.c_str());
    EXPECT_EQ(status, 0) << lines;
}

// The pieces hold the output write by write, which the joined text can no longer show; a test
// needs them to see that a line is not spread over two writes.
struct JsonRun {
    std::string text;
    std::vector<std::string> pieces;
    std::optional<bool> success;
};

// The same show_output goes to the writer and to the playing of the script, so the two never
// disagree. The status is tested with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
JsonRun play_json(const Script& script, bool show_output = false) {
    PieceOutput out;
    ReportOutputs outputs(out, nullptr);
    auto writer = make_json_writer(outputs.out(), show_output);
    const auto played = fakes::play(script, *writer, outputs, show_output);
    EXPECT_TRUE(played.status.has_value());
    return {out.text(), out.pieces(), played.success};
}

// Without a run time a case's line has no exec_time at all, rather than a zero. What beta printed
// is left out too, since it passed and show_output is off. The suite's 0.126 is the same in the
// timed runs below, so it is not a sum of the case times.
TEST(JsonWriter, PassingRunWithoutTimes) {
    Script script;
    script.run(completion(kAlpha, TestOutcome::passed()))
        .run(completion(kBeta, TestOutcome::passed(), "printed but passed\n"))
        .run(completion(kGamma, TestOutcome::passed()));
    const JsonRun run = play_json(script);
    EXPECT_EQ(
        run.text,
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"alpha\" }\n"
        "{ \"type\": \"test\", \"name\": \"alpha\", \"event\": \"ok\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"beta\" }\n"
        "{ \"type\": \"test\", \"name\": \"beta\", \"event\": \"ok\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"gamma\" }\n"
        "{ \"type\": \"test\", \"name\": \"gamma\", \"event\": \"ok\" }\n"
        "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 3, \"failed\": 0, \"ignored\": 0, \"measured\": 0, "
        "\"filtered_out\": 0, \"exec_time\": 0.126 }\n");
    EXPECT_EQ(run.success, std::optional<bool>(true));
    expect_python_reads(run.text);
}

// One run with every outcome, a timeout notice, times and captured output;
// the same run with the output of passing cases shown.
TEST(JsonWriter, EveryOutcomeWithTimesAndOutput) {
    Script script;
    script.filtered_out = 2;
    // This is the largest 64-bit unsigned value. A writer that passed it through a double would
    // round it, so the expected line asks for all twenty digits.
    script.seed = 18446744073709551615ULL;
    const TestDescriptor quiet = ignored_case("quiet");
    const TestDescriptor explained = ignored_case("explained", "needs a \"network\"");
    // alpha and beta are both started before either finishes, so the lines must follow the order
    // of events and not be grouped by case. The later cases use run, which gives a start directly
    // followed by its finish. The durations are seconds and nanoseconds: {0, 137'000} is written
    // as 0.000137, {1, 500'000'000} as 1.5 and {2, 0} as plain 2.
    script.start(kAlpha)
        .start(kBeta)
        .timeout(kAlpha)
        .finish(completion(kAlpha, TestOutcome::passed(), "hello\n", Duration{2, 0}))
        .finish(completion(kBeta, TestOutcome::failed(), kPanic, Duration{0, 137'000}))
        .run(completion(kGamma,
                        TestOutcome::failed_with_message("test did not panic as expected at tests/sample.cpp:3:1"), "",
                        Duration{0, 250'000'000}))
        .run(completion(quiet, TestOutcome::ignored()))
        .run(completion(explained, TestOutcome::ignored()))
        .run(completion(test_case("slow"), TestOutcome::time_limit_exceeded(), "tick\n", Duration{1, 500'000'000}))
        .run(completion(test_case("slow_quiet"), TestOutcome::time_limit_exceeded(), "", Duration{3, 0}))
        .run(completion(test_case("lost"), TestOutcome::failed()));
    // Only alpha's line depends on the flag, because the output of a failed case is written either
    // way. A case over its time limit counts as failed and gets a reason: beta, gamma, slow,
    // slow_quiet and lost make the 5 failures, which with 1 passed and 2 ignored give the 8 of the
    // first line. The first literal is wrapped in std::string so that the plus signs join strings
    // and not pointers.
    const auto expected = [&](bool shown) {
        return std::string(
                   "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 8, \"shuffle_seed\": "
                   "18446744073709551615 }\n"
                   "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"alpha\" }\n"
                   "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"beta\" }\n"
                   "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"alpha\" }\n"
                   "{ \"type\": \"test\", \"name\": \"alpha\", \"event\": \"ok\", \"exec_time\": 2") +
               (shown ? ", \"stdout\": \"hello\\n\"" : "") +
               " }\n"
               "{ \"type\": \"test\", \"name\": \"beta\", \"event\": \"failed\", \"exec_time\": 0.000137, \"stdout\": "
               "\"\\nthread 'beta' (77) panicked at tests/sample.cpp:9:5:\\nassertion failed: ready\\n\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"gamma\" }\n"
               "{ \"type\": \"test\", \"name\": \"gamma\", \"event\": \"failed\", \"exec_time\": 0.25, \"message\": "
               "\"test did not panic as expected at tests/sample.cpp:3:1\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"quiet\" }\n"
               "{ \"type\": \"test\", \"name\": \"quiet\", \"event\": \"ignored\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"explained\" }\n"
               "{ \"type\": \"test\", \"name\": \"explained\", \"event\": \"ignored\", \"message\": "
               "\"needs a \\\"network\\\"\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"slow\" }\n"
               "{ \"type\": \"test\", \"name\": \"slow\", \"event\": \"failed\", \"exec_time\": 1.5, \"stdout\": "
               "\"tick\\n\", \"reason\": \"time limit exceeded\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"slow_quiet\" }\n"
               "{ \"type\": \"test\", \"name\": \"slow_quiet\", \"event\": \"failed\", \"exec_time\": 3, \"reason\": "
               "\"time limit exceeded\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"lost\" }\n"
               "{ \"type\": \"test\", \"name\": \"lost\", \"event\": \"failed\" }\n"
               "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 5, \"ignored\": 2, "
               "\"measured\": 0, \"filtered_out\": 2, \"exec_time\": 0.126 }\n";
    };
    for (const bool shown : {false, true}) {
        const JsonRun run = play_json(script, shown);
        EXPECT_EQ(run.text, expected(shown)) << "show_output " << shown;
        EXPECT_EQ(run.success, std::optional<bool>(false));
        // One write per line, each a whole line.
        for (const std::string& piece : run.pieces) {
            // The first line feed must be the last byte, so a write can neither hold two lines nor
            // stop in the middle of one.
            EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
        }
        expect_python_reads(run.text);
    }
}

TEST(JsonWriter, TextsAreEscapedAndOutputIsDecodedFirst) {
    const std::string name = "odd \"name\" with \\ and\ttab\x0B/caf\xC3\xA9";
    // The zero byte is added as a character, because a string built from a literal would end at
    // it. The stray FF and the cut-off E2 82 are one invalid sequence each, so two replacement
    // characters are expected.
    const std::string output = std::string("bytes \xFF\xE2\x82 end\x7F\x01\x1F\b\f\r\n") + '\0';
    Script script;
    script.run(completion(test_case(name), TestOutcome::failed(), output));
    const JsonRun run = play_json(script);
    const std::string escaped_name = "odd \\\"name\\\" with \\\\ and\\ttab\\u000b/caf\xC3\xA9";
    EXPECT_EQ(run.text,
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
                  escaped_name +
                  "\" }\n"
                  "{ \"type\": \"test\", \"name\": \"" +
                  escaped_name +
                  "\", \"event\": \"failed\", \"stdout\": \"bytes \xEF\xBF\xBD\xEF\xBF\xBD "
                  "end\\u007f\\u0001\\u001f\\b\\f\\r\\n\\u0000\" }\n"
                  "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, "
                  "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0.126 }\n");
    // The parser reads back exactly the name and the decoded output.
    expect_python_reads(run.text,
                        "    if o.get('event') == 'failed' and 'stdout' in o:\n"
                        "        assert o['name'] == 'odd \"name\" with \\\\ and\\ttab\\x0b/caf\\u00e9', o['name']\n"
                        "        assert o['stdout'] == 'bytes \\ufffd\\ufffd end\\x7f\\x01\\x1f\\b\\f\\r\\n\\x00', "
                        "o['stdout']\n");
}

TEST(JsonWriter, EveryByteSurvivesAParser) {
    std::string all;
    // Zero is left out here; the test before this one covers it. In this order no byte from 80 up
    // is followed by one that could continue it, so the 127 ASCII bytes stay and the other 128
    // each become a three-byte replacement character: 511 bytes after decoding.
    for (int byte = 1; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    Script script;
    script.run(completion(test_case("all_bytes"), TestOutcome::failed(), all));
    const JsonRun run = play_json(script);
    const std::string decoded = utf8_lossy(all);
    std::string expected_hex;
    for (const char c : decoded) {
        // Room for two digits and the terminating zero. The cast matters where char is signed: a
        // negative value would be widened and print as more than two digits.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        expected_hex += hex;
    }
    // Comparing hex digits keeps quotes, backslashes and control characters out of the generated
    // Python source, which would otherwise need an escaping of its own.
    expect_python_reads(run.text, "    if 'stdout' in o:\n        assert o['stdout'].encode('utf-8').hex() == '" +
                                      expected_hex + "'\n");
}

TEST(JsonWriter, ACrashInTheStreamIsOneWholeLineWhateverTheName) {
    PieceOutput out;
    ReportOutputs outputs(out, nullptr);
    auto writer = make_json_writer(outputs.out(), false);
    const crash::CrashNotice notice = writer->crash_notice();
    ASSERT_NE(notice.render, nullptr);
    // Nothing may follow it on standard output: the line ends the stream.
    EXPECT_TRUE(notice.ends_stdout);
    // The notice is rendered into a buffer the caller owns, and the returned length says how much
    // of it counts. The array is not initialised, so the text is always taken with that length.
    char line[4096];
    EXPECT_EQ(std::string_view(line, notice.render("a \"b\"", "SIGSEGV", std::span<char>(line))),
              "{ \"type\": \"test\", \"name\": \"a \\\"b\\\"\", \"event\": \"crashed\", \"signal\": \"SIGSEGV\" }\n");
    // A name longer than the room is cut; the line still parses.
    const std::string long_name(10000, '"');
    const std::string cut(line, notice.render(long_name, "SIGABRT", std::span<char>(line)));
    EXPECT_LE(cut.size(), sizeof line);
    expect_python_reads(cut, "    assert o['event'] == 'crashed' and o['signal'] == 'SIGABRT'\n");
}

TEST(JsonWriter, Listing) {
    PieceOutput out;
    ReportOutputs outputs(out, nullptr);
    auto writer = make_json_writer(outputs.out(), false);
    TestDescriptor first = test_case("dashboard_first");
    // The backslashes check that paths are escaped like other texts. The second descriptor keeps
    // the path its helper gave it.
    first.source_path = "crates\\app\\tests\\dashboard_refresh_tests.cpp";
    first.start_line = 46;
    first.start_col = 5;
    first.end_line = 46;
    first.end_col = 63;
    TestDescriptor second = ignored_case("slow_one", "takes \"ages\"");
    second.start_line = 7;
    second.start_col = 1;
    second.end_line = 9;
    second.end_col = 2;
    writer->list_start();
    writer->list_entry(first, ListKind::Test);
    writer->list_entry(second, ListKind::Benchmark);
    // The counts are tests, benchmarks and ignored. The total is 1 + 1 = 2: the ignored entry is
    // already counted as a benchmark and is not added again.
    writer->list_finish(ListCounts{1, 1, 1});
    ASSERT_TRUE(outputs.result().has_value());
    const std::string expected =
        "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
        "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"dashboard_first\", \"ignore\": false, "
        "\"ignore_message\": \"\", \"source_path\": \"crates\\\\app\\\\tests\\\\dashboard_refresh_tests.cpp\", "
        "\"start_line\": 46, \"start_col\": 5, \"end_line\": 46, \"end_col\": 63 }\n"
        "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"slow_one\", \"ignore\": true, "
        "\"ignore_message\": \"takes \\\"ages\\\"\", \"source_path\": \"tests/sample.cpp\", \"start_line\": 7, "
        "\"start_col\": 1, \"end_line\": 9, \"end_col\": 2 }\n"
        "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 1, \"total\": 2, \"ignored\": "
        "1 }\n";
    EXPECT_EQ(out.text(), expected);
    // One write for each line: the opening, the two entries and the closing.
    EXPECT_EQ(out.pieces().size(), 4u);
    expect_python_reads(out.text());
}

TEST(JsonWriter, AWriteErrorStopsTheRun) {
    Script script;
    script.run(completion(kAlpha, TestOutcome::passed()))
        .run(completion(kBeta, TestOutcome::failed(), kPanic))
        .run(completion(kGamma, TestOutcome::ignored()));
    // The helper takes a factory and not a finished writer, so it can build writers on outputs of
    // its own that fail. The script mixes a pass, a failure with output and an ignored case, so
    // that different kinds of line are among the writes.
    fakes::expect_every_write_error_stops_the_run([](StickyOutput& out) { return make_json_writer(out, false); },
                                                  script, false);
}

}  // namespace
}  // namespace testrun
