#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/escape.hpp"

namespace testrun {
namespace {

std::string fffd(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += kReplacementCharacter;
    }
    return out;
}

// Each step on its own: what it decodes, and how far an invalid sequence
// reaches, which decides where the next step starts.
TEST(Utf8Decode, OneStepCoversASequenceOrItsMaximalInvalidSubpart) {
    const struct {
        std::string_view bytes;
        std::size_t pos;
        std::size_t length;
        bool valid;
        char32_t code_point;
    } cases[] = {
        {"a", 0, 1, true, U'a'},
        {"\x7F", 0, 1, true, 0x7F},
        {"\xC2\x80", 0, 2, true, 0x80},
        {"x\xC3\xA9", 1, 2, true, 0xE9},
        {"\xE2\x82\xAC", 0, 3, true, 0x20AC},
        {"\xED\x9F\xBF", 0, 3, true, 0xD7FF},
        {"\xEF\xBF\xBF", 0, 3, true, 0xFFFF},
        {"\xF0\x9F\x98\x80", 0, 4, true, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 0, 4, true, 0x10FFFF},
        // Invalid: the subpart ends before the first byte that cannot continue it.
        {"\xE2\x82", 0, 2, false, 0},
        {"\xE2\x82x", 0, 2, false, 0},
        {"\xF0\x9F\x98", 0, 3, false, 0},
        {"\xF0\x9F\x98\xF0", 0, 3, false, 0},
        {"\xC3\xC3\xA9", 0, 1, false, 0},
        {"\xED\xA0\x80", 0, 1, false, 0},      // a surrogate
        {"\xE0\x9F\xBF", 0, 1, false, 0},      // overlong
        {"\xF0\x8F\xBF\xBF", 0, 1, false, 0},  // overlong
        {"\xF4\x90\x80\x80", 0, 1, false, 0},  // above U+10FFFF
        {"\xC0\xAF", 0, 1, false, 0},
        {"\xF5\x80", 0, 1, false, 0},
        {"\x80", 0, 1, false, 0},
        {"\xFF", 0, 1, false, 0},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decode_utf8(c.bytes, c.pos);
        EXPECT_EQ(step.length, c.length) << testrun::quoted(c.bytes);
        EXPECT_EQ(step.valid, c.valid) << testrun::quoted(c.bytes);
        if (c.valid) {
            EXPECT_EQ(step.code_point, c.code_point) << testrun::quoted(c.bytes);
        }
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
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
TEST(Utf8Lossy, FindsTheOddByteAtEveryOffsetOfALongRun) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
        std::string invalid(40, 'a');
        invalid[offset] = '\xFF';
        std::string expected(40, 'a');
        expected.replace(offset, 1, kReplacementCharacter);
        EXPECT_EQ(utf8_lossy(invalid), expected) << offset;

        std::string valid(40, 'a');
        valid.insert(offset, "\xC3\xA9");
        EXPECT_EQ(utf8_lossy(valid), valid) << offset;
    }
}

TEST(Utf8Lossy, NoncharactersAreReplacedOnlyForXml) {
    const std::string input = "a\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xFF";
    EXPECT_EQ(utf8_lossy(input), "a\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD" + fffd(1));
    std::string for_xml = "x";
    append_utf8_lossy_for_xml(for_xml, input);
    EXPECT_EQ(for_xml, "xa" + fffd(4));
}

}  // namespace
}  // namespace testrun
