#include "base/text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/check.hpp"

namespace testrun {
namespace {

using namespace std::string_literals;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += kFffd;
    }
    return out;
}

TEST(TextLossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF, just below the surrogates
        // Truncated sequences: the valid prefix is one replacement.
        {"\xC3", fffd(1)},
        {"\xE2\x82", fffd(1)},
        {"\xF0\x9F\x98", fffd(1)},
        {"\xE2\x82x", fffd(1) + "x"},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", fffd(1) + "\xF0\x9F\x98\x80"},
        {"a\xC3", "a" + fffd(1)},
        // Overlong forms: the lead byte cannot start them, so every byte is its own subpart.
        {"\xC0\xAF", fffd(2)},
        {"\xC1\xBF", fffd(2)},
        {"\xE0\x80\xAF", fffd(3)},
        {"\xF0\x80\x80\xAF", fffd(4)},
        // Surrogates and code points above U+10FFFF.
        {"\xED\xA0\x80", fffd(3)},
        {"\xED\xBF\xBF", fffd(3)},
        {"\xF4\x90\x80\x80", fffd(4)},
        {"\xF5\x80", fffd(2)},
        // Lone continuation bytes and bytes that never occur.
        {"\x80", fffd(1)},
        {"\xBF\xBF", fffd(2)},
        {"x\xFEy\xFFz", "x" + fffd(1) + "y" + fffd(1) + "z"},
        // The worked example of the Unicode standard's substitution practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + fffd(3) + "b" + fffd(1) + "c" + fffd(2) + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.input), c.expected) << testrun::quoted(c.input);
        std::string appended = "prefix";
        append_utf8_lossy(appended, c.input);
        EXPECT_EQ(appended, "prefix" + c.expected);
    }
}

// The word-at-a-time path must notice an invalid or non-ASCII byte wherever it
// stands in a long run.
TEST(TextLossyUtf8, FindsTheOddByteAtEveryOffsetOfALongRun) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
        std::string invalid(40, 'a');
        invalid[offset] = '\xFF';
        std::string expected(40, 'a');
        expected.replace(offset, 1, kFffd);
        EXPECT_EQ(utf8_lossy(invalid), expected) << offset;

        std::string valid(40, 'a');
        valid.insert(offset, "\xC3\xA9");
        EXPECT_EQ(utf8_lossy(valid), valid) << offset;
    }
}

TEST(TextJsonEscape, EveryRowOfTheEscapeTable) {
    const struct {
        std::string input;
        std::string_view expected;
    } cases[] = {
        {"\"", R"(\")"},       {"\\", R"(\\)"},       {"\x08", R"(\b)"},     {"\t", R"(\t)"},
        {"\n", R"(\n)"},       {"\x0C", R"(\f)"},     {"\r", R"(\r)"},       {"\0"s, R"(\u0000)"},
        {"\x01", R"(\u0001)"}, {"\x07", R"(\u0007)"}, {"\x0B", R"(\u000b)"}, {"\x0E", R"(\u000e)"},
        {"\x1A", R"(\u001a)"}, {"\x1B", R"(\u001b)"}, {"\x1F", R"(\u001f)"}, {"\x7F", R"(\u007f)"},
        // Unchanged: printable ASCII including the slash, and every byte from 0x80 up.
        {" /~'<>&", " /~'<>&"},
        {"\xC3\xA9\xE2\x82\xAC\x80\xFF", "\xC3\xA9\xE2\x82\xAC\x80\xFF"},
        {"a \"quoted\" C:\\path\twith\vtab", R"(a \"quoted\" C:\\path\twith\u000btab)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_escaped(c.input), c.expected) << testrun::quoted(c.input);
    }
    std::string appended = "x";
    append_json_escaped(appended, "\"y\"");
    EXPECT_EQ(appended, R"(x\"y\")");
}

TEST(TextJsonEscape, FindsAnEscapeAtEveryOffsetOfALongRun) {
    for (const char special : {'"', '\\', '\n', '\x1F', '\x7F', '\0'}) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            std::string input(40, 'a');
            input[offset] = special;
            const std::string escaped = json_escaped(input);
            const std::string expected =
                std::string(offset, 'a') + json_escaped(std::string(1, special)) + std::string(39 - offset, 'a');
            EXPECT_EQ(escaped, expected) << offset << " " << static_cast<int>(special);
        }
    }
    // High bytes next to each other must not look like control characters.
    const std::string high = "\xA0\xA2\xDC\xFF\x80\x9F\x9F\x90\xA0\xA2\xDC\xFF\x80\x9F\x9F\x90";
    EXPECT_EQ(json_escaped(high), high);
}

TEST(TextQuoted, EscapesAsDocumentedAndStaysValidUtf8) {
    const struct {
        std::string input;
        std::string_view expected;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"back\\slash \"q\"", R"("back\\slash \"q\"")"},
        {"\t\r\n"s + '\0', R"("\t\r\n\0")"},
        {"\x01\x1B\x1F\x7F", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
        {"\xC2\x80\xC2\x9F", R"("\u{80}\u{9f}")"},                     // C1 controls
        {"a\xC2\xA0" "b\xE2\x80\x83" "c", R"("a\u{a0}b\u{2003}c")"},   // spaces other than U+0020
        {"\xE2\x80\x8B\xE2\x80\xAE\xEF\xBB\xBF", R"("\u{200b}\u{202e}\u{feff}")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},
        // Printable non-ASCII stays.
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC\""},
        // Invalid bytes: one \x escape per byte of the invalid subpart.
        {"\xFF", R"("\xff")"},
        {"a\xE2\x82z", R"("a\xe2\x82z")"},
        {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
        {"\xC0\xAF", R"("\xc0\xaf")"},
    };
    for (const auto& c : cases) {
        const std::string result = testrun::quoted(c.input);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(utf8_lossy(result), result) << "not valid UTF-8: " << result;
    }
}

TEST(TextCdata, AppliesTheStepsInOrder) {
    const struct {
        std::string input;
        std::string_view expected;
    } cases[] = {
        {"", "<![CDATA[]]>"},
        {"x", "<![CDATA[x]]>"},
        {"x\n", "<![CDATA[x]]>&#xA;<![CDATA[]]>"},
        {"\nx", "<![CDATA[]]>&#xA;<![CDATA[x]]>"},
        {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"a\nb\n", "<![CDATA[a]]>&#xA;<![CDATA[b]]>&#xA;<![CDATA[]]>"},
        {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
        {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
        {"<![CDATA[]]>", "<![CDATA[<![CDATA[]]]]><![CDATA[>]]>"},
        // A "<![CDATA[" that the output itself holds stays text: only the empty
        // sections that line feeds make are dropped, so it reads back unchanged.
        {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"x\n<![CDATA[\ny", "<![CDATA[x]]>&#xA;<![CDATA[<![CDATA[]]>&#xA;<![CDATA[y]]>"},
        {"cr\r\nkept\r", "<![CDATA[cr\r]]>&#xA;<![CDATA[kept\r]]>"},
        {"tab\tand <tag> & amp", "<![CDATA[tab\tand <tag> & amp]]>"},
        {"bad \xFF byte", "<![CDATA[bad \xEF\xBF\xBD byte]]>"},
        // Characters XML cannot carry become U+FFFD like invalid bytes.
        {"\x1B[31mred\x1B[0m", "<![CDATA[\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m]]>"},
        {"nul\0!"s, "<![CDATA[nul\xEF\xBF\xBD!]]>"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cdata(c.input), c.expected) << testrun::quoted(c.input);
    }
}

// The steps, one whole-text replacement after the other, against
// which the one-pass form is checked on texts made of the pieces that matter.
std::string cdata_by_steps(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    const auto replace_all = [&](std::string_view from, std::string_view to) {
        std::string result;
        std::size_t done = 0;
        for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, done)) {
            result.append(text, done, found - done).append(to);
            done = found + from.size();
        }
        text = result.append(text, done, std::string::npos);
    };
    replace_all("\x01", kFffd);
    replace_all("]]>", "]]]]><![CDATA[>");
    replace_all("<?", "<]]><![CDATA[?");
    // \x01 is gone by now, so it can mark the sections that line feeds open:
    // those, when empty, are the only ones removed.
    replace_all("\n", "]]>&#xA;\x01<![CDATA[");
    replace_all("\x01<![CDATA[]]>", "");
    replace_all("\x01", "");
    return "<![CDATA[" + text + "]]>";
}

TEST(TextCdata, OnePassAgreesWithTheStepsOnPieceCombinations) {
    const std::string_view pieces[] = {"]", "]]", ">", "<", "?", "\n", "<![CDATA[", "x", "\r", "\x01", "\xFF"};
    constexpr std::size_t piece_count = std::size(pieces);
    // Every combination of up to four pieces, then longer ones from a fixed sequence.
    for (std::size_t length = 1; length <= 4; ++length) {
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < length; ++i) {
            combinations *= piece_count;
        }
        for (std::size_t index = 0; index < combinations; ++index) {
            std::string input;
            for (std::size_t rest = index, i = 0; i < length; ++i, rest /= piece_count) {
                input += pieces[rest % piece_count];
            }
            ASSERT_EQ(cdata(input), cdata_by_steps(input)) << testrun::quoted(input);
        }
    }
    std::uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        for (int i = 0; i < 24; ++i) {
            state = state * 1103515245 + 12345;
            input += pieces[(state >> 16) % piece_count];
        }
        ASSERT_EQ(cdata(input), cdata_by_steps(input)) << testrun::quoted(input);
    }
}

TEST(TextSeconds, ShortestRoundTripWithoutExponent) {
    const struct {
        Duration duration;
        std::string_view expected;
    } cases[] = {
        {Duration{0, 0}, "0"},
        {Duration{0, 250'000'000}, "0.25"},
        {Duration{0, 500'000'000}, "0.5"},
        {Duration{1, 0}, "1"},
        {Duration{2, 0}, "2"},
        {Duration{0, 137'000}, "0.000137"},
        {Duration{0, 1}, "0.000000001"},
        {Duration{1, 100'000'000}, "1.1"},
        {Duration{12345, 678'901'234}, "12345.678901234"},
        {Duration{100'000'000'000'000'000ULL, 0}, "100000000000000000"},
        {Duration{1'000'000'000'000'000ULL, 500'000'000}, "1000000000000000.5"},
        {Duration{UINT64_MAX, 999'999'999}, "18446744073709551616"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds_shortest(c.duration), c.expected) << c.duration.secs << "s " << c.duration.nanos << "ns";
    }
}

TEST(TextSeconds, FixedDecimalsRoundHalfUpFromTheExactValue) {
    const struct {
        Duration duration;
        int decimals;
        std::string_view expected;
    } cases[] = {
        {Duration{1, 234'567'800}, 3, "1.235"},
        {Duration{0, 4'000'000}, 3, "0.004"},
        {Duration{0, 0}, 3, "0.000"},
        {Duration{0, 0}, 2, "0.00"},
        {Duration{0, 995'000'000}, 2, "1.00"},
        {Duration{0, 994'999'999}, 2, "0.99"},
        {Duration{0, 1'500'000}, 3, "0.002"},
        {Duration{0, 1'499'999}, 3, "0.001"},
        {Duration{9, 999'500'000}, 3, "10.000"},
        {Duration{59, 999'999'999}, 2, "60.00"},
        {Duration{7, 5'000'000}, 2, "7.01"},
        {Duration{2, 500'000'000}, 0, "3"},
        {Duration{0, 123'456'789}, 9, "0.123456789"},
        {Duration{0, 123'456'789}, 11, "0.12345678900"},
        {Duration{UINT64_MAX - 1, 999'999'999}, 2, "18446744073709551615.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds_fixed(c.duration, c.decimals), c.expected)
            << c.duration.secs << "s " << c.duration.nanos << "ns, " << c.decimals;
    }
}

TEST(TextSeconds, ShortFormFromTheIntegerPartsAgreesWithTheGeneralConversion) {
    // The shortest form is built from the integer parts when that is provably
    // what converting the double gives; compare with the conversion itself
    // over the whole range of the shortcut and past its edge.
    const auto general = [](Duration duration) {
        char buffer[128];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, duration.as_seconds(), std::chars_format::fixed);
        return std::string(buffer, result.ptr);
    };
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<Duration> durations;
    for (std::uint64_t secs : {0ULL, 1ULL, 2ULL, 59ULL, 3600ULL, (1ULL << 20) - 1, 1ULL << 20, (1ULL << 21) + 3}) {
        for (std::uint32_t nanos : {0u, 1u, 5u, 999'999'999u, 500'000'000u, 123'456'789u, 100u, 1'953'125u}) {
            durations.push_back(Duration{secs, nanos});
        }
    }
    for (int i = 0; i < 300'000; ++i) {
        const std::uint64_t bits = next();
        const int magnitude = static_cast<int>(bits % 23);  // whole seconds of 0 to 22 bits
        durations.push_back(Duration{(bits >> 8) & ((1ULL << magnitude) - 1),
                                     static_cast<std::uint32_t>(next() % 1'000'000'000u)});
    }
    for (const Duration& duration : durations) {
        ASSERT_EQ(seconds_shortest(duration), general(duration)) << duration.secs << "s " << duration.nanos << "ns";
    }
}

}  // namespace
}  // namespace testrun
