// The dashboard program's command line as a user meets it: the help, the
// rejected command lines and the fatal start-up stops, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dashboard.hpp"
#include "expected_help.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

using testsupport::ProgramRun;
using testsupport::run_dashboard;
using testsupport::run_program;

// Puts every argument in its own brackets, so a failure message shows where one ends and the next
// begins: {"--color", "bad"} gives "[--color] [bad] ", and an empty argument still appears as "[]
// ".
std::string shown(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        out += "[" + arg + "] ";
    }
    return out;
}

// Makes a message safe to paste into a pattern as literal text. "200,100" comes back unchanged,
// while "a number." becomes "a number\." and then matches just a full stop.
std::string regex_escaped(const std::string& text) {
    // Static, so the pattern is compiled on the first call and reused afterwards.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement "$&" stands for the matched character and the backslash before it is
    // copied as it is.
    return std::regex_replace(text, special, R"(\$&)");
}

// The main thread's failure report for a start-up stop; only the thread id
// and the position in the runner's source vary.
std::regex main_thread_report(const std::string& message) {
    // The position is a path without colon or line break, then line and column as digits. Only the
    // message goes through regex_escaped; the closing note is written straight into the pattern
    // because it has no character that is special there.
    return std::regex("\nthread 'main' \\([0-9]+\\) panicked at [^\n:]+:[0-9]+:[0-9]+:\n" + regex_escaped(message) +
                      "\nnote: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n");
}

// Help is asked for in full, by its short letter and by a shortened long name. In the last command
// line help wins over a bad --color value, since option values are not judged once help is
// requested; an unknown option beside --help is still an error, as the next test shows.
TEST(CommandLineProgram, HelpGoesToStdoutWithStatusZero) {
    const std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}, {"--h"}, {"--help", "--color=purple"}};
    for (const auto& args : asks) {
        ProgramRun run = testsupport::dashboard_run(args);
        // A name unlike the real path shows that the help text takes its program name from
        // argv[0]; the run further down keeps the default one.
        run.argv0 = "prog";
        const auto result = run_program(run);
        EXPECT_EQ(result.out, testsupport::expected_help("prog")) << shown(args);
        EXPECT_EQ(result.err, "") << shown(args);
        EXPECT_EQ(result.exit_status, 0) << shown(args);
    }
    // The program name is shown as it was invoked.
    const auto by_path = run_dashboard({"-h"});
    EXPECT_EQ(by_path.out, testsupport::expected_help(testsupport::dashboard_program()));
    EXPECT_EQ(by_path.exit_status, 0);
}

// Some rows fix which complaint wins or how odd bytes are shown. The seed 99999999999999999999 for
// the thread count is above the largest 64-bit value, so it is told apart from text that is no
// number. "caf\xc3" ends in a lead byte with nothing after it and is argument 2 because "--list"
// is argument 1.
TEST(CommandLineProgram, BadCommandLinesWriteOneErrorLineAndFail) {
    // The message leaves out the "error: " prefix and the final line break, which the loop adds.
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string message;
    } cases[] = {
        {{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"-h", "-h"}, {}, "Option 'help' given more than once"},
        {{"--help", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
        {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "99999999999999999999"},
         {},
         "argument for --test-threads must be a number > 0 (error: number too large to fit in target type)"},
        {{"--color=Always"}, {}, "argument for --color must be auto, always, or never (was Always)"},
        {{"--format="}, {}, "argument for --format must be pretty, terse, json or junit (was )"},
        {{"--format", "json"},
         {{"TESTRUN_EXPERIMENTAL", "1"}},
         "The \"json\" format is only accepted on the experimental toolchain (TESTRUN_EXPERIMENTAL set) with -Z "
         "unstable-options"},
        {{"--shuffle-seed", "1"},
         {},
         "The \"shuffle-seed\" option is only accepted on the experimental toolchain (TESTRUN_EXPERIMENTAL set) with "
         "-Z unstable-options"},
        {{"-Z", "unstable-options"},
         {},
         "the option `Z` is only accepted on the experimental toolchain (TESTRUN_EXPERIMENTAL set)"},
        {{"-Z", "other"}, {{"TESTRUN_EXPERIMENTAL", "1"}}, "Unrecognized option to `Z`"},
        {{"--ignored", "--include-ignored"}, {}, "the options --include-ignored and --ignored are mutually exclusive"},
        // An error means no deprecation warning either.
        {{"--logfile", "out.txt", "--color", "purple"},
         {},
         "argument for --color must be auto, always, or never (was purple)"},
        {{"--list", "caf\xc3"}, {}, "argument 2 is not valid UTF-8: \"caf\\xc3\""},
        {{"--color=never\nalways"}, {}, "argument for --color must be auto, always, or never (was never\\nalways)"},
    };
    for (const auto& c : cases) {
        const auto result = run_dashboard(c.args, c.env);
        EXPECT_EQ(result.out, "") << shown(c.args);
        // The comparison covers all of stderr, so a row also fails if a warning comes before the
        // error. The line break inside the last --color value has to arrive as a backslash and an
        // n, which keeps the error on one line.
        EXPECT_EQ(result.err, "error: " + c.message + "\n") << shown(c.args);
        EXPECT_EQ(result.exit_status, 101) << shown(c.args);
    }
}

// The rows also fix the order of the checks. With two bad duration variables TESTRUN_TIME_UNIT is
// the one reported, and a bad duration is reported before the bad --color value. "100,200,300" is
// split at its first comma, so the second number is read as "200,300" and rejected.
TEST(CommandLineProgram, MalformedSettingsStopWithTheMainThreadsReport) {
    const struct {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{{"TESTRUN_TIME_UNIT", "200,100"}},
         {"--report-time"},
         "Test execution warn time should be less or equal to the critical time"},
        {{{"TESTRUN_TIME_UNIT", "1"}, {"TESTRUN_TIME_INTEGRATION", "x"}},
         {"--ensure-time", "--list"},
         "Duration variable TESTRUN_TIME_UNIT expected to have 2 numbers separated by comma, but got 1"},
        {{{"TESTRUN_TIME_DOCTEST", "100,200,300"}},
         {"--report-time", "--color", "bad"},
         "Duration value in variable TESTRUN_TIME_DOCTEST is expected to be a number, but got 200,300"},
        {{{"TESTRUN_SHUFFLE_SEED", "abc"}}, {}, "TESTRUN_SHUFFLE_SEED is `abc`, should be a number."},
    };
    for (const auto& c : cases) {
        // The row is const, so the settings shared by all rows are added to copies. Emplace would
        // keep a TESTRUN_EXPERIMENTAL that a row had set itself.
        auto env = c.env;
        env.emplace("TESTRUN_EXPERIMENTAL", "1");
        auto args = c.args;
        args.insert(args.begin(), "-Zunstable-options");
        const auto result = run_dashboard(args, env);
        EXPECT_EQ(result.out, "") << shown(args);
        // regex_match has to cover stderr from first to last byte, so text before or after the
        // report fails the row. EXPECT_TRUE would print no more than "false", hence the added
        // stderr.
        EXPECT_TRUE(std::regex_match(result.err, main_thread_report(c.message))) << shown(args) << "\n" << result.err;
        EXPECT_EQ(result.exit_status, 101) << shown(args);
    }
}

// The log path is relative, so the program is started in a temporary directory and out.txt does
// not land wherever the tests were launched.
TEST(CommandLineProgram, LogfileWarnsWithoutALineBreak) {
    const terminfo_support::TempDir directory;
    ProgramRun run = testsupport::dashboard_run({"--logfile", "out.txt", "--list"});
    run.working_directory = directory.path();
    const auto result = run_program(run);
    EXPECT_EQ(result.err, "warning: `--logfile` is deprecated");
    EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
