// The layer's checks fixture run as a user runs it: every family of
// GoogleTest's assertions failing in its non-fatal and its fatal form, traces,
// skips, fixtures whose parts fail and parameterised cases, compared byte for
// byte. Each failure's position is read from the fixture's source.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "expected_run.hpp"
#include "peer_runs.hpp"
#include "std_regex.hpp"
#include "normalize.hpp"
#include "run_program.hpp"
#include "source_position.hpp"
#include "terminfo_support.hpp"

namespace {

using testsupport::normalized;

// The path serves twice: position_in() looks the needles up in this file, and the runner prints
// the same path in its panic lines. A needle therefore has to be spelled exactly as the fixture's
// source spells it, quotes and spaces included, and an edit of an asserted line there needs the
// same edit here.
const std::string kSource = "runner/tests/gtest/fixture_gtest_checks.cpp";
// Stands once in the expected run, after the first failure of Truth::GoingOn, because the process
// prints it only with its first failure. A failing case put before Truth in the table would have
// to take it over.
const std::string kNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

std::string at(const std::string& needle) { return testsupport::position_in(kSource, needle); }

// Builds one failure block: an empty line, the panic line, the message, a newline. The message is
// passed without a newline at its end, since one is added here. The thread's id is written as
// normalized() leaves it, as the real one differs between runs. The thread carries the case's
// name, so each row passes its own name again.
std::string report(const std::string& thread, const std::string& needle, const std::string& message) {
    return "\nthread '" + thread + "' (<TID>) panicked at " + kSource + ":" + at(needle) + ":\n" + message + "\n";
}

// The head of a trace's note: "info: <file>:<line>: ".
std::string trace(const std::string& needle) {
    // A trace names only the line, so the rest of the position is dropped: 12:5 would give 12.
    const std::string position = at(needle);
    return "info: " + kSource + ":" + position.substr(0, position.find(':')) + ": ";
}

// Each call starts the fixture anew, so the first failure of the process is counted afresh each
// time. The setting goes with each of these runs, so a caller can pass -Zunstable-options with
// --format without adding anything to the environment.
testsupport::ProgramResult run(std::vector<std::string> args) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_gtest_checks");
    run.args = std::move(args);
    run.env = {{"TESTRUN_EXPERIMENTAL", "1"}};
    return testsupport::run_program(run);
}

using Outcome = testsupport::ExpectedCase;

// Every case, in the order of a run (GoogleTest's: the order of the
// declarations); the first failure of the process carries the backtrace
// note.
std::vector<Outcome> outcomes() {
    // Shared head of the equality failures; a row appends the two values and then, on a line of
    // its own, the text streamed into the assertion. EXPECT_EQ(answer, 42) with answer at 41 gives
    // this head, left: 41, right: 42 and then "the answer".
    const std::string eq = "assertion `left == right` failed\n";
    // What the fixture classes print before a body begins. The row of ThrowingConstructor::Body
    // has neither line and no tear-down lines either: C++ runs no destructor for an object whose
    // constructor threw.
    const std::string journal = "reached the constructor\nreached SetUp\n";
    // A GoingOn row holds a report for each failed check and ends with "reached the end", which
    // proves that the non-fatal form let the body continue; a Stops row ends with the fatal
    // check's report. Comparisons::GoingOn has six reports and the closing line,
    // Comparisons::Stops one report and no such line. In NoFatalFailure the helper's own report
    // comes first and the check around the call adds a second. A failed SetUp still leads to
    // TearDown and the destructor, but nothing from the body appears.
    return {
        {"Passing::EveryFamily", "ok", ""},
        {"Truth::GoingOn", "FAILED",
         report("Truth::GoingOn", "EXPECT_TRUE(IsEven(3))", "assertion failed: IsEven(3)\nthree") + kNote +
             report("Truth::GoingOn", "EXPECT_FALSE(IsEven(4))", "assertion failed: !(IsEven(4))") +
             report("Truth::GoingOn", "EXPECT_TRUE(IsPositive(-2))",
                    "assertion failed: IsPositive(-2)\n reason: -2 is not positive") +
             "reached the end\n"},
        {"Truth::Stops", "FAILED",
         report("Truth::Stops", "ASSERT_TRUE(IsPositive(0))",
                "assertion failed: IsPositive(0)\n reason: 0 is not positive\nzero")},
        {"Truth::StopsOnFalse", "FAILED",
         report("Truth::StopsOnFalse", "ASSERT_FALSE(IsEven(2))", "assertion failed: !(IsEven(2))")},
        {"Comparisons::GoingOn", "FAILED",
         report("Comparisons::GoingOn", "EXPECT_EQ(answer, 42)", eq + "  left: 41\n right: 42\nthe answer") +
             report("Comparisons::GoingOn", "EXPECT_NE(answer, 41)",
                    "assertion `left != right` failed\n  left: 41\n right: 41") +
             report("Comparisons::GoingOn", "EXPECT_LT(answer, 40)",
                    "assertion `left < right` failed\n  left: 41\n right: 40") +
             report("Comparisons::GoingOn", "EXPECT_LE(answer, 40)",
                    "assertion `left <= right` failed\n  left: 41\n right: 40") +
             report("Comparisons::GoingOn", "EXPECT_GT(answer, 42)",
                    "assertion `left > right` failed\n  left: 41\n right: 42") +
             report("Comparisons::GoingOn", "EXPECT_GE(-1, sizeof(answer))",
                    "assertion `left >= right` failed\n  left: -1\n right: 4") +
             "reached the end\n"},
        {"Comparisons::Stops", "FAILED",
         report("Comparisons::Stops", "ASSERT_LE(3, 2)",
                "assertion `left <= right` failed\n  left: 3\n right: 2\nthree")},
        {"Texts::GoingOn", "FAILED",
         report("Texts::GoingOn", "EXPECT_STREQ(\"abc\"",
                "assertion `left == right` failed (as C strings)\n  left: \"abc\"\n right: \"abd\"") +
             report("Texts::GoingOn", "EXPECT_STREQ(none",
                    "assertion `left == right` failed (as C strings)\n  left: nullptr\n right: \"text\"") +
             report("Texts::GoingOn", "EXPECT_STRNE(\"same\"",
                    "assertion `left != right` failed (as C strings)\n  left: \"same\"\n right: \"same\"") +
             report("Texts::GoingOn", "EXPECT_STRCASEEQ(\"Hello\", \"help\")",
                    "assertion `left == right` failed (as C strings, ignoring case)\n  left: \"Hello\"\n"
                    " right: \"help\"") +
             report("Texts::GoingOn", "EXPECT_STRCASENE(\"Hello\"",
                    "assertion `left != right` failed (as C strings, ignoring case)\n  left: \"Hello\"\n"
                    " right: \"hELLO\"\ncase") +
             "reached the end\n"},
        {"Texts::Stops", "FAILED",
         report("Texts::Stops", "ASSERT_STRNE(nullptr, nullptr)",
                "assertion `left != right` failed (as C strings)\n  left: nullptr\n right: nullptr")},
        {"FloatingPoint::GoingOn", "FAILED",
         report("FloatingPoint::GoingOn", "EXPECT_FLOAT_EQ(1.0f, 1.001f)",
                "assertion `left == right` failed (as float, within 4 ULPs)\n  left: 1\n right: 1.001") +
             report("FloatingPoint::GoingOn", "EXPECT_DOUBLE_EQ(0.1 + 0.2, 0.3000000000000003)",
                    "assertion `left == right` failed (as double, within 4 ULPs)\n  left: 0.30000000000000004\n"
                    " right: 0.3000000000000003") +
             report("FloatingPoint::GoingOn", "EXPECT_NEAR(0.1 + 0.2, 0.3, 1e-17)",
                    "assertion `|left - right| <= tolerance` failed\n       left: 0.30000000000000004\n"
                    "      right: 0.3\n difference: 5.551115123125783e-17\n  tolerance: 1e-17") +
             "reached the end\n"},
        {"FloatingPoint::Stops", "FAILED",
         report("FloatingPoint::Stops", "ASSERT_DOUBLE_EQ(1.5, 2.5)",
                "assertion `left == right` failed (as double, within 4 ULPs)\n  left: 1.5\n right: 2.5")},
        {"Exceptions::GoingOn", "FAILED",
         report("Exceptions::GoingOn", "EXPECT_THROW(std::stoi(\"12\")",
                "assertion failed: std::stoi(\"12\") throws std::invalid_argument\n thrown: nothing") +
             report("Exceptions::GoingOn", "EXPECT_ANY_THROW(std::stoi(\"13\"))",
                    "assertion failed: std::stoi(\"13\") throws\n thrown: nothing") +
             report(
                 "Exceptions::GoingOn", "EXPECT_NO_THROW(std::stoi(\"fourteen\"))",
                 "assertion failed: std::stoi(\"fourteen\") does not throw\n thrown: std::invalid_argument: \"stoi\"") +
             "reached the end\n"},
        {"Exceptions::Stops", "FAILED",
         report("Exceptions::Stops", "ASSERT_THROW(throw std::out_of_range",
                "assertion failed: throw std::out_of_range(\"index 3\") throws std::invalid_argument\n"
                " thrown: std::out_of_range: \"index 3\"")},
        {"Predicates::GoingOn", "FAILED",
         report("Predicates::GoingOn", "EXPECT_PRED1(IsEven, odd)", "assertion failed: IsEven(odd)\n  odd: 7") +
             report("Predicates::GoingOn", "EXPECT_PRED2(Divides, 3, 10)", "assertion failed: Divides(3, 10)") +
             report("Predicates::GoingOn", "EXPECT_PRED3(InRange",
                    "assertion failed: InRange(12, 1, odd + 3)\n  odd + 3: 10") +
             report("Predicates::GoingOn", "EXPECT_PRED_FORMAT2(AreClose, 1.0, 1.5)",
                    "1.0 and 1.5 are 0.5 apart\nformat") +
             "reached the end\n"},
        {"Predicates::Stops", "FAILED",
         report("Predicates::Stops", "ASSERT_PRED1(IsEven, 1)", "assertion failed: IsEven(1)")},
        {"Explicit::GoingOn", "FAILED",
         report("Explicit::GoingOn", "ADD_FAILURE() << \"noted\"", "failed\nnoted") + "reached the end\n"},
        {"Explicit::Stops", "FAILED", report("Explicit::Stops", "FAIL() << \"stopped\"", "failed\nstopped")},
        {"Traces::Nested", "FAILED",
         report("Traces::Nested", "EXPECT_NE(line, 2)",
                "assertion `left != right` failed\n  left: 2\n right: 2\n" + trace("SCOPED_TRACE(\"reading") +
                    "reading config.ini\n" + trace("SCOPED_TRACE(testing") + "line 2") +
             report("Traces::Nested", "EXPECT_TRUE(false)",
                    "assertion failed: false\n" + trace("SCOPED_TRACE(\"reading") + "reading config.ini")},
        {"NoFatalFailure::GoingOn", "FAILED",
         report("NoFatalFailure::GoingOn", "ASSERT_EQ(value * 2, 4)", eq + "  left: 6\n right: 4\ntwice 3") +
             report("NoFatalFailure::GoingOn", "EXPECT_NO_FATAL_FAILURE(CheckTwice(3))",
                    "assertion failed: CheckTwice(3) has no fatal failure") +
             "reached the end\n"},
        {"NoFatalFailure::Stops", "FAILED",
         report("NoFatalFailure::Stops", "ASSERT_EQ(value * 2, 4)", eq + "  left: 8\n right: 4\ntwice 4") +
             report("NoFatalFailure::Stops", "ASSERT_NO_FATAL_FAILURE(CheckTwice(4))",
                    "assertion failed: CheckTwice(4) has no fatal failure\nhelper")},
        {"Skips::WithReason", "ignored, needs 2 GPUs", ""},
        {"Skips::AfterFailure", "FAILED",
         report("Skips::AfterFailure", "EXPECT_EQ(1, 2)", eq + "  left: 1\n right: 2")},
        {"Skips::DISABLED_Later", "ignored", ""},
        {"Journal::BodyFails", "FAILED",
         journal +
             report("Journal::BodyFails", "ASSERT_GT(entries_, 0)",
                    "assertion `left > right` failed\n  left: 0\n right: 0") +
             "reached TearDown\nreached the destructor\n"},
        {"Journal::Skips", "ignored, journal full", ""},
        {"FailingSetUp::Body", "FAILED",
         journal + report("FailingSetUp::Body", "ASSERT_EQ(entries_, 1)", eq + "  left: 0\n right: 1\nin SetUp") +
             "reached TearDown\nreached the destructor\n"},
        {"ThrowingTearDown::Body", "FAILED",
         journal + "reached the body\n" +
             report("ThrowingTearDown::Body", "ThrowingTearDown, Body",
                    "tear-down threw std::runtime_error: \"disk full\"") +
             "reached the destructor\n"},
        {"ThrowingConstructor::Body", "FAILED",
         report("ThrowingConstructor::Body", "ThrowingConstructor, Body",
                "set-up threw std::string: \"no connection\"")},
        {"Parameters::OutsideParameterisedCase", "FAILED",
         report("Parameters::OutsideParameterisedCase", "Parameters, OutsideParameterisedCase",
                "threw std::logic_error: GetParam() is called outside a value-parameterised case, or on a thread "
                "other than the case's own")},
        {"Small/Numbers::AreEven/0", "ok", ""},
        {"Small/Numbers::AreEven/1", "FAILED",
         report("Small/Numbers::AreEven/1", "EXPECT_PRED1(IsEven, GetParam())",
                "assertion failed: IsEven(GetParam())\n  GetParam(): 3")},
    };
}

TEST(GtestChecks, EveryFamilyFatalAndNotByteForByte) {
    const std::vector<Outcome> expected = outcomes();
    // The summary below is written by hand and must agree with the table: 2 passed, 25 failed and
    // 3 ignored make 30. A case added to the fixture changes this number, the summary and the
    // counts of filtered-out cases in the tests below.
    ASSERT_EQ(expected.size(), 30u);
    // One thread keeps the cases in declaration order and makes Truth::GoingOn the first to fail,
    // which is where the table puts the backtrace note.
    const auto result = run({"--test-threads", "1"});
    EXPECT_EQ(normalized(result.out),
              testsupport::expected_pretty_run(expected,
                                               "test result: FAILED. 2 passed; 25 failed; 3 ignored; 0 measured; 0 "
                                               "filtered out; finished in <T>s"));
    EXPECT_EQ(result.err, "");
    // The runner's status for a run with failures is 101, not the 1 that RUN_ALL_TESTS returns
    // under GoogleTest.
    EXPECT_EQ(result.exit_status, 101);
}

// A skip's reason, and a disabled case, in the machine formats and the log.
TEST(GtestChecks, SkipsInEveryFormat) {
    // One case that skips while it runs and one that is disabled from the start. Selecting 2 of
    // the fixture's 30 cases leaves the 28 filtered out in the summary below.
    const std::vector<std::string> skips = {"--exact", "Skips::WithReason", "Skips::DISABLED_Later"};
    // Puts the format's options first, then the two names, then the single thread that fixes the
    // order of the lines. args is a copy, so each call extends its own list; only standard output
    // comes back, neither the status nor standard error.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), skips.begin(), skips.end());
        args.insert(args.end(), {"--test-threads", "1"});
        return normalized(run(args).out);
    };
    EXPECT_EQ(with({"-q"}),
              "\nrunning 2 tests\nii\ntest result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 28 "
              "filtered out; finished in <T>s\n\n");
    // The JSON stream up to its last line, which holds the run's time.
    std::string json = with({"-Zunstable-options", "--format", "json"});
    // rfind takes the last such line and erase drops everything from there on. The search also
    // checks that the suite ended with ok: without that line rfind gives npos and erase throws
    // std::out_of_range, which fails the test.
    json.erase(json.rfind("{ \"type\": \"suite\", \"event\": \"ok\""));
    // WithReason ran up to its skip, so its event carries the output printed before it, and the
    // reason as its message. The disabled case gets a started event too, but its body didn't run,
    // so it has neither field.
    EXPECT_EQ(json,
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"Skips::WithReason\" }\n"
              "{ \"type\": \"test\", \"name\": \"Skips::WithReason\", \"event\": \"ignored\", \"stdout\": \"reached "
              "the skip\\n\", \"message\": \"needs 2 GPUs\" }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"Skips::DISABLED_Later\" }\n"
              "{ \"type\": \"test\", \"name\": \"Skips::DISABLED_Later\", \"event\": \"ignored\" }\n");
    const std::string junit = with({"-Zunstable-options", "--format", "junit"});
    EXPECT_NE(junit.find("failures=\"0\" tests=\"2\" skipped=\"2\" ><system-out/>"), std::string::npos) << junit;

    const terminfo_support::TempDir tmp;
    const std::string log = tmp / "skips.log";
    (void)with({"--logfile", log});
    // A log line has the verdict first, then a colon and the reason if there is one, then the
    // name. The file holds these two lines and nothing else, so a summary written to it would fail
    // the comparison.
    EXPECT_EQ(testsupport::read_file(log), "ignored: needs 2 GPUs Skips::WithReason\nignored Skips::DISABLED_Later\n");
    // A single skipped case in the terse format names its reason at the end.
    EXPECT_EQ(normalized(run({"-q", "--exact", "Journal::Skips"}).out),
              "\nrunning 1 test\ni\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 29 filtered out; "
              "finished in <T>s\n\ntest: Journal::Skips, ignore_message: journal full\n\n");
}

// A disabled case runs when asked for, as GoogleTest's
// --gtest_also_run_disabled_tests runs it.
TEST(GtestChecks, DisabledCasesRunWhenIgnoredOnesDo) {
    // --ignored runs the cases that would otherwise be ignored, and --show-output is needed
    // because the output of a passing case isn't shown without it. The printed line then proves
    // that the body really ran.
    const auto result = run({"--ignored", "--exact", "Skips::DISABLED_Later", "--show-output"});
    EXPECT_EQ(normalized(result.out),
              "\nrunning 1 test\ntest Skips::DISABLED_Later ... ok\n\nsuccesses:\n\n---- Skips::DISABLED_Later stdout "
              "----\nreached a disabled case\n\n\nsuccesses:\n    Skips::DISABLED_Later\n\ntest result: ok. 1 passed; "
              "0 failed; 0 ignored; 0 measured; 29 filtered out; finished in <T>s\n\n");
}

// Cases are named Suite::Name, and JUnit's class name is the suite.
TEST(GtestChecks, TheSuiteIsTheClassName) {
    const auto result =
        run({"-Zunstable-options", "--format", "junit", "--exact", "Passing::EveryFamily", "Small/Numbers::AreEven/0"});
    // The name is divided at the double colon: Small/Numbers::AreEven/0 becomes the class
    // Small/Numbers and the name AreEven/0, with both slashes kept. The searched text stops after
    // the name, so the attributes that follow it don't matter.
    EXPECT_NE(result.out.find("<testcase classname=\"Passing\" name=\"EveryFamily\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("<testcase classname=\"Small/Numbers\" name=\"AreEven/0\""), std::string::npos)
        << result.out;
}

}  // namespace

namespace {

// CMake's gtest_discover_tests runs each case alone with --gtest_filter and
// tells a skipped one by this in its output (SKIP_REGULAR_EXPRESSION).
const std::regex kDiscoveredSkip(R"(\[  SKIPPED \])");

// A case run alone that skips itself says so in GoogleTest's words after the
// runner's report, in both builds; one that passes does not, nor does a run
// of both, whose report is the runner's alone.
TEST(GtestDiscovery, SeesASkippedCaseAsUnderGoogleTest) {
    for (const std::string build : {"_gtest", "_layer"}) {
        const std::string program = "fixture_gtest_discovered_skip" + build;
        // Only the build's name is streamed on a failure. The program's output would carry the
        // skip line into this test's own output, and CTest would then report a skip.
        EXPECT_TRUE(std::regex_search(peer::run(program, {"--gtest_filter=Discovered.Skips"}).out, kDiscoveredSkip))
            << build;
        EXPECT_FALSE(std::regex_search(peer::run(program, {"--gtest_filter=Discovered.Passes"}).out, kDiscoveredSkip))
            << build;
    }
    // The line is compared masked: a failure that quoted it would make CTest
    // take this test for a skipped one.
    const auto alone = peer::run("fixture_gtest_discovered_skip_layer", {"--gtest_filter=Discovered.Skips"});
    // normalized() masks what varies, then the bracketed word is replaced. The skip line stands
    // after the summary and uses the dotted name Discovered.Skips, while the runner's report above
    // it says Discovered::Skips.
    EXPECT_EQ(std::regex_replace(normalized(alone.out), kDiscoveredSkip, "<SKIP LINE>"),
              "\nrunning 1 test\ntest Discovered::Skips ... ignored, not here\n\ntest result: ok. 0 passed; 0 "
              "failed; 1 ignored; 0 measured; 1 filtered out; finished in <T>s\n\n<SKIP LINE> Discovered.Skips\n");
    EXPECT_EQ(alone.exit_status, 0);
    const auto both = peer::run("fixture_gtest_discovered_skip_layer", {"--gtest_filter=Discovered.*"});
    // The replacement is kept although no skip line is expected here: were one printed, the
    // failure message would show the mask and not the text CTest looks for.
    EXPECT_EQ(std::regex_replace(normalized(both.out), kDiscoveredSkip, "<SKIP LINE>"),
              "\nrunning 2 tests\ntest Discovered::Passes ... ok\ntest Discovered::Skips ... ignored, not here\n\n"
              "test result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n");
}

}  // namespace
