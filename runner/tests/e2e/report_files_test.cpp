// Report files for CI: TESTRUN_OUTPUT writes the JUnit document or the JSON
// stream of a run to a file, without the experimental switch, while the
// console shows its usual report; the file is whole and parses however the
// run goes (a case that prints past the capture, crashes, or an interrupted
// run), or is not there at all. And the test protocol of Bazel, each variable
// set as Bazel sets it. Python's xml.etree and json read the files: a parser
// that is not ours.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "normalize.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

using terminfo_support::TempDir;

const std::string kSource = "runner/tests/fixtures/fixture_reports.cpp";
const std::string kNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

testsupport::ProgramRun reports_run(const std::vector<std::string>& cases, std::map<std::string, std::string> env,
                                    std::vector<std::string> more = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_reports");
    run.args = {"--exact"};
    run.args.insert(run.args.end(), cases.begin(), cases.end());
    run.args.insert(run.args.end(), {"--test-threads", "1"});
    run.args.insert(run.args.end(), more.begin(), more.end());
    run.env = std::move(env);
    run.timeout_seconds = 120;
    return run;
}

testsupport::ProgramResult run_reports(const std::vector<std::string>& cases, std::map<std::string, std::string> env,
                                       std::vector<std::string> more = {}) {
    return testsupport::run_program(reports_run(cases, std::move(env), std::move(more)));
}

// What Python reads in a report file: the suite's counts and one line per
// case with its verdict, its failure message and its output as JSON text;
// or the parser's complaint.
const char* const kReader = R"(
import json, sys, xml.etree.ElementTree as tree
kind, path = sys.argv[1], sys.argv[2]
try:
    if kind == "junit":
        suites = tree.parse(path).getroot()
        suite = suites.find("testsuite")
        print("tests", suite.get("tests"), "failures", suite.get("failures"), "skipped", suite.get("skipped"))
        for case in suite.iter("testcase"):
            failure = case.find("failure")
            out = case.find("system-out")
            print(case.get("name"), "ok" if failure is None else "failed", "" if failure is None else
                  json.dumps(failure.get("message")), "" if out is None else json.dumps(out.text or ""))
    else:
        for line in open(path, encoding="utf-8"):
            event = json.loads(line)
            if event["type"] == "suite":
                print(event["event"], *(event.get(k) for k in ("test_count", "passed", "failed", "ignored")))
            elif event["event"] != "started":
                print(event["name"], event["event"], json.dumps(event.get("message")), json.dumps(event.get("stdout")))
except Exception as error:
    print("unreadable:", type(error).__name__, error)
)";

std::string read_by_python(const std::string& kind, const std::string& path) {
    testsupport::ProgramRun run;
    run.program = "/usr/bin/env";
    run.args = {"python3", "-c", kReader, kind, path};
    const auto result = testsupport::run_program(run);
    return testsupport::normalized(result.out + result.err);
}

std::string position_of(const std::string& needle) {
    return testsupport::position_in_source(needle, kSource).value_or("?");
}

// The captured output of b_fails_with_awkward_output as the two formats
// carry it, as JSON text: XML cannot hold the control character or the
// invalid byte, and JSON escapes the one and replaces the other.
std::string awkward_output(const std::string& kind) {
    const std::string control = kind == "junit" ? "\\ufffd" : "\\u0001";
    return "\"]]> <tag attr=\\\"x\\\"> & \\\"quoted\\\" " + control +
           " \\ufffd\\n\\nthread 'b_fails_with_awkward_output' (<TID>) panicked at " + kSource + ":" +
           position_of("CHECK_EQ(std::string") +
           ":\\nassertion `left == right` failed\\n  left: \\\"left <&>\\\"\\n right: \\\"right\\\"\\n" +
           "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\\n\"";
}

const std::vector<std::string> kCases = {"a_passes", "b_fails_with_awkward_output", "c_starts_a_program_that_prints"};

std::string expected_reading(const std::string& kind) {
    if (kind == "junit") {
        return "tests 3 failures 1 skipped 0\na_passes ok  \nb_fails_with_awkward_output failed null " +
               awkward_output(kind) + "\nc_starts_a_program_that_prints ok  \n";
    }
    return "started 3 None None None\na_passes ok null null\nb_fails_with_awkward_output failed null " +
           awkward_output(kind) + "\nc_starts_a_program_that_prints ok null null\nfailed None 2 1 0\n";
}

// A program a case starts prints past the capture. In one process that goes
// to the console, where the report is then no longer one document; its file
// still is. A supervised run reads its worker's standard output, and the
// line goes into the (passed, so unshown) case's block instead.
const std::string kPrintedPastTheCapture = "not a report line\n";

// Where a program a case starts prints is up to the timing of two processes.
std::string without_printed_line(std::string console) {
    if (const std::size_t at = console.find(kPrintedPastTheCapture); at != std::string::npos) {
        console.erase(at, kPrintedPastTheCapture.size());
    }
    return console;
}

std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each format is the document the console would show in that format, byte
// for byte; both at once, beside the usual pretty report, need no switch.
TEST(ReportFiles, EachFormatHoldsTheConsolesDocumentWithoutWhatCasesPrintPastTheCapture) {
    for (const std::string kind : {"junit", "json"}) {
        TempDir dir;
        const auto result =
            run_reports(kCases, {{"TESTRUN_OUTPUT", kind + ":" + (dir / "report")}, {"TESTRUN_EXPERIMENTAL", "1"}},
                        {"-Z", "unstable-options", "--format", kind});
        const std::string file = testsupport::read_file(dir / "report");
        if (testsupport::programs_run_in_one_process()) {
            ASSERT_NE(result.out.find(kPrintedPastTheCapture), std::string::npos) << result.out;
            EXPECT_EQ(file, without_printed_line(result.out)) << kind;
        } else {
            EXPECT_EQ(file, result.out) << kind;
        }
        EXPECT_EQ(read_by_python(kind, dir / "report"), expected_reading(kind));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"report"});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 101);
    }
    TempDir dir;
    const auto plain = run_reports(kCases, {});
    const auto both =
        run_reports(kCases, {{"TESTRUN_OUTPUT", "junit:" + (dir / "report.xml") + ",json:" + (dir / "report.json")}});
    EXPECT_EQ(testsupport::normalized(without_printed_line(both.out)),
              testsupport::normalized(without_printed_line(plain.out)));
    EXPECT_EQ(both.err, "");
    EXPECT_EQ(both.exit_status, 101);
    EXPECT_EQ(read_by_python("junit", dir / "report.xml"), expected_reading("junit"));
    EXPECT_EQ(read_by_python("json", dir / "report.json"), expected_reading("json"));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"report.json", "report.xml"}));
}

// The supervisor writes the files: a case that kills its worker is one
// failed case in them, with its output and the note.
TEST(Isolation, AReportFileIsWholeWhenACaseCrashes) {
    TempDir dir;
    const auto result = run_reports({"a_passes", "c_starts_a_program_that_prints", "d_aborts"},
                                    {{"TESTRUN_OUTPUT", "junit:" + (dir / "r.xml") + ",json:" + (dir / "r.json")},
                                     {"TESTRUN_CRASH_ISOLATION", "1"}});
    const std::string output =
        "\"before abort\\nnote: the process ended by signal 6 (SIGABRT) while this case ran\\n\"";
    EXPECT_EQ(
        read_by_python("junit", dir / "r.xml"),
        "tests 3 failures 1 skipped 0\na_passes ok  \nc_starts_a_program_that_prints ok  \nd_aborts failed null " +
            output + "\n");
    EXPECT_EQ(read_by_python("json", dir / "r.json"),
              "started 3 None None None\na_passes ok null null\nc_starts_a_program_that_prints ok null null\nd_aborts "
              "failed null " +
                  output + "\nfailed None 2 1 0\n");
    EXPECT_EQ(result.exit_status, 101);
}

// Interrupted, the run still finishes its report, and the file has every
// case that finished and the one cut short.
TEST(ReportFiles, AreWholeWhenTheRunIsInterrupted) {
    for (const std::string kind : {"junit", "json"}) {
        TempDir dir;
        testsupport::ProgramRun run =
            reports_run({"a_passes", "b_fails_with_awkward_output", "e_hangs_until_interrupted"},
                        {{"TESTRUN_OUTPUT", kind + ":" + (dir / "report")}, {"TESTRUN_EXPERIMENTAL", "1"}},
                        {"-Z", "unstable-options", "--format", kind});
        run.signal_when = testsupport::SignalWhen{
            SIGTERM, [](const std::string&, const std::string& side) { return side == "hanging\n"; }};
        const auto result = testsupport::run_program(run);
        ASSERT_TRUE(result.signal_sent) << result.out;
        EXPECT_EQ(testsupport::read_file(dir / "report"), result.out);
        const std::string hung = "\"waiting to be interrupted\\n\"";
        EXPECT_EQ(read_by_python(kind, dir / "report"),
                  kind == "junit"
                      ? "tests 3 failures 2 skipped 0\na_passes ok  \nb_fails_with_awkward_output failed null " +
                            awkward_output(kind) + "\ne_hangs_until_interrupted failed \"interrupted by SIGTERM\" " +
                            hung + "\n"
                      : "started 3 None None None\na_passes ok null null\nb_fails_with_awkward_output "
                        "failed null " +
                            awkward_output(kind) + "\ne_hangs_until_interrupted failed \"interrupted by SIGTERM\" " +
                            hung + "\nfailed None 1 2 0\n");
        EXPECT_EQ(result.err, "error: the run was interrupted by SIGTERM\n");
        EXPECT_EQ(result.signal, SIGTERM);
    }
}

// Whether the file system of `dir` has files without a name.
bool has_unnamed_files(const TempDir& dir) {
    const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A run that dies before its report is done (a crash in one process) leaves
// no file at the path: neither a part of one nor an earlier run's. Where the
// file system has files without a name, it leaves no temporary one either.
TEST(ReportFiles, ARunThatDiesBeforeItsReportEndsLeavesNoFile) {
    TempDir dir;
    terminfo_support::write_file(dir / "r.xml", "an earlier run's report");
    const auto result = run_reports({"a_passes", "d_aborts"},
                                    {{"TESTRUN_OUTPUT", "junit:" + (dir / "r.xml")}, {"TESTRUN_CRASH_ISOLATION", "0"}});
    EXPECT_EQ(result.signal, SIGABRT) << result.out;
    const std::vector<std::string> left = names_in(dir);
    if (has_unnamed_files(dir)) {
        EXPECT_EQ(left, std::vector<std::string>{});
    } else {
        EXPECT_EQ(left.size(), 1u);
        for (const auto& name : left) EXPECT_TRUE(name.starts_with(".r.xml.")) << name;
    }
}

TEST(ReportFiles, BadSettingsAndUnwritablePathsStopTheRunWithAnErrorLine) {
    TempDir dir;
    const std::string should = "`, should be junit:PATH or json:PATH, several separated by commas\n";
    const std::string a = dir / "a";
    const struct {
        std::map<std::string, std::string> env;
        std::string err;
    } rows[] = {
        {{{"TESTRUN_OUTPUT", "junit"}}, "error: TESTRUN_OUTPUT is `junit" + should},
        {{{"TESTRUN_OUTPUT", "xml:" + a}}, "error: TESTRUN_OUTPUT is `xml:" + a + should},
        {{{"TESTRUN_OUTPUT", "junit:"}}, "error: TESTRUN_OUTPUT is `junit:" + should},
        {{{"TESTRUN_OUTPUT", "junit:" + a + ","}}, "error: TESTRUN_OUTPUT is `junit:" + a + "," + should},
        {{{"TESTRUN_OUTPUT", "junit:" + a + ",json:" + a}},
         "error: the report file " + a + " is asked for as junit and as json\n"},
        {{{"TESTRUN_OUTPUT", "json:" + a}, {"XML_OUTPUT_FILE", a}},
         "error: the report file " + a + " is asked for as json and as junit\n"},
        {{{"TESTRUN_OUTPUT", "junit:" + dir.path() + "/missing/r.xml"}},
         "error: cannot create the report file " + dir.path() +
             "/missing/r.xml: No such file or directory (os error 2, kind NotFound)\n"},
    };
    for (const auto& row : rows) {
        const auto result = run_reports({"a_passes"}, row.env);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exit_status, 101);
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

// A listing (as testrun_discover_tests makes one at every build) never
// touches a report file.
TEST(ReportFiles, AListingWritesNone) {
    TempDir dir;
    terminfo_support::write_file(dir / "r.xml", "the last run's report");
    testsupport::ProgramRun run = reports_run({"a_passes"}, {{"TESTRUN_OUTPUT", "junit:" + (dir / "r.xml")}});
    run.args.push_back("--list");
    const auto result = testsupport::run_program(run);
    EXPECT_EQ(result.out, "a_passes: test\n\n1 test, 0 benchmarks\n");
    EXPECT_EQ(testsupport::read_file(dir / "r.xml"), "the last run's report");
}

// A directory laid out as Bazel lays out a test's, and the variables its
// test runner sets, all of them.
struct BazelTest {
    TempDir dir;
    std::map<std::string, std::string> env;

    BazelTest(std::size_t shard_index, const std::string& filter) {
        for (const char* sub : {"runfiles/_main", "tmp", "outputs/undeclared"}) {
            std::filesystem::create_directories(dir / sub);
        }
        env = {
            {"TEST_SRCDIR", dir / "runfiles"},
            {"RUNFILES_DIR", dir / "runfiles"},
            {"TEST_WORKSPACE", "_main"},
            {"TEST_TARGET", "//reports:reports_test"},
            {"TEST_BINARY", "reports/reports_test"},
            {"TEST_SIZE", "medium"},
            {"TEST_TIMEOUT", "300"},
            {"TEST_TMPDIR", dir / "tmp"},
            {"HOME", dir / "tmp"},
            {"TZ", "UTC"},
            {"XML_OUTPUT_FILE", dir / "outputs/test.xml"},
            {"TEST_UNDECLARED_OUTPUTS_DIR", dir / "outputs/undeclared"},
            {"TEST_PREMATURE_EXIT_FILE", dir / "test.exited_prematurely"},
            {"TEST_WARNINGS_OUTPUT_FILE", dir / "test.warnings"},
            {"TEST_INFRASTRUCTURE_FAILURE_FILE", dir / "test.infrastructure_failure"},
            {"TEST_UNUSED_RUNFILES_LOG_FILE", dir / "test.unused_runfiles_log"},
            {"TEST_LOGSPLITTER_OUTPUT_FILE", dir / "test.raw_splitlogs/test.splitlogs"},
            {"TEST_TOTAL_SHARDS", "2"},
            {"TEST_SHARD_INDEX", std::to_string(shard_index)},
            {"TEST_SHARD_STATUS_FILE", dir / "test.shard"},
            {"TESTBRIDGE_TEST_ONLY", filter},
        };
    }

    testsupport::ProgramRun run() const {
        testsupport::ProgramRun run;
        run.program = testsupport::fixture_program("fixture_reports");
        run.env = env;
        run.working_directory = dir / "runfiles/_main";
        run.timeout_seconds = 120;
        return run;
    }
};

std::string junit_document(const std::string& counts, const std::vector<std::string>& passed) {
    std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
        "package=\"test\" id=\"0\" errors=\"0\" " +
        counts + " >";
    for (const auto& name : passed) document += "<testcase classname=\"crate\" name=\"" + name + "\" time=\"0\"/>";
    return document + "<system-out/><system-err/></testsuite></testsuites>\n";
}

// Bazel's --test_filter=_p selects a_passes, c_starts_a_program_that_prints
// and f_prints_five_megabytes; two shards split them. Each writes its JUnit
// file, says it shards, and ends normally; f's output beyond what a case
// keeps in memory goes to TEST_TMPDIR and leaves nothing there.
TEST(Bazel, EachShardWritesItsJunitFileAndEndsNormally) {
    const std::vector<std::string> expected[] = {{"a_passes", "f_prints_five_megabytes"},
                                                 {"c_starts_a_program_that_prints"}};
    for (std::size_t index = 0; index < 2; ++index) {
        BazelTest bazel(index, "_p");
        const auto result = testsupport::run_program(bazel.run());
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        const std::string count = std::to_string(expected[index].size());
        EXPECT_EQ(testsupport::read_file(bazel.dir / "outputs/test.xml"),
                  junit_document("failures=\"0\" tests=\"" + count + "\" skipped=\"0\"", expected[index]));
        EXPECT_NE(result.out.find("test result: ok. " + count + " passed; 0 failed; 0 ignored; 0 measured; " +
                                  std::to_string(6 - expected[index].size()) + " filtered out;"),
                  std::string::npos)
            << result.out;
        EXPECT_TRUE(std::filesystem::exists(bazel.dir / "test.shard"));
        EXPECT_FALSE(std::filesystem::exists(bazel.dir / "test.exited_prematurely"));
        EXPECT_TRUE(std::filesystem::is_empty(bazel.dir / "tmp"));
        EXPECT_TRUE(std::filesystem::is_empty(bazel.dir / "outputs/undeclared"));
        EXPECT_EQ(read_by_python("junit", bazel.dir / "outputs/test.xml").substr(0, 8), "tests " + count + " ");
    }
}

// A run that does not get to its normal end leaves the premature exit file,
// so that Bazel fails the test even if its status said otherwise; the
// report of what finished is still written.
TEST(Bazel, ARunCutShortLeavesThePrematureExitFile) {
    BazelTest bazel(0, "");
    bazel.env.erase("TEST_TOTAL_SHARDS");
    bazel.env.erase("TEST_SHARD_INDEX");
    testsupport::ProgramRun run = bazel.run();
    run.args = {"--exact", "a_passes", "e_hangs_until_interrupted"};
    // Once the passing case is reported: until then it runs beside the
    // hanging one and would be interrupted too.
    run.signal_when = testsupport::SignalWhen{SIGTERM, [](const std::string& out, const std::string& side) {
                                                  return side == "hanging\n" &&
                                                         out.find("test a_passes ... ok\n") != std::string::npos;
                                              }};
    const auto result = testsupport::run_program(run);
    ASSERT_TRUE(result.signal_sent) << result.out;
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_TRUE(std::filesystem::exists(bazel.dir / "test.exited_prematurely"));
    EXPECT_EQ(read_by_python("junit", bazel.dir / "outputs/test.xml"),
              "tests 2 failures 1 skipped 0\na_passes ok  \ne_hangs_until_interrupted failed \"interrupted by "
              "SIGTERM\" \"waiting to be interrupted\\n\"\n");
}

// TEST_TMPDIR comes before TMPDIR: where it cannot be written, output beyond
// what a case keeps in memory is lost (and the case says so), whatever
// TMPDIR says.
TEST(Bazel, OutputBeyondMemoryGoesToTestTmpdir) {
    TempDir dir;
    const std::string missing = dir / "missing";
    const auto kept = run_reports({"f_prints_five_megabytes"}, {{"TEST_TMPDIR", dir.path()}, {"TMPDIR", missing}});
    EXPECT_EQ(kept.exit_status, 0);
    EXPECT_EQ(kept.out.find("could not be kept"), std::string::npos);
    const auto lost = run_reports({"f_prints_five_megabytes"}, {{"TEST_TMPDIR", missing}, {"TMPDIR", dir.path()}});
    EXPECT_EQ(lost.exit_status, 101);
    EXPECT_NE(lost.out.find("note: captured output could not be kept: no temporary file could be created for it in " +
                            missing + ": No such file or directory"),
              std::string::npos);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

// TESTBRIDGE_TEST_ONLY filters as a free argument does; a filter on the
// command line wins.
TEST(Bazel, TheTestBridgeFilterSelectsUnlessTheCommandLineFilters) {
    const struct {
        std::vector<std::string> args;
        std::string listed;
    } rows[] = {
        {{}, "b_fails_with_awkward_output: test\n\n1 test, 0 benchmarks\n"},
        {{"a_pa"}, "a_passes: test\n\n1 test, 0 benchmarks\n"},
    };
    for (const auto& row : rows) {
        testsupport::ProgramRun run;
        run.program = testsupport::fixture_program("fixture_reports");
        run.args = row.args;
        run.args.push_back("--list");
        run.env = {{"TESTBRIDGE_TEST_ONLY", "awkward"}};
        const auto result = testsupport::run_program(run);
        EXPECT_EQ(result.out, row.listed);
        EXPECT_EQ(result.exit_status, 0);
    }
}

}  // namespace
