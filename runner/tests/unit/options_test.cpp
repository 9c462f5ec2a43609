/*
 * Checks how the command line is split into options and free arguments, and how the usage text is
 * laid out from the same kind of option table. The parser tests turn a whole parse into one line
 * of text through render, and check_splits compares that line with the expected one, so a case
 * needs only its arguments and a string. Most cases use the runner's own table from
 * runner_options; small local tables cover shapes such as options with a short name only. The
 * usage tests compare the text of usage_block down to its spaces, or look for whole rows in it.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace testrun {
namespace {

// A parse rendered as one line: each option that occurred, with "+" for a
// flag's occurrence and the quoted value otherwise, then the free arguments;
// or the failure message.
std::string render(std::span<const OptionDefinition> table, const std::vector<std::string>& args) {
    const auto parse = parse_options(table, args);
    if (!parse) {
        return "error: " + parse.error().message;
    }
    const ParsedOptions& parsed = *parse;
    std::string out;
    // occurrences()[i] belongs to table[i], so options come out in table order and not in the
    // order typed; only the values within one option keep the typed order.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& occurrences = parsed.occurrences()[i];
        if (occurrences.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += ' ';
        }
        // The long name is preferred. Reading short_name without a check relies on each row having
        // at least one of the two names.
        out += table[i].long_name.has_value() ? std::string(*table[i].long_name) : std::string(1, *table[i].short_name);
        out += '[';
        for (std::size_t k = 0; k < occurrences.size(); ++k) {
            out += k > 0 ? "," : "";
            // A missing value and an empty one must look different: a flag gives + while
            // "--format=" gives ''.
            out += occurrences[k].value.has_value() ? "'" + *occurrences[k].value + "'" : "+";
        }
        out += ']';
    }
    // Free arguments are quoted so that an empty one still shows: "" and "-" give free['','-'].
    if (!parsed.free_arguments().empty()) {
        out += out.empty() ? "free[" : " free[";
        for (std::size_t k = 0; k < parsed.free_arguments().size(); ++k) {
            out += (k > 0 ? ",'" : "'") + parsed.free_arguments()[k] + "'";
        }
        out += ']';
    }
    return out;
}

// The arguments as typed after the program name, and the line render must make of them.
struct SplitCase {
    std::vector<std::string> args;
    std::string expected;
};

// The failure message shows each argument in brackets, which makes empty arguments and stray
// spaces visible.
void check_splits(std::span<const OptionDefinition> table, std::span<const SplitCase> cases) {
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) {
            shown += "[" + arg + "] ";
        }
        EXPECT_EQ(render(table, c.args), c.expected) << shown;
    }
}

// The accepted rows fix the splitting rules. An option that needs a value takes the next argument
// whatever it looks like, even "--list" or "--". Within a group of short options the first one
// that takes a value swallows the rest, so "-qZhq" is quiet and Z with 'hq'. Only the first
// free-standing "--" is dropped, and everything after it is free.
TEST(OptionParser, SplitsTheRunnersCommandLine) {
    // An unknown option or a missing value is reported ahead of a duplicate, even one typed
    // earlier: "--list --list --bogus" complains about 'bogus'. A duplicate is named by its long
    // name where it has one, while "--h=x" is named 'h' as typed. An unknown short option is
    // reported as a whole character, so the two bytes after "-q" appear together. The last row
    // gives its length of 5 because a plain literal would end at the zero byte.
    const SplitCase cases[] = {
        {{}, ""},
        {{"-hq"}, "help[+] quiet[+]"},
        {{"--h"}, "help[+]"},
        {{"--skip", "a", "--skip", "b"}, "skip['a','b']"},
        {{"--skip=a", "-q", "--skip", "b"}, "skip['a','b'] quiet[+]"},
        {{"--format="}, "format['']"},
        {{"--format=a=b"}, "format['a=b']"},
        {{"--test-threads", "--list"}, "test-threads['--list']"},
        {{"--test-threads", "--"}, "test-threads['--']"},
        {{"--logfile", ""}, "logfile['']"},
        {{"foo", "--", "--list"}, "free['foo','--list']"},
        {{"--", "--", "-h"}, "free['--','-h']"},
        {{"a", "--list", "b"}, "list[+] free['a','b']"},
        {{"", "-"}, "free['','-']"},
        {{"-Zunstable-options"}, "Z['unstable-options']"},
        {{"-Z", "unstable-options"}, "Z['unstable-options']"},
        {{"-qZ", "x"}, "quiet[+] Z['x']"},
        {{"-qZhq"}, "quiet[+] Z['hq']"},
        {{"-Z", "-h"}, "Z['-h']"},
        {{"--nocapture"}, "nocapture[+]"},
        // Duplicates are checked after every argument was read, in table
        // order, so "color" is reported before "format" whatever the order given.
        {{"--list", "--list"}, "error: Option 'list' given more than once"},
        {{"-h", "-h"}, "error: Option 'help' given more than once"},
        {{"-hh"}, "error: Option 'help' given more than once"},
        {{"--h", "--help"}, "error: Option 'help' given more than once"},
        {{"-Z", "a", "-Zb"}, "error: Option 'Z' given more than once"},
        {{"--format", "a", "--format", "b", "--color", "c", "--color", "d"},
         "error: Option 'color' given more than once"},
        {{"--list", "--list", "--bogus"}, "error: Unrecognized option: 'bogus'"},
        {{"-qx"}, "error: Unrecognized option: 'x'"},
        {{"-list"}, "error: Unrecognized option: 'l'"},
        {{"--bogus=1"}, "error: Unrecognized option: 'bogus'"},
        {{"--Help"}, "error: Unrecognized option: 'Help'"},
        {{"--lis"}, "error: Unrecognized option: 'lis'"},
        {{"--=x"}, "error: Unrecognized option: ''"},
        {{"--x"}, "error: Unrecognized option: 'x'"},
        {{"-h=x"}, "error: Unrecognized option: '='"},
        {{"-q\xc3\xa9"}, "error: Unrecognized option: '\xc3\xa9'"},
        {{"--list=yes"}, "error: Option 'list' does not take an argument"},
        {{"--list="}, "error: Option 'list' does not take an argument"},
        {{"--h=x"}, "error: Option 'h' does not take an argument"},
        {{"--test-threads"}, "error: Argument to option 'test-threads' missing"},
        {{"-q", "-Z"}, "error: Argument to option 'Z' missing"},
        {{"--list", "--list", "--color"}, "error: Argument to option 'color' missing"},
        {{"-- ", "x"}, "error: Unrecognized option: ' '"},
        // Whatever was typed, the message stays on one line.
        {{"--list\n"}, "error: Unrecognized option: 'list\\n'"},
        {{"--li\r\nst=1"}, "error: Unrecognized option: 'li\\r\\nst'"},
        {{"-q\x1b[1m"}, "error: Unrecognized option: '\\u{1b}'"},
        {{"--a\tb\x7f\x01"}, "error: Unrecognized option: 'a\\tb\\u{7f}\\u{1}'"},
        {{"--a\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xc2\xa0"},
         "error: Unrecognized option: 'a\\u{85}\\u{2028}\\u{2029}\xc2\xa0'"},
        {{std::string("--a\0b", 5)}, "error: Unrecognized option: 'a\\0b'"},
    };
    // The expected lines depend on the row order of this table, for example skip before quiet and
    // color before format; moving its rows changes them.
    check_splits(runner_options(), cases);
}

// A short name alone works after two dashes too, so "--v" finds v, but the help text "verbose" is
// no name and "--verbose" is unknown. Both names of one option share their occurrences, which
// makes "-n1 --count 2" a duplicate.
TEST(OptionParser, ShortOnlyOptionsAndRepeatsOfAShortAlias) {
    // The fields are short name, long name, value hint, help text and kind. Only the
    // RepeatableValue row may occur twice.
    const std::array table = {
        OptionDefinition{'v', std::nullopt, "", "verbose", OptionKind::Flag},
        OptionDefinition{'o', std::nullopt, "FILE", "output", OptionKind::RepeatableValue},
        OptionDefinition{'n', "count", "N", "count", OptionKind::Value},
    };
    // In the first row "-vo" sets v and lets o take the next argument, 'a'; "-oob" then gives o a
    // second value, 'ob', from the rest of its own argument.
    const SplitCase cases[] = {
        {{"-vo", "a", "-oob"}, "v[+] o['a','ob']"},
        {{"-v", "-v"}, "error: Option 'v' given more than once"},
        {{"-n1", "--count", "2"}, "error: Option 'count' given more than once"},
        {{"--count=-n"}, "count['-n']"},
        {{"--v"}, "v[+]"},
        {{"--verbose"}, "error: Unrecognized option: 'verbose'"},
    };
    check_splits(table, cases);
}

TEST(OptionParser, QueriesAcceptEitherName) {
    const std::vector<std::string> args = {"-q", "--skip", "b", "x", "--skip=a", "-Zv"};
    const auto parse = parse_options(runner_options(), args);
    // The parse may only be dereferenced when it succeeded, so the test must stop here otherwise.
    ASSERT_TRUE(parse.has_value()) << parse.error().message;
    const ParsedOptions& parsed = *parse;
    EXPECT_TRUE(parsed.occurred("q"));
    EXPECT_TRUE(parsed.occurred("quiet"));
    EXPECT_FALSE(parsed.occurred("help"));
    EXPECT_FALSE(parsed.occurred("h"));
    // Asking for a name that is not in the table is answered like an option that was not given; it
    // is no error.
    EXPECT_FALSE(parsed.occurred("no-such-option"));
    EXPECT_EQ(parsed.value("Z"), "v");
    // With several occurrences value gives the first one typed, "b", although "a" follows it.
    EXPECT_EQ(parsed.value("skip"), "b");
    // A flag that occurred and an option that did not both give no value; only occurred tells them
    // apart.
    EXPECT_EQ(parsed.value("quiet"), std::nullopt);
    EXPECT_EQ(parsed.value("color"), std::nullopt);
    // The spellings "--skip b" and "--skip=a" end up in one list, in typed order.
    EXPECT_EQ(parsed.values("skip"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(parsed.values("color"), std::vector<std::string>{});
    EXPECT_EQ(parsed.free_arguments(), std::vector<std::string>{"x"});
}

// Help text starts after 24 characters and holds up to 54 per line. A flag's name counts with the
// space after it: "--abcdefghijkl" takes 8 + 14 + 1 = 23 and is padded, while one more letter
// makes 24 and moves the help to the next line.
TEST(UsageLayout, RowsAlignAtColumnTwentyFourAndWrapAtFiftyFour) {
    // The rows cover one layout rule each. Runs of blanks collapse and blank lines vanish, but a
    // line break before text is kept. Eleven words of four letters fill a line exactly, 44 + 10 =
    // 54, and a word longer than a line stays whole on its own line.
    const std::array table = {
        OptionDefinition{'a', "all", "", "Short help", OptionKind::Flag},
        OptionDefinition{'b', std::nullopt, "X", "  Trimmed,   runs   collapse\n\n   \n  indented line\n",
                         OptionKind::Value},
        OptionDefinition{std::nullopt, "abcdefghijkl", "", "Padded", OptionKind::Flag},
        OptionDefinition{std::nullopt, "abcdefghijklm", "", "Next line", OptionKind::Flag},
        OptionDefinition{std::nullopt, "wrap", "",
                         "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo",
                         OptionKind::Flag},
        OptionDefinition{std::nullopt, "long-word", "",
                         "x 0123456789012345678901234567890123456789012345678901234567 y", OptionKind::Flag},
        // 27 two-byte characters plus a space and 26 more: 54 characters, 107 bytes.
        OptionDefinition{std::nullopt, "wide", "\xc3\xa9\xc3\xa9",
                         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 "
                         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                         OptionKind::Value},
        OptionDefinition{std::nullopt, "silent", "", " \n ", OptionKind::Flag},
    };
    const std::string e27 =
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    // Each character takes two bytes, so cutting two bytes leaves 26 characters.
    const std::string e26 = e27.substr(2);
    // The name column is measured in characters as well: "--wide" with its two-character hint ends
    // at 8 + 6 + 1 + 2 = 17, so seven spaces follow. Help made only of blanks leaves the padded
    // name by itself.
    const std::string expected =
        "Usage: x\n"
        "\n"
        "Options:\n"
        "    -a, --all           Short help\n"
        "    -b X                Trimmed, runs collapse\n"
        "                        indented line\n"
        "        --abcdefghijkl  Padded\n"
        "        --abcdefghijklm \n"
        "                        Next line\n"
        "        --wrap          aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk\n"
        "                        llll mmmm nnnn oooo\n"
        "        --long-word     x\n"
        "                        0123456789012345678901234567890123456789012345678901234567\n"
        "                        y\n"
        "        --wide \xc3\xa9\xc3\xa9       " +
        e27 + " " + e26 +
        "\n"
        "        --silent        \n";
    EXPECT_EQ(usage_block("Usage: x", table), expected);
}

// One short name anywhere in a table indents the rows without one by eight, as in the test above;
// with none at all the indent is four, which leaves room for names four letters longer.
TEST(UsageLayout, WithoutShortNamesNoRoomIsKeptForThem) {
    const std::array table = {
        OptionDefinition{std::nullopt, "abcdefghijklmnop", "", "fits", OptionKind::Flag},     // 23 wide with its space
        OptionDefinition{std::nullopt, "abcdefghijklmnopq", "", "breaks", OptionKind::Flag},  // 24 wide with its space
        OptionDefinition{std::nullopt, "n", "N", "value", OptionKind::Value},
    };
    EXPECT_EQ(usage_block("B", table),
              "B\n\nOptions:\n"
              "    --abcdefghijklmnop  fits\n"
              "    --abcdefghijklmnopq \n"
              "                        breaks\n"
              "    --n N               value\n");
    // An empty table still prints the heading, followed by one empty line.
    EXPECT_EQ(usage_block("B", std::span<const OptionDefinition>()), "B\n\nOptions:\n\n");
}

TEST(UsageLayout, TheRunnersRowsForLogfileZAndIncludeIgnored) {
    const std::string usage = usage_block("Usage: prog [OPTIONS] [FILTERS...]", runner_options());
    // The line breaks at both ends of the searched text tie it to a complete row, while other rows
    // may change freely.
    EXPECT_NE(usage.find("\n        --logfile PATH  Write logs to the specified file (deprecated)\n"),
              std::string::npos);
    // A value hint adds no space of its own to the width, so this name part is 4 + 2 + 1 + 16 = 23
    // characters and the help still fits beside it.
    EXPECT_NE(usage.find("\n    -Z unstable-options Enable the flags that only the experimental toolchain\n"
                         "                        (TESTRUN_EXPERIMENTAL set) accepts:\n"
                         "                        unstable-options = Allow use of experimental features\n"),
              std::string::npos);
    // The name part is 8 + 17 = 25 characters before its space, so the help moves down. Searching
    // from the heading also fixes this as the first row.
    EXPECT_NE(usage.find("Options:\n        --include-ignored \n"
                         "                        Run ignored and not ignored tests\n"),
              std::string::npos);
}

}  // namespace
}  // namespace testrun
