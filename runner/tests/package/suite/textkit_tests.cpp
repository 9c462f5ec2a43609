// textkit's suite, written the way a project writes its own: suites, tables
// of cases, fixtures, fatal and non-fatal checks of every family, notes and
// streamed messages. Every case passes except the two that say otherwise.
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/markers.hpp"
#include "textkit.hpp"

using Lines = std::vector<std::string>;

TESTRUN_SUITE(trim) {
    // This Row belongs to the suite; the split suite declares another with different members.
    struct Row {
        std::string_view label;
        std::string_view text;
        std::string_view trimmed;
    };

    const Row kRows[] = {
        {"empty", "", ""},
        {"only_spaces", " \t\r\n", ""},
        {"both_ends", "  a b  ", "a b"},
        {"inner_kept", "a  b", "a  b"},
    };

    TESTRUN_TABLE(cases, kRows, row) { CHECK_EQ(textkit::trim(row.text), row.trimmed) << "trimming " << row.text; }

    // Comparing addresses shows that nothing was copied: two leading spaces are skipped, so the
    // view starts at text.data() + 2 and holds the one character left.
    TESTRUN_TEST(returns_a_view_into_the_text) {
        const std::string text = "  x ";
        const std::string_view trimmed = textkit::trim(text);
        CHECK_EQ(trimmed.data(), text.data() + 2);
        CHECK_EQ(trimmed.size(), 1);
    }
}

TESTRUN_SUITE(split) {
    struct Row {
        std::string_view text;
        Lines parts;
    };

    // Named by their index: split::rows::0 and so on.
    const std::vector<Row> kRows = {
        {"", {}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {",", {"", ""}}, {"a,,b,", {"a", "", "b", ""}},
    };

    TESTRUN_TABLE(rows, kRows, row) {
        INFO("splitting \"" << row.text << "\"");
        const Lines parts = textkit::split(row.text, ',');
        // The fatal size check comes first, so a wrong number of parts is reported before any
        // element is compared.
        CHECK_EQ(parts.size(), row.parts.size());
        CHECK_RANGE_EQ(parts, row.parts);
    }

    // The empty text makes the round trip through an empty list: split returns no parts, and join
    // turns no parts into "".
    TESTRUN_TEST(join_undoes_it) {
        for (const std::string text : {"a", "a,b", ",x,", ""}) {
            // The check below doesn't end the loop, so the note tells which text a failure belongs
            // to.
            INFO("text " << text);
            EXPECT_EQ(textkit::join(textkit::split(text, ','), ","), text);
        }
    }
}

TESTRUN_SUITE(text) {
    TESTRUN_TEST(lowers_ascii_only) {
        CHECK_EQ(textkit::to_lower("MiXeD 42"), "mixed 42");
        // Both bytes lie outside ASCII, and std::tolower leaves them alone in the default "C"
        // locale.
        CHECK_EQ(textkit::to_lower("\xc3\x84"), "\xc3\x84");
    }

    TESTRUN_TEST(replaces_every_occurrence) {
        EXPECT_EQ(textkit::replace_all("a-b-c", "-", "+"), "a+b+c");
        // Matches don't overlap: the first two letters are replaced and the third is left over.
        EXPECT_EQ(textkit::replace_all("aaa", "aa", "b"), "ba");
        EXPECT_EQ(textkit::replace_all("keep", "", "x"), "keep");
        EXPECT_STARTS_WITH(textkit::replace_all("x.cpp", ".cpp", ".hpp"), "x.");
        EXPECT_ENDS_WITH(textkit::replace_all("x.cpp", ".cpp", ".hpp"), ".hpp");
    }

    TESTRUN_TEST(json_quotes_and_escapes) {
        const std::string quoted = textkit::json_quoted("say \"hi\"\n\x01");
        CHECK_STARTS_WITH(quoted, "\"");
        CHECK_CONTAINS(quoted, "\\\"hi\\\"");
        CHECK_CONTAINS(quoted, "\\n");
        CHECK_ENDS_WITH(quoted, "\\u0001\"");
        // Two outer quotes, "say " with 4, two escaped quotes with 4, "hi" with 2, the newline
        // escape with 2 and the control character with 6 make 20.
        CHECK_EQ(quoted.size(), 20);
    }
}

TESTRUN_SUITE(numbers) {
    struct Good {
        std::string_view label;
        std::string_view text;
        long value;
    };

    // The last two rows need a 64-bit long. The smallest value is written as a subtraction because
    // its magnitude alone doesn't fit in a long, and the minus sign is not part of a literal.
    const Good kGood[] = {
        {"zero", "0", 0},
        {"plus", "+7", 7},
        {"minus", "-12", -12},
        {"largest", "9223372036854775807", 9223372036854775807L},
        {"smallest", "-9223372036854775808", -9223372036854775807L - 1},
    };

    TESTRUN_TABLE(parses, kGood, row) { CHECK_EQ(textkit::parse_long(row.text), row.value); }

    struct Bad {
        std::string_view label;
        std::string_view text;
        std::string_view error;
    };

    // Offsets count from 0. The text in too_large has 19 digits; the first 18 are accepted and the
    // last, at offset 18, passes the limit. For sign_only the offset is the end of the text.
    const Bad kBad[] = {
        {"empty", "", "empty number at offset 0"},
        {"sign_only", "-", "sign without digits at offset 1"},
        {"letter", "12x", "unexpected 'x' at offset 2"},
        {"too_large", "9223372036854775808", "number out of range at offset 18"},
    };

    // Each row is parsed three times, to check the type of the error, its text, and that the
    // optional form turns the same error into an empty result.
    TESTRUN_TABLE(rejects, kBad, row) {
        CHECK_THROWS_AS(textkit::parse_long(row.text), textkit::ParseError);
        CHECK_THROWS_WITH(textkit::parse_long(row.text), row.error);
        CHECK_EQ(textkit::try_parse_long(row.text), std::nullopt);
    }

    TESTRUN_TEST(optional_form_agrees) {
        CHECK_EQ(textkit::try_parse_long("-5"), -5);
        CHECK_NOTHROW(textkit::try_parse_long("garbage"));
        CHECK_GT(*textkit::try_parse_long("10"), 9u);
        CHECK_LE(textkit::parse_long("-1"), 0);
    }

    TESTRUN_TEST(reports_where_it_stopped) {
        try {
            (void)textkit::parse_long("1234a");
            // Without this line a parse that wrongly succeeds would skip the catch block and the
            // case would pass with nothing checked.
            TESTRUN_FAIL("no error for 1234a");
        } catch (const textkit::ParseError& error) {
            CHECK_EQ(error.offset(), 4);
        }
    }
}

TESTRUN_SUITE(csv) {
    TESTRUN_TEST(plain_fields) { CHECK_RANGE_EQ(textkit::parse_csv_line("a,b,c"), (Lines{"a", "b", "c"})); }

    TESTRUN_TEST(quoted_fields_keep_commas_and_quotes) {
        // The comma at the end opens a third field that stays empty. Inside the second, each
        // doubled quote becomes one.
        const Lines fields = textkit::parse_csv_line("\"a,b\",\"say \"\"hi\"\"\",");
        CHECK_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0], "a,b");
        EXPECT_EQ(fields[1], "say \"hi\"");
        EXPECT_EQ(fields[2], "");
    }

    TESTRUN_TEST(unclosed_quote_is_an_error) {
        // The offset is that of the opening quote, not of the end of the line where the parser
        // notices.
        CHECK_THROWS_WITH(textkit::parse_csv_line("a,\"b"), "unclosed quote at offset 2");
    }

    // Unlike split, which returns no parts for an empty text.
    TESTRUN_TEST(empty_line_is_one_empty_field) { CHECK_EQ(textkit::parse_csv_line(""), Lines{""}); }
}

namespace {

// A template with the values most cases use, set up fresh for each case.
struct Greeting {
    textkit::Template greeting{"Hello, {name}! You have {count} new {things}."};

    // set returns the template itself, which allows the chain. All three names need a value before
    // render.
    void set_up() { greeting.set("name", "Ada").set("count", "3").set("things", "messages"); }
    // names reads the template's text and not the values, so the count stays 3 whatever a case has
    // set.
    void tear_down() { EXPECT_EQ(greeting.names().size(), 3) << "the template itself is unchanged"; }
};

}  // namespace

TESTRUN_SUITE(templates) {
    TESTRUN_FIXTURE_TEST(renders_every_value, Greeting) {
        CHECK_EQ(greeting.render(), "Hello, Ada! You have 3 new messages.");
    }

    // set replaces the values from set_up, while the name given there stays in place.
    TESTRUN_FIXTURE_TEST(values_can_change, Greeting) {
        greeting.set("count", "1").set("things", "message");
        CHECK_ENDS_WITH(greeting.render(), "1 new message.");
    }

    TESTRUN_FIXTURE_TEST(lists_its_names, Greeting) {
        CHECK_RANGE_EQ(greeting.names(), (std::vector<std::string_view>{"name", "count", "things"}));
    }

    TESTRUN_TEST(missing_value_throws) {
        // No value is set, so render already throws at {a}.
        const textkit::Template partial("{a}{b}");
        CHECK_THROWS_AS(partial.render(), std::out_of_range);
    }

    TESTRUN_TEST(unclosed_brace_throws) {
        // render and names each scan for braces on their own, so both are checked. The brace
        // stands at index 2.
        CHECK_THROWS_AS(textkit::Template("x {y").render(), textkit::ParseError);
        CHECK_THROWS_WITH(textkit::Template("x {y").names(), "unclosed brace at offset 2");
    }
}

TESTRUN_SUITE(words) {
    TESTRUN_TEST(counts_case_insensitively) {
        // Seven words, five of them distinct: "The", "THE" and "the" fall together under one
        // lowercase key.
        const std::map<std::string, std::size_t> counts = textkit::word_counts("The cat and THE hat, the end.");
        CHECK_EQ(counts.size(), 5);
        CHECK_EQ(CHECK_FOUND(counts, "the", "no count for the"), 3);
        EXPECT_EQ(counts,
                  (std::map<std::string, std::size_t>{{"and", 1}, {"cat", 1}, {"end", 1}, {"hat", 1}, {"the", 3}}));
    }

    TESTRUN_TEST(mean_length) {
        CHECK_NEAR(textkit::mean_word_length("a bb ccc"), 2.0, 1e-12);
        CHECK_DOUBLE_EQ(textkit::mean_word_length("one three"), 4.0);
        // Three letters in two words give 1.5, which a double holds exactly, so a tolerance of 0
        // is enough.
        CHECK_NEAR(textkit::mean_word_length("ab c"), 1.5, 0);
        CHECK_FLOAT_EQ(textkit::mean_word_length(""), 0.0f);
    }

    TESTRUN_TEST(wraps_at_spaces) {
        CHECK_EQ(textkit::wrap("the quick brown fox", 9), (Lines{"the quick", "brown fox"}));
        // A word longer than the width is neither cut nor dropped; it gets a line of its own.
        CHECK_EQ(textkit::wrap("unbreakable word", 4), (Lines{"unbreakable", "word"}));
        CHECK(textkit::wrap("   ", 3).empty());
    }

    TESTRUN_TEST(counts_unicode_words, testrun::ignore("textkit counts ASCII words only")) {
        CHECK_EQ(textkit::word_counts("\xc3\xa9t\xc3\xa9").size(), 1);
    }

    // What a failure looks like, kept as a case that must fail with it.
    TESTRUN_TEST(a_failure_names_both_values, testrun::should_panic("left: 5\n right: 4")) {
        EXPECT_EQ(textkit::word_counts("a b c d e").size(), 4) << "five words";
    }
}
