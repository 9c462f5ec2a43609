/*
 * Checks what a command line and a set of environment settings are turned into: a configuration,
 * an error, a fatal stop or the help text. Most tests are tables whose rows give arguments,
 * settings and the expected result, and which run through parse() and then kind_and_text(), so
 * that any outcome can be compared as one string. Accepted rows go on to compare the whole parsed
 * configuration with a default one that the row has changed. Since a faulty command line yields a
 * single message, many rows hold several faults at once to pin down the order of the checks. The
 * tests share constants only and may run in any order.
 */
#include "cli/cli.hpp"
#include "expected_help.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testrun {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// It is the presence of the marker that counts, not its value: rows below also use "" and "0" with
// success. A value that is not valid UTF-8 counts as not set.
const Env kExperimental = {{"TESTRUN_EXPERIMENTAL", "1"}};

// Takes the arguments by value because it adds the program name in front, and the caller still
// needs its own list for the failure message. The name takes position 0, so "argument 1" in an
// error is the first argument of the row.
CliOutcome parse(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "prog");
    return parse_command_line(args, Environment(env));
}

// Rows have no names, so this text is what identifies a failing one. The brackets make empty
// arguments and stray spaces visible: {"--test-threads", " 4"} with no settings gives "args:
// [--test-threads] [ 4] env:".
std::string describe(const std::vector<std::string>& args, const Env& env) {
    std::string out = "args:";
    for (const auto& arg : args) {
        out += " [" + arg + "]";
    }
    out += " env:";
    for (const auto& [name, value] : env) {
        out += " " + name + "=[" + value + "]";
    }
    return out;
}

// What kind of outcome it was and its text, for comparing in one go.
std::string kind_and_text(const CliOutcome& outcome) {
    // The prefix keeps the two failing kinds apart: the same message as an error and as a fatal
    // stop must not compare equal.
    if (const auto* error = std::get_if<CliError>(&outcome)) {
        return "error: " + error->message;
    }
    if (const auto* stop = std::get_if<FatalStop>(&outcome)) {
        return "fatal: " + stop->message;
    }
    // The help text itself is left out, so a test that cares about it has to compare it
    // separately.
    if (std::holds_alternative<HelpRequested>(outcome)) {
        return "help";
    }
    // Whatever is left is taken to be a ParsedConfig, and callers use std::get on the strength of
    // this word. Another kind of outcome would need its own branch above, or it would be called
    // "config" and std::get would throw.
    return "config";
}

// Made for the same program name that parse() puts in front, so help reached through the parser
// can be compared with it directly.
const std::string kHelp = testsupport::expected_help("prog");

// Calls help_text() without the parser, so a failure here points at the text and not at how the
// options were read.
TEST(CommandLine, HelpTextIsExact) { EXPECT_EQ(help_text("prog"), kHelp); }

// Splitting the command line into options comes first, so an unknown, repeated or wrongly used
// option is reported even beside --help. Once the split succeeds, help wins over bad values:
// `--help --color=purple` shows the help, while `--help --bogus` is an error. The single letter
// also works with two dashes and inside a bundle such as -qh.
TEST(CommandLine, HelpIsCheckedBeforeAnyValueButAfterTheSplit) {
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"-h"}, "help"},
        {{"--help"}, "help"},
        {{"--h"}, "help"},
        {{"-qh"}, "help"},
        {{"--help", "--color=purple"}, "help"},
        {{"--list", "--test-threads", "0", "-h", "--format", "json", "-Z", "x"}, "help"},
        {{"-h", "-h"}, "error: Option 'help' given more than once"},
        {{"--help", "--bogus"}, "error: Unrecognized option: 'bogus'"},
        {{"--help", "--list=1"}, "error: Option 'list' does not take an argument"},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        EXPECT_EQ(kind_and_text(outcome), c.expected) << describe(c.args, {});
        // kind_and_text() reduces help to one word, so the rows that end in help have their full
        // text compared here; for the error rows the pointer is null.
        if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
            EXPECT_EQ(help->text, kHelp);
        }
    }
}

TEST(CommandLine, HelpShowsTheProgramNameAsInvoked) {
    // Goes to parse_command_line() directly, because parse() would put "prog" in front and the
    // name under test would become an ordinary argument.
    const std::vector<std::string> invoked = {"./build/x/dashboard_refresh_tests", "-h"};
    // std::get throws if the outcome is not help, which fails the test, so no separate check of
    // the kind is needed.
    const auto help = std::get<HelpRequested>(parse_command_line(invoked, Environment()));
    // Compares the first line alone, where the name stands; the exact text of the rest is covered
    // by the tests above.
    EXPECT_EQ(help.text.substr(0, help.text.find('\n')),
              "Usage: ./build/x/dashboard_refresh_tests [OPTIONS] [FILTERS...]");

    // A name that is not valid UTF-8 is shown with replacement characters.
    const std::vector<std::string> garbled = {
        "pr\xff"
        "og",
        "--help"};
    // The program name is exempt from the check that rejects other arguments which are not UTF-8.
    // Its one bad byte, \xff, becomes U+FFFD, the three bytes \xef\xbf\xbd, and the valid letters
    // on both sides stay.
    const auto lossy = std::get<HelpRequested>(parse_command_line(garbled, Environment()));
    EXPECT_EQ(lossy.text.substr(0, lossy.text.find('\n')), "Usage: pr\xef\xbf\xbdog [OPTIONS] [FILTERS...]");
}

// The check covers values as well as options and names the position, counted from 1, with the bad
// bytes written as \x and two hex digits. In `--bogus --skip \xed\xa0\x80` it is the third
// argument that is reported, not the unknown option before it. Valid multi-byte text, as in the
// last row, is accepted.
TEST(CommandLine, RejectsArgumentsThatAreNotText) {
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"\xff"}, "error: argument 1 is not valid UTF-8: \"\\xff\""},
        {{"--list", "na\xc3me"}, "error: argument 2 is not valid UTF-8: \"na\\xc3me\""},
        // It wins over what the parser would say, and over the help.
        {{"--bogus", "--skip", "\xed\xa0\x80"}, "error: argument 3 is not valid UTF-8: \"\\xed\\xa0\\x80\""},
        {{"-h", "\xc0\xaf"}, "error: argument 2 is not valid UTF-8: \"\\xc0\\xaf\""},
        {{"--skip", "caf\xc3\xa9"}, "config"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_and_text(parse(c.args)), c.expected) << describe(c.args, {});
    }
}

// Every rejected command line, with the message that wins.
TEST(CommandLine, ValidationErrorsAndWhichOneWins) {
    const Env nothing;
    // The marker is present but not text. Its row expects the same refusal as the row without any
    // marker.
    const Env marker_invalid = {{"TESTRUN_EXPERIMENTAL", "\xff"}};
    // Builds the refusal shared by the experimental options. The name comes without dashes, and
    // for a format it is the value that is named: gate("json", "format") begins `error: The "json"
    // format is only accepted`.
    const auto gate = [](std::string name, std::string word) {
        return "error: The \"" + name + "\" " + word +
               " is only accepted on the experimental toolchain (TESTRUN_EXPERIMENTAL set) with -Z unstable-options";
    };
    // This refusal comes before the value of -Z is looked at, so without the marker `-Z other`
    // gets it too. With the marker set, the same arguments get "Unrecognized option to `Z`"
    // instead.
    const std::string z_refused =
        "error: the option `Z` is only accepted on the experimental toolchain (TESTRUN_EXPERIMENTAL set)";
    // Rows with several faults expect the message of the earliest check. They show
    // force-run-in-process before exclude-should-panic before fail-fast, and then report-time,
    // ensure-time, shuffle, shuffle-seed, the ignored modes, test-threads, color and format in
    // that order. Moving a check in the parser changes which message wins and fails the rows that
    // pair it with a neighbour.
    const struct {
        std::vector<std::string> args;
        Env env;
        std::string expected;
    } cases[] = {
        // -Z and the experimental gates.
        {{"-Z", "unstable-options"}, nothing, z_refused},
        {{"-Z", "unstable-options"}, marker_invalid, z_refused},
        {{"-Z", "other"}, nothing, z_refused},
        {{"-Z", "other"}, kExperimental, "error: Unrecognized option to `Z`"},
        {{"-Zunstable-option"}, kExperimental, "error: Unrecognized option to `Z`"},
        {{"-Z", "other", "--fail-fast"}, kExperimental, "error: Unrecognized option to `Z`"},
        {{"--force-run-in-process"}, kExperimental, gate("force-run-in-process", "flag")},
        {{"--exclude-should-panic"}, nothing, gate("exclude-should-panic", "flag")},
        {{"--fail-fast"}, nothing, gate("fail-fast", "flag")},
        {{"--report-time"}, nothing, gate("report-time", "flag")},
        {{"--ensure-time"}, nothing, gate("ensure-time", "flag")},
        {{"--shuffle"}, kExperimental, gate("shuffle", "flag")},
        {{"--shuffle-seed", "1"}, nothing, gate("shuffle-seed", "option")},
        {{"--shuffle-seed", "x"}, nothing, gate("shuffle-seed", "option")},
        {{"--format", "json"}, kExperimental, gate("json", "format")},
        {{"--format=junit"}, nothing, gate("junit", "format")},
        {{"-q", "--format", "json"}, nothing, gate("json", "format")},
        // The checks run in a fixed order, not in command-line order.
        {{"--fail-fast", "--exclude-should-panic", "--force-run-in-process"},
         nothing,
         gate("force-run-in-process", "flag")},
        {{"--fail-fast", "--exclude-should-panic"}, nothing, gate("exclude-should-panic", "flag")},
        {{"--shuffle", "--fail-fast"}, nothing, gate("fail-fast", "flag")},
        {{"--ensure-time", "--report-time"}, nothing, gate("report-time", "flag")},
        {{"--shuffle", "--ensure-time"}, nothing, gate("ensure-time", "flag")},
        {{"--shuffle-seed", "1", "--shuffle"}, nothing, gate("shuffle", "flag")},
        {{"--format", "json", "--shuffle-seed", "x"}, nothing, gate("shuffle-seed", "option")},
        {{"--test-threads", "0", "--include-ignored", "--ignored", "--shuffle-seed", "1"},
         nothing,
         gate("shuffle-seed", "option")},
        {{"--color", "x", "--test-threads", "0", "--include-ignored", "--ignored"},
         nothing,
         "error: the options --include-ignored and --ignored are mutually exclusive"},
        {{"--format", "x", "--color", "x", "--test-threads", "0"},
         nothing,
         "error: argument for --test-threads must not be 0"},
        {{"--format", "json", "--color", "x"},
         nothing,
         "error: argument for --color must be auto, always, or never (was x)"},
        {{"--logfile", "out.txt", "--format", "x"},
         nothing,
         "error: argument for --format must be pretty, terse, json or junit (was x)"},
        // The seed's own number rules, once experimental options are on.
        {{"-Zunstable-options", "--shuffle-seed", "-1"},
         kExperimental,
         "error: argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"-Zunstable-options", "--shuffle-seed="},
         kExperimental,
         "error: argument for --shuffle-seed must be a number (error: cannot parse integer from empty string)"},
        {{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
         kExperimental,
         "error: argument for --shuffle-seed must be a number (error: number too large to fit in target type)"},
        {{"-Zunstable-options", "--shuffle-seed", "+"},
         kExperimental,
         "error: argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        // Ignored modes exclude each other in either order.
        {{"--include-ignored", "--ignored"},
         nothing,
         "error: the options --include-ignored and --ignored are mutually exclusive"},
        {{"--ignored", "--include-ignored"},
         nothing,
         "error: the options --include-ignored and --ignored are mutually exclusive"},
        // Thread counts.
        {{"--test-threads"}, nothing, "error: Argument to option 'test-threads' missing"},
        {{"--test-threads", "--list"},
         nothing,
         "error: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "0"}, nothing, "error: argument for --test-threads must not be 0"},
        {{"--test-threads", "+0"}, nothing, "error: argument for --test-threads must not be 0"},
        {{"--test-threads", "000"}, nothing, "error: argument for --test-threads must not be 0"},
        {{"--test-threads", "99999999999999999999"},
         nothing,
         "error: argument for --test-threads must be a number > 0 (error: number too large to fit in target type)"},
        {{"--test-threads", "18446744073709551616"},
         nothing,
         "error: argument for --test-threads must be a number > 0 (error: number too large to fit in target type)"},
        {{"--test-threads="},
         nothing,
         "error: argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"},
        {{"--test-threads", "-1"},
         nothing,
         "error: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", " 4"},
         nothing,
         "error: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "4", "--test-threads", "4"}, nothing, "error: Option 'test-threads' given more than once"},
        // Colours and formats are case-sensitive.
        {{"--color=Always"}, nothing, "error: argument for --color must be auto, always, or never (was Always)"},
        {{"--color="}, nothing, "error: argument for --color must be auto, always, or never (was )"},
        {{"--color=never\nalways"},
         nothing,
         "error: argument for --color must be auto, always, or never (was never\\nalways)"},
        {{"--format", "pretty\r"},
         nothing,
         "error: argument for --format must be pretty, terse, json or junit (was pretty\\r)"},
        {{"--format="}, nothing, "error: argument for --format must be pretty, terse, json or junit (was )"},
        {{"--format", "JSON"},
         kExperimental,
         "error: argument for --format must be pretty, terse, json or junit (was JSON)"},
        {{"--list=yes"}, nothing, "error: Option 'list' does not take an argument"},
        {{"--nocapture=1"}, nothing, "error: Option 'nocapture' does not take an argument"},
        {{"--nocapture", "--nocapture"}, nothing, "error: Option 'nocapture' given more than once"},
        {{"-nocapture"}, nothing, "error: Unrecognized option: 'n'"},
    };
    // EXPECT rather than ASSERT, so that one wrong message does not hide the rows after it.
    for (const auto& c : cases) {
        EXPECT_EQ(kind_and_text(parse(c.args, c.env)), c.expected) << describe(c.args, c.env);
    }
}

// Accepted command lines against the whole configuration they give.
TEST(CommandLine, AcceptedCommandLinesAndTheirConfiguration) {
    const Env nothing;
    // Two options may speak about one field. An explicit --format beats -q in either order, so
    // both `-q --format=pretty` and `--format pretty -q` leave the default format. The two
    // spellings of no-capture may stand together, while repeating one spelling is an error in the
    // table of rejected lines.
    const struct {
        std::vector<std::string> args;
        // TESTRUN_NOCAPTURE turns capturing off for any text other than exactly "0", so "",
        // "false", "no" and "00" all do. A value that is not valid UTF-8 is treated as if it were
        // not set.
        Env env;
        // Says what differs from a default RunConfig; an empty function means that nothing does.
        // Since whole configurations are compared, an option that also altered a field not
        // mentioned here would fail its row.
        std::function<void(RunConfig&)> expected_change;
    } cases[] = {
        {{}, nothing, [](RunConfig&) {}},
        {{"--test"}, nothing, [](RunConfig&) {}},
        {{"--nocapture"}, nothing, [](RunConfig& c) { c.no_capture = true; }},
        {{"--no-capture"}, nothing, [](RunConfig& c) { c.no_capture = true; }},
        {{"--nocapture", "--no-capture"}, nothing, [](RunConfig& c) { c.no_capture = true; }},
        {{}, {{"TESTRUN_NOCAPTURE", "0"}}, [](RunConfig&) {}},
        {{}, {{"TESTRUN_NOCAPTURE", "false"}}, [](RunConfig& c) { c.no_capture = true; }},
        {{}, {{"TESTRUN_NOCAPTURE", "no"}}, [](RunConfig& c) { c.no_capture = true; }},
        {{}, {{"TESTRUN_NOCAPTURE", ""}}, [](RunConfig& c) { c.no_capture = true; }},
        {{}, {{"TESTRUN_NOCAPTURE", "00"}}, [](RunConfig& c) { c.no_capture = true; }},
        {{}, {{"TESTRUN_NOCAPTURE", "\xff"}}, [](RunConfig&) {}},
        {{"--bench"},
         nothing,
         [](RunConfig& c) {
             c.run_benchmarks = true;
             // --bench on its own replaces the tests. The next row adds --test, and there
             // run_tests keeps its default, so both kinds run.
             c.run_tests = false;
         }},
        {{"--bench", "--test"}, nothing, [](RunConfig& c) { c.run_benchmarks = true; }},
        {{"-q"}, nothing, [](RunConfig& c) { c.format = ReportFormat::Terse; }},
        {{"--quiet"}, nothing, [](RunConfig& c) { c.format = ReportFormat::Terse; }},
        {{"-q", "--format=pretty"}, nothing, [](RunConfig&) {}},
        {{"--format", "pretty", "-q"}, nothing, [](RunConfig&) {}},
        {{"--format", "terse"}, nothing, [](RunConfig& c) { c.format = ReportFormat::Terse; }},
        {{"--color", "never"}, nothing, [](RunConfig& c) { c.color = ColorMode::Never; }},
        {{"--color=always"}, nothing, [](RunConfig& c) { c.color = ColorMode::Always; }},
        {{"--color", "auto"}, nothing, [](RunConfig&) {}},
        {{"--test-threads", "+4"}, nothing, [](RunConfig& c) { c.test_threads = 4; }},
        {{"--test-threads=007"}, nothing, [](RunConfig& c) { c.test_threads = 7; }},
        {{"--test-threads", "18446744073709551615"},
         nothing,
         [](RunConfig& c) { c.test_threads = std::size_t{18446744073709551615ULL}; }},
        {{"--include-ignored"}, nothing, [](RunConfig& c) { c.ignored_mode = IgnoredMode::Include; }},
        {{"--ignored"}, nothing, [](RunConfig& c) { c.ignored_mode = IgnoredMode::Only; }},
        {{"--show-output"}, nothing, [](RunConfig& c) { c.show_output = true; }},
        {{"foo", "--", "--list"},
         nothing,
         [](RunConfig& c) {
             // After `--` everything is a filter, even what looks like an option, so `list` stays
             // off here.
             c.filters = {"foo", "--list"};
         }},
        {{"b", "--exact", "a", "--skip", "s2", "--skip=s1", "--list"},
         nothing,
         [](RunConfig& c) {
             // Filters and skips keep the order of the command line, even with options between
             // them. The values are deliberately out of alphabetical order, so sorting them would
             // fail the row. Unlike --test-threads, --skip may be repeated, and `--skip s2` and
             // `--skip=s1` add to one list.
             c.filters = {"b", "a"};
             c.exact = true;
             c.skip = {"s2", "s1"};
             c.list = true;
         }},
        // Without -Z the experimental settings are never consulted.
        {{},
         {{"TESTRUN_EXPERIMENTAL", "1"}, {"TESTRUN_SHUFFLE", "1"}, {"TESTRUN_SHUFFLE_SEED", "x"}},
         [](RunConfig&) {}},
        // A malformed time-limit setting is harmless unless the times are asked for.
        {{"-Zunstable-options"}, {{"TESTRUN_EXPERIMENTAL", ""}, {"TESTRUN_TIME_UNIT", "bad"}}, [](RunConfig&) {}},
        {{"-Z", "unstable-options", "--format", "json"},
         {{"TESTRUN_EXPERIMENTAL", ""}},
         [](RunConfig& c) { c.format = ReportFormat::Json; }},
        {{"-Zunstable-options", "--format=junit", "-q"},
         {{"TESTRUN_EXPERIMENTAL", "0"}},
         [](RunConfig& c) { c.format = ReportFormat::Junit; }},
        {{"-Zunstable-options", "--force-run-in-process", "--exclude-should-panic", "--fail-fast", "--shuffle"},
         kExperimental,
         [](RunConfig& c) {
             c.force_run_in_process = true;
             c.exclude_should_panic = true;
             c.fail_fast = true;
             // Shuffling without a seed leaves shuffle_seed alone: the parser does not make one
             // up, and this row would fail if it did.
             c.shuffle = true;
         }},
        {{"-Zunstable-options", "--shuffle-seed", "12"}, kExperimental, [](RunConfig& c) { c.shuffle_seed = 12; }},
        {{"-Zunstable-options", "--shuffle-seed", "0"}, kExperimental, [](RunConfig& c) { c.shuffle_seed = 0; }},
        {{"-Zunstable-options", "--shuffle-seed", "18446744073709551615"},
         kExperimental,
         [](RunConfig& c) { c.shuffle_seed = UINT64_MAX; }},
        {{"-Zunstable-options"},
         {{"TESTRUN_EXPERIMENTAL", "1"}, {"TESTRUN_SHUFFLE", "yes"}},
         [](RunConfig& c) { c.shuffle = true; }},
        {{"-Zunstable-options"}, {{"TESTRUN_EXPERIMENTAL", "1"}, {"TESTRUN_SHUFFLE", "0"}}, [](RunConfig&) {}},
        {{"-Zunstable-options"},
         {{"TESTRUN_EXPERIMENTAL", "1"}, {"TESTRUN_SHUFFLE_SEED", "+077"}},
         [](RunConfig& c) { c.shuffle_seed = 77; }},
        // The command line wins, and the setting is then not even read.
        {{"-Zunstable-options", "--shuffle-seed", "5"},
         {{"TESTRUN_EXPERIMENTAL", "1"}, {"TESTRUN_SHUFFLE_SEED", "x"}},
         [](RunConfig& c) { c.shuffle_seed = 5; }},
    };
    for (const auto& c : cases) {
        // Made afresh for each row, so that changes from one row do not leak into the next.
        RunConfig expected;
        c.expected_change(expected);
        const auto outcome = parse(c.args, c.env);
        // Must be an ASSERT: std::get below would throw on any other kind of outcome. It also ends
        // the test at the first row that is not accepted.
        ASSERT_EQ(kind_and_text(outcome), "config") << describe(c.args, c.env);
        const auto& parsed = std::get<ParsedConfig>(outcome);
        // Compares with == inside EXPECT_TRUE, so a failure tells which row is wrong but not which
        // field.
        EXPECT_TRUE(parsed.config == expected) << describe(c.args, c.env);
        // No row here uses --logfile, the option whose notice has a test of its own below.
        EXPECT_EQ(parsed.stderr_notice, std::nullopt) << describe(c.args, c.env);
    }
}

TEST(CommandLine, LogfileIsTakenAsGivenWithADeprecationNotice) {
    const auto outcome = parse({"--logfile", "out.txt", "--list"});
    // `parsed` refers into `outcome`, so the outcome has to be kept in a variable; taken from the
    // temporary result of parse() it would dangle.
    const auto& parsed = std::get<ParsedConfig>(outcome);
    EXPECT_EQ(parsed.config.logfile, "out.txt");
    EXPECT_TRUE(parsed.config.list);
    // The parser returns the notice as text beside the configuration, which is what lets the test
    // compare it.
    EXPECT_EQ(parsed.stderr_notice, "warning: `--logfile` is deprecated");

    // With a bad value elsewhere on the line the outcome is the error alone, and its message
    // carries no trace of the notice.
    EXPECT_EQ(kind_and_text(parse({"--logfile", "out.txt", "--color", "purple"})),
              "error: argument for --color must be auto, always, or never (was purple)");
}

// Takes milliseconds in the order in which the settings give them, warning first and critical
// second. It does not check that the first is the smaller, which a comparison further down relies
// on.
TimeLimits limits(std::uint64_t warn, std::uint64_t critical) {
    return {Duration::from_millis(warn), Duration::from_millis(critical)};
}

// Each setting changes the limits of one kind of test. Limits a row does not name keep the
// defaults of TimeOptions, so a value that landed in the wrong kind would fail its row. Equal
// limits are accepted, as in "300,300" and "0,0", and so are a plus sign and leading zeros.
TEST(CommandLine, TimeOptionsFromTheLimitSettings) {
    const struct {
        std::string flag;
        Env settings;
        TimeOptions expected;
    } cases[] = {
        {"--report-time", {}, TimeOptions{}},
        {"--ensure-time", {}, TimeOptions{.fail_on_overrun = true}},
        {"--report-time",
         {{"TESTRUN_TIME_INTEGRATION", "300,300"}},
         TimeOptions{.integration_limits = limits(300, 300)}},
        {"--report-time", {{"TESTRUN_TIME_UNIT", "+5,+10"}}, TimeOptions{.unit_limits = limits(5, 10)}},
        {"--report-time", {{"TESTRUN_TIME_DOCTEST", "007,0008"}}, TimeOptions{.doc_limits = limits(7, 8)}},
        {"--report-time", {{"TESTRUN_TIME_UNIT", "0,0"}}, TimeOptions{.unit_limits = limits(0, 0)}},
        // The largest limits do not wrap around.
        {"--ensure-time",
         {{"TESTRUN_TIME_UNIT", "18446744073709551615,18446744073709551615"},
          {"TESTRUN_TIME_DOCTEST", "1,18446744073709551615"}},
         TimeOptions{.fail_on_overrun = true,
                     .unit_limits = limits(UINT64_MAX, UINT64_MAX),
                     .doc_limits = limits(1, UINT64_MAX)}},
        // A value that is not text leaves the default in place.
        {"--report-time", {{"TESTRUN_TIME_UNIT", "1,\xff"}}, TimeOptions{}},
        {"--report-time",
         {{"TESTRUN_TIME_UNIT", "1,2"}, {"TESTRUN_TIME_INTEGRATION", "3,4"}, {"TESTRUN_TIME_DOCTEST", "5,6"}},
         TimeOptions{.unit_limits = limits(1, 2), .integration_limits = limits(3, 4), .doc_limits = limits(5, 6)}},
    };
    for (const auto& c : cases) {
        // A copy, since the rows are const and the marker has to be added before the time options
        // are accepted.
        Env env = c.settings;
        env.emplace("TESTRUN_EXPERIMENTAL", "1");
        const std::vector<std::string> args = {"-Zunstable-options", c.flag};
        const auto outcome = parse(args, env);
        ASSERT_EQ(kind_and_text(outcome), "config") << describe(args, env);
        const auto& config = std::get<ParsedConfig>(outcome).config;
        // time_options is an optional, and an empty one is unequal to any value, so this also
        // checks that asking for the times filled it in.
        EXPECT_TRUE(config.time_options == c.expected) << describe(args, env);
    }
    // 18446744073709551615 ms is 18446744073709551 whole seconds and 615 ms, or 615,000,000 ns.
    // Turning the limit into nanoseconds in 64 bits first would overflow, and the rows above would
    // not notice, as both of their sides use the same conversion.
    EXPECT_EQ(limits(UINT64_MAX, 0).warn, (Duration{18446744073709551ULL, 615'000'000}));

    // Together the flags do not conflict: the result is that of --ensure-time alone.
    const auto both = parse({"-Zunstable-options", "--report-time", "--ensure-time"}, kExperimental);
    EXPECT_TRUE(std::get<ParsedConfig>(both).config.time_options == TimeOptions{.fail_on_overrun = true});
}

// The defaults written out as the README gives them: compared with
// TimeOptions{} they would follow any change to the initialisers.
TEST(CommandLine, TimeLimitDefaultsAreTheDocumentedOnes) {
    const auto outcome = parse({"-Zunstable-options", "--report-time"}, kExperimental);
    ASSERT_EQ(kind_and_text(outcome), "config");
    const std::optional<TimeOptions>& options = std::get<ParsedConfig>(outcome).config.time_options;
    // Stops here if the option is empty, since the lines below dereference it.
    ASSERT_TRUE(options.has_value());
    // Unit tests get a tenth of the time of the other two kinds: 50 and 100 ms against 500 and
    // 1000 ms.
    EXPECT_EQ(options->unit_limits, limits(50, 100));
    EXPECT_EQ(options->integration_limits, limits(500, 1000));
    EXPECT_EQ(options->doc_limits, limits(500, 1000));
}

// A bad value in a setting is a fatal stop, while the same value on the command line is an
// ordinary error: "x" as TESTRUN_SHUFFLE_SEED and as --shuffle-seed give different kinds of
// outcome. When both are given, the option is the one read, as the last row shows.
TEST(CommandLine, MalformedSettingsStopTheProgram) {
    // For a value without a comma, and followed by the whole value. An empty setting falls under
    // this too and leaves nothing after "got ".
    const std::string unit_two =
        "Duration variable TESTRUN_TIME_UNIT expected to have 2 numbers separated by comma, but got ";
    // Followed by the part that is not a number. The value is cut at its first comma only, so
    // "100,200,300" complains about "200,300", and "100," about an empty second part. The first
    // part is checked first: "x,y" names x. Spaces are not trimmed, and a number beyond 64 bits
    // counts as no number.
    const std::string unit_number = "Duration value in variable TESTRUN_TIME_UNIT is expected to be a number, but got ";
    // Raised only when the warning limit is above the critical one, as in "200,100"; the check
    // comes after both parts have been read as numbers.
    const std::string order = "fatal: Test execution warn time should be less or equal to the critical time";
    // Rows leave out -Zunstable-options and the marker, which the loop below adds to each of them.
    const struct {
        std::vector<std::string> args;
        Env env;
        std::string expected;
    } cases[] = {
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", "200,100"}}, order},
        {{"--ensure-time"}, {{"TESTRUN_TIME_DOCTEST", "18446744073709551615,18446744073709551614"}}, order},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", "100"}}, "fatal: " + unit_two + "100"},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", ""}}, "fatal: " + unit_two},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", "100,"}}, "fatal: " + unit_number},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", "100,200,300"}}, "fatal: " + unit_number + "200,300"},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", " 100,200"}}, "fatal: " + unit_number + " 100"},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", "-5,10"}}, "fatal: " + unit_number + "-5"},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", "x,y"}}, "fatal: " + unit_number + "x"},
        {{"--report-time"}, {{"TESTRUN_TIME_UNIT", ",5"}}, "fatal: " + unit_number},
        {{"--report-time"},
         {{"TESTRUN_TIME_UNIT", "18446744073709551616,1"}},
         "fatal: " + unit_number + "18446744073709551616"},
        {{"--report-time"},
         {{"TESTRUN_TIME_UNIT", "5,18446744073709551616"}},
         "fatal: " + unit_number + "18446744073709551616"},
        // The first malformed setting in the order unit, integration, documentation.
        {{"--ensure-time"},
         {{"TESTRUN_TIME_UNIT", "1"}, {"TESTRUN_TIME_INTEGRATION", "2,1"}},
         "fatal: " + unit_two + "1"},
        {{"--report-time"},
         {{"TESTRUN_TIME_INTEGRATION", "x"}, {"TESTRUN_TIME_DOCTEST", "2,1"}},
         "fatal: Duration variable TESTRUN_TIME_INTEGRATION expected to have 2 numbers separated by comma, but got x"},
        {{"--report-time"},
         {{"TESTRUN_TIME_UNIT", "1,2"}, {"TESTRUN_TIME_DOCTEST", "1,z"}},
         "fatal: Duration value in variable TESTRUN_TIME_DOCTEST is expected to be a number, but got z"},
        // The stop comes at its place in the order: after the gates before it,
        // before every check after it.
        {{"--report-time", "--shuffle-seed", "x", "--color", "x", "--logfile", "l"},
         {{"TESTRUN_TIME_UNIT", "1"}},
         "fatal: " + unit_two + "1"},
        {{"--report-time", "--shuffle"},
         {{"TESTRUN_TIME_UNIT", "1"}, {"TESTRUN_SHUFFLE_SEED", "x"}},
         "fatal: " + unit_two + "1"},
        // A malformed seed setting.
        {{}, {{"TESTRUN_SHUFFLE_SEED", "abc"}}, "fatal: TESTRUN_SHUFFLE_SEED is `abc`, should be a number."},
        {{}, {{"TESTRUN_SHUFFLE_SEED", ""}}, "fatal: TESTRUN_SHUFFLE_SEED is ``, should be a number."},
        {{}, {{"TESTRUN_SHUFFLE_SEED", "-1"}}, "fatal: TESTRUN_SHUFFLE_SEED is `-1`, should be a number."},
        {{},
         {{"TESTRUN_SHUFFLE_SEED", "18446744073709551616"}},
         "fatal: TESTRUN_SHUFFLE_SEED is `18446744073709551616`, should be a number."},
        {{},
         {{"TESTRUN_SHUFFLE_SEED", "1\xff"}},
         "fatal: TESTRUN_SHUFFLE_SEED is `1\xef\xbf\xbd`, should be a number."},
        {{"--color", "x"}, {{"TESTRUN_SHUFFLE_SEED", "x"}}, "fatal: TESTRUN_SHUFFLE_SEED is `x`, should be a number."},
        {{"--shuffle-seed", "x"},
         {{"TESTRUN_SHUFFLE_SEED", "x"}},
         "error: argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
    };
    for (const auto& c : cases) {
        Env env = c.env;
        // emplace() keeps a value that is already there, so a row could set the marker itself and
        // not have it overwritten.
        env.emplace("TESTRUN_EXPERIMENTAL", "1");
        std::vector<std::string> args = c.args;
        // The attached form is a single argument, so it cannot take the row's first argument as
        // its value.
        args.insert(args.begin(), "-Zunstable-options");
        EXPECT_EQ(kind_and_text(parse(args, env)), c.expected) << describe(args, env);
    }

    // Without the experimental options the gate comes first and no setting is read.
    EXPECT_EQ(kind_and_text(parse({"--report-time"}, {{"TESTRUN_TIME_UNIT", "1"}})),
              "error: The \"report-time\" flag is only accepted on the experimental toolchain (TESTRUN_EXPERIMENTAL "
              "set) with -Z unstable-options");
}

}  // namespace
}  // namespace testrun
