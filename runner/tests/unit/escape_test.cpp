#include "base/escape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace testrun {
namespace {

using namespace std::string_literals;

TEST(EscapeJson, EveryRowOfTheEscapeTable) {
    const struct {
        std::string input;
        std::string_view expected;
    } cases[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\x08", R"(\b)"},
        {"\t", R"(\t)"},
        {"\n", R"(\n)"},
        {"\x0C", R"(\f)"},
        {"\r", R"(\r)"},
        {"\0"s, R"(\u0000)"},
        {"\x01", R"(\u0001)"},
        {"\x07", R"(\u0007)"},
        {"\x0B", R"(\u000b)"},
        {"\x0E", R"(\u000e)"},
        {"\x1A", R"(\u001a)"},
        {"\x1B", R"(\u001b)"},
        {"\x1F", R"(\u001f)"},
        {"\x7F", R"(\u007f)"},
        // Unchanged: printable ASCII including the slash, and every byte from 0x80 up.
        {" /~'<>&", " /~'<>&"},
        {"\xC3\xA9\xE2\x82\xAC\x80\xFF", "\xC3\xA9\xE2\x82\xAC\x80\xFF"},
        {"a \"quoted\" C:\\path\twith\vtab", R"(a \"quoted\" C:\\path\twith\u000btab)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_escaped(c.input), c.expected) << testrun::quoted(c.input);
        // The signal handler's form agrees, given room.
        char room[64];
        EXPECT_EQ(std::string_view(room, json_escape_into(c.input, room)), c.expected) << testrun::quoted(c.input);
    }
    std::string appended = "x";
    append_json_escaped(appended, "\"y\"");
    EXPECT_EQ(appended, R"(x\"y\")");
}

TEST(EscapeJson, IntoAFullBufferStopsBeforeAnEscapeThatDoesNotFit) {
    char room[6];
    // "ab" then \u0001 needs six more: only what fits whole is written.
    EXPECT_EQ(std::string_view(room, json_escape_into("ab\x01", room)), "ab");
    EXPECT_EQ(std::string_view(room, json_escape_into("abcdefgh", room)), "abcdef");
    EXPECT_EQ(std::string_view(room, json_escape_into("abcd\"", room)), "abcd\\\"");
    EXPECT_EQ(json_escape_into("x", std::span<char>()), 0u);
}

TEST(EscapeJson, FindsAnEscapeAtEveryOffsetOfALongRun) {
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

TEST(EscapeQuoted, EscapesAsDocumentedAndStaysValidUtf8) {
    const struct {
        std::string input;
        std::string_view expected;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"back\\slash \"q\"", R"("back\\slash \"q\"")"},
        {"\t\r\n"s + '\0', R"("\t\r\n\0")"},
        {"\x01\x1B\x1F\x7F", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
        {"\xC2\x80\xC2\x9F", R"("\u{80}\u{9f}")"},  // C1 controls
        {"a\xC2\xA0"
         "b\xE2\x80\x83"
         "c",
         R"("a\u{a0}b\u{2003}c")"},  // spaces other than U+0020
        {"\xE2\x80\x8B\xE2\x80\xAE\xEF\xBB\xBF", R"("\u{200b}\u{202e}\u{feff}")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},
        // Printable non-ASCII stays.
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC",
         "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC\""},
        // Invalid bytes: one \x escape per byte of the invalid subpart.
        {"\xFF", R"("\xff")"},
        {"a\xE2\x82z", R"("a\xe2\x82z")"},
        {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
        {"\xC0\xAF", R"("\xc0\xaf")"},
    };
    for (const auto& c : cases) {
        const std::string result = testrun::quoted(c.input);
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(is_valid_utf8(result)) << result;
    }
}

TEST(EscapeCdata, AppliesTheStepsInOrder) {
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
    replace_all("\x01", kReplacementCharacter);
    replace_all("]]>", "]]]]><![CDATA[>");
    replace_all("<?", "<]]><![CDATA[?");
    // \x01 is gone by now, so it can mark the sections that line feeds open:
    // those, when empty, are the only ones removed.
    replace_all("\n", "]]>&#xA;\x01<![CDATA[");
    replace_all("\x01<![CDATA[]]>", "");
    replace_all("\x01", "");
    return "<![CDATA[" + text + "]]>";
}

TEST(EscapeCdata, OnePassAgreesWithTheStepsOnPieceCombinations) {
    const std::string_view pieces[] = {"]", "]]", ">", "<", "?", "\n", "<![CDATA[", "x", "\r", "\x01", "\xFF"};
    constexpr std::size_t kPieceCount = std::size(pieces);
    // Every combination of up to four pieces, then longer ones from a fixed sequence.
    for (std::size_t length = 1; length <= 4; ++length) {
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < length; ++i) {
            combinations *= kPieceCount;
        }
        for (std::size_t index = 0; index < combinations; ++index) {
            std::string input;
            for (std::size_t rest = index, i = 0; i < length; ++i, rest /= kPieceCount) {
                input += pieces[rest % kPieceCount];
            }
            ASSERT_EQ(cdata(input), cdata_by_steps(input)) << testrun::quoted(input);
        }
    }
    std::uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        for (int i = 0; i < 24; ++i) {
            state = state * 1103515245 + 12345;
            input += pieces[(state >> 16) % kPieceCount];
        }
        ASSERT_EQ(cdata(input), cdata_by_steps(input)) << testrun::quoted(input);
    }
}

// Output read back from a file reaches the encoder in pieces: cut anywhere
// (outside a UTF-8 sequence), in two or three, they give cdata() of the whole.
TEST(EscapeCdata, AnEncoderFedInPiecesGivesTheFormOfTheWhole) {
    const std::string_view pieces[] = {"]", "]]", ">", "<", "?", "\n", "<![CDATA[", "x", "\x01", "\xFF"};
    constexpr std::size_t kPieceCount = std::size(pieces);
    const auto fed = [](std::initializer_list<std::string_view> parts) {
        std::string out;
        CdataEncoder encoder;
        for (std::string_view part : parts) encoder.append(out, part);
        encoder.finish(out);
        return out;
    };
    for (std::size_t index = 0; index < kPieceCount * kPieceCount * kPieceCount; ++index) {
        const std::string input = std::string(pieces[index % kPieceCount]) +
                                  std::string(pieces[index / kPieceCount % kPieceCount]) +
                                  std::string(pieces[index / kPieceCount / kPieceCount]);
        const std::string whole = cdata(input);
        const std::string_view text(input);
        for (std::size_t first = 0; first <= text.size(); ++first) {
            ASSERT_EQ(fed({text.substr(0, first), text.substr(first)}), whole) << testrun::quoted(input) << first;
            for (std::size_t second = first; second <= text.size(); ++second) {
                ASSERT_EQ(fed({text.substr(0, first), text.substr(first, second - first), text.substr(second)}), whole)
                    << testrun::quoted(input) << first << ' ' << second;
            }
        }
    }
    EXPECT_EQ(fed({}), cdata(""));
}

TEST(EscapeOneLine, EscapesWhatBreaksALineAndKeepsEverythingElse) {
    const struct {
        std::string input;
        std::string_view expected;
    } cases[] = {
        {"plain --name=value", "plain --name=value"},
        {"a\nb\r\tc"s + '\0', R"(a\nb\r\tc\0)"},
        {"\x01\x1B[1m\x1F\x7F", R"(\u{1}\u{1b}[1m\u{1f}\u{7f})"},
        {"\xC2\x80\xC2\x85\xC2\x9F", R"(\u{80}\u{85}\u{9f})"},  // C1 controls
        {"\xE2\x80\xA8\xE2\x80\xA9", R"(\u{2028}\u{2029})"},    // line and paragraph separators
        // Kept: quotes and backslashes, other spaces and format characters,
        // which quoted text would escape.
        {"\"q\" back\\slash", "\"q\" back\\slash"},
        {"\xC2\xA0\xE2\x80\xA7\xE2\x80\x8B\xC3\xA9", "\xC2\xA0\xE2\x80\xA7\xE2\x80\x8B\xC3\xA9"},
        // Bytes that are not UTF-8 stay as they are, and a control right
        // after an unfinished sequence is still escaped.
        {"\xFF\xE2\x80", "\xFF\xE2\x80"},
        {"\xE2\x80\n\xC2\x1B", "\xE2\x80\\n\xC2\\u{1b}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_on_one_line(c.input), c.expected) << testrun::quoted(c.input);
    }
}

TEST(EscapeXmlAttribute, ReferencesAndReplacements) {
    const struct {
        std::string input;
        std::string_view expected;
    } cases[] = {
        {"dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive",
         "dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"\t\n\r", "&#x9;&#xA;&#xD;"},
        {std::string("\x01\x1F", 2) + '\0', "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xC3\xA9 \xE2\x82\xAC \x7F", "caf\xC3\xA9 \xE2\x82\xAC \x7F"},
        {"bad \xC3", "bad \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_attribute(c.input), c.expected);
    }
}

}  // namespace
}  // namespace testrun
