// A GoogleTest program whose cases share a fixed path, run in parallel: the
// case that fails only beside another runs again alone, passes there, and is
// reported failed with a note that says so; the case that fails alone too is
// reported once, as it first failed. Byte for byte in every format; the
// .in_process variants run the same under the run loop in one process.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

using Env = std::map<std::string, std::string>;

const std::string kFixtureSource = "runner/tests/gtest/fixture_gtest_run_alone.cpp";
const std::string kNote = "note: passed when run again alone: it shares state with the cases that ran beside it";

// Each run gets a place of its own for the cases' shared file.
testsupport::ProgramResult run_alone_fixture(std::vector<std::string> args, Env env = {}) {
    const terminfo_support::TempDir place;
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_gtest_run_alone");
    run.args = std::move(args);
    run.env = std::move(env);
    run.env["RUN_ALONE_DIR"] = place.path();
    return testsupport::run_program(run);
}

// Thread ids and times vary from run to run.
std::string masked(const std::string& text) {
    static const std::regex thread_id("(thread '[^']+') \\([0-9]+\\)");
    static const std::regex finished_in("finished in [0-9]+\\.[0-9]{2}s");
    static const std::regex exec_time("\"exec_time\": [0-9]+(\\.[0-9]+)?(e-?[0-9]+)?");
    std::string result = std::regex_replace(text, thread_id, "$1 (<TID>)");
    result = std::regex_replace(result, finished_in, "finished in <T>s");
    return std::regex_replace(result, exec_time, "\"exec_time\": <T>");
}

std::string at(const std::string& needle) {
    return kFixtureSource + ":" + testsupport::position_in_source(needle, kFixtureSource).value_or("?");
}

// What each failure wrote, as its captured output: the finder's first run,
// with the note of its run alone.
std::string finder_output() {
    return "set up the suite\n\nthread 'SharedFile::FindsItFree' (<TID>) panicked at " + at("FAIL() <<") +
           ":\nfailed\nanother case holds the file\n"
           "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n" +
           kNote + "\n";
}
std::string own_output() {
    return "about to fail\n\nthread 'Own::FailsEvenAlone' (<TID>) panicked at " + at("EXPECT_EQ(1 + 1, 3)") +
           ":\nassertion `left == right` failed\n  left: 2\n right: 3\n";
}

// As a JSON string's content, for text whose only character to escape is
// the line break.
std::string json_text(const std::string& bytes) {
    std::string text;
    for (char c : bytes) text += c == '\n' ? std::string("\\n") : std::string(1, c);
    return text;
}

const std::string kFailuresSection = "\nfailures:\n\n---- SharedFile::FindsItFree stdout ----\n" + finder_output() +
                                     "\n---- Own::FailsEvenAlone stdout ----\n" + own_output() +
                                     "\n\nfailures:\n    Own::FailsEvenAlone\n    SharedFile::FindsItFree\n\n"
                                     "test result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
                                     "finished in <T>s\n\n";

struct Format {
    std::string name;
    std::vector<std::string> args;
    std::string expected;
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

class RunAgainAlone : public testing::TestWithParam<Format> {};

// The failures wait for the runs alone, which go in run order: the report's
// order is fixed, whichever case failed first.
TEST_P(RunAgainAlone, ReportsTheFailureThatPassesAloneWithTheNote) {
    std::vector<std::string> args = {"--test-threads", "4"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto result = run_alone_fixture(args, {{"TESTRUN_EXPERIMENTAL", "1"}});
    EXPECT_EQ(masked(result.out), GetParam().expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 101);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RunAgainAlone,
    testing::Values(
        Format{"Pretty",
               {},
               "\nrunning 3 tests\ntest Holder::HoldsTheFile ... ok\ntest SharedFile::FindsItFree ... FAILED\n"
               "test Own::FailsEvenAlone ... FAILED\n" +
                   kFailuresSection},
        Format{"Terse",
               {"-q"},
               "\nrunning 3 tests\n. 1/3\nSharedFile::FindsItFree --- FAILED\nOwn::FailsEvenAlone --- FAILED\n" +
                   kFailuresSection},
        Format{"Json",
               {"-Zunstable-options", "--format", "json"},
               "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"Holder::HoldsTheFile\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"SharedFile::FindsItFree\" }\n"
               "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"Own::FailsEvenAlone\" }\n"
               "{ \"type\": \"test\", \"name\": \"Holder::HoldsTheFile\", \"event\": \"ok\" }\n"
               "{ \"type\": \"test\", \"name\": \"SharedFile::FindsItFree\", \"event\": \"failed\", \"stdout\": \"" +
                   json_text(finder_output()) +
                   "\" }\n"
                   "{ \"type\": \"test\", \"name\": \"Own::FailsEvenAlone\", \"event\": \"failed\", \"stdout\": \"" +
                   json_text(own_output()) +
                   "\" }\n"
                   "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 2, \"ignored\": 0, "
                   "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": <T> }\n"}),
    [](const testing::TestParamInfo<Format>& info) { return info.param.name; });

// JUnit shows the note where it shows the rest of the case's output.
TEST(RunAgainAloneJunit, ShowsTheNoteInTheCasesOutput) {
    const auto result = run_alone_fixture({"--test-threads", "4", "-Zunstable-options", "--format", "junit"},
                                          {{"TESTRUN_EXPERIMENTAL", "1"}});
    EXPECT_NE(result.out.find("<testcase classname=\"SharedFile\" name=\"FindsItFree\" time=\"0\"><failure "
                              "type=\"assert\"/><system-out><![CDATA[set up the suite]]>"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("<![CDATA[" + kNote +
                              "]]>&#xA;<![CDATA[]]></system-out></testcase><testcase "
                              "classname=\"Own\" name=\"FailsEvenAlone\""),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(kNote, result.out.find("name=\"FailsEvenAlone\"")), std::string::npos) << result.out;
    EXPECT_EQ(result.exit_status, 101);
}

// Where the run does not go on past a failure, or the setting says so,
// nothing runs again: the failures are reported as they come, without the
// note. (Which of the two fails first is not fixed: fail-fast may stop at
// either.)
TEST(RunAgainAloneOff, LeavesTheFailuresAsTheyCame) {
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string reported;
    };
    const std::vector<Case> cases = {
        {{"--test-threads", "4"}, {{"TESTRUN_RUN_AGAIN_ALONE", "0"}}, "1 passed; 2 failed;"},
        {{"--test-threads", "4", "-Zunstable-options", "--fail-fast"},
         {{"TESTRUN_EXPERIMENTAL", "1"}},
         " ... FAILED\n"},
    };
    for (const Case& each : cases) {
        const auto result = run_alone_fixture(each.args, each.env);
        const std::string named = testing::PrintToString(each.args);
        EXPECT_EQ(result.out.find("passed when run again alone"), std::string::npos) << named << "\n" << result.out;
        EXPECT_NE(result.out.find(each.reported), std::string::npos) << named << "\n" << result.out;
        EXPECT_EQ(result.exit_status, 101) << named;
    }
}

}  // namespace
