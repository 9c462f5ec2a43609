#include "base/escape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/byte_scan.hpp"
#include "base/byte_sink.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace testrun {
namespace {

using byte_scan::find_special;
using byte_scan::flag_ascii;

// The backslash form of a code point shared by quoted text and one-line
// messages: the four short escapes, else \u{...} in as few digits as needed.
void append_code_point_escape(std::string& out, char32_t code_point) {
    switch (code_point) {
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        case '\0': out += "\\0"; return;
        default: break;
    }
    out += "\\u{";
    append_hex(out, static_cast<std::uint32_t>(code_point));
    out += '}';
}

// Code points shown as \u{...} in quoted text besides the six with short
// escapes. The set is the C0 controls, DEL and the C1 controls, every space
// other than U+0020 (so that a no-break space cannot pass for a space), the
// line and paragraph separators, the invisible format characters (soft
// hyphen, zero-width characters, bidirectional controls, the byte order
// mark, interlinear annotation, tags) and the noncharacters U+FFFE/U+FFFF.
// Everything else, letters of every script and unassigned code points
// included, is written as it is.
bool is_non_printable(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range kRanges[] = {
        {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD},   {0x061C, 0x061C},   {0x1680, 0x1680}, {0x180E, 0x180E},
        {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000}, {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const Range& range : kRanges) {
        if (c < range.first) {
            return false;
        }
        if (c <= range.last) {
            return true;
        }
    }
    return false;
}

// Code points that would end or break the line a message stands on: the C0
// controls, DEL, the C1 controls and the line and paragraph separators.
bool breaks_line(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Bitwise rather than short-circuit operators, so that the block test has no
// branches and can be vectorized.
constexpr bool needs_json_escape(unsigned char byte) {
    return (byte < 0x20) | (byte == '"') | (byte == '\\') | (byte == 0x7F);
}

struct JsonEscape {
    char text[7] = {};
    std::uint8_t length = 0;
};

constexpr std::array<JsonEscape, 128> make_json_escapes() {
    std::array<JsonEscape, 128> table{};
    for (unsigned byte = 0; byte < 128; ++byte) {
        JsonEscape& escape = table[byte];
        const auto short_form = [&](char letter) {
            escape.length = 2;
            escape.text[0] = '\\';
            escape.text[1] = letter;
        };
        switch (byte) {
            case '"': short_form('"'); break;
            case '\\': short_form('\\'); break;
            case 0x08: short_form('b'); break;
            case 0x09: short_form('t'); break;
            case 0x0A: short_form('n'); break;
            case 0x0C: short_form('f'); break;
            case 0x0D: short_form('r'); break;
            default:
                if (needs_json_escape(static_cast<unsigned char>(byte))) {
                    escape.length = 6;
                    const char text[] = {'\\', 'u', '0', '0', hex_digit(byte >> 4), hex_digit(byte)};
                    for (int i = 0; i < 6; ++i) {
                        escape.text[i] = text[i];
                    }
                }
        }
    }
    return table;
}

constexpr std::array<JsonEscape, 128> kJsonEscapes = make_json_escapes();

constexpr bool is_cdata_special(unsigned char byte) { return (byte < 0x20) | (byte == ']') | (byte == '<'); }

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid) {
            for (std::size_t i = 0; i < step.length; ++i) {
                out += "\\x";
                append_hex_digits(out, static_cast<unsigned char>(text[pos + i]), 2);
            }
        } else if (step.code_point == '\\' || step.code_point == '"') {
            out += '\\';
            out += static_cast<char>(step.code_point);
        } else if (is_non_printable(step.code_point)) {
            append_code_point_escape(out, step.code_point);
        } else {
            out.append(text, pos, step.length);
        }
        pos += step.length;
    }
    out += '"';
    return out;
}

std::string shown_on_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = decode_utf8(text, pos);
        if (step.valid && breaks_line(step.code_point)) {
            append_code_point_escape(out, step.code_point);
        } else {
            out.append(text, pos, step.length);
        }
        pos += step.length;
    }
    return out;
}

void append_json_escaped(std::string& out, std::string_view bytes) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    ByteSink sink(out, size + size / 8 + 16);
    std::size_t pos = 0;
    const auto escape = [&](unsigned char byte) {
        const JsonEscape& entry = kJsonEscapes[byte];
        std::memcpy(sink.room(sizeof entry.text), entry.text, sizeof entry.text);
        sink.commit(entry.length);
    };
    const auto flags = [](std::uint64_t word) { return flag_ascii<'"', '\\', 0x7F>(word, 0x20); };
    while (pos < size) {
        const std::size_t special = find_special(data, size, pos, needs_json_escape, flags);
        sink.append_run(data, size, pos, special);
        if (special == size) {
            break;
        }
        escape(static_cast<unsigned char>(data[special]));
        pos = special + 1;
    }
    sink.finish();
}

std::size_t json_escape_into(std::string_view bytes, std::span<char> out) {
    std::size_t used = 0;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        const JsonEscape* escape =
            code < kJsonEscapes.size() && kJsonEscapes[code].length != 0 ? &kJsonEscapes[code] : nullptr;
        const std::size_t length = escape != nullptr ? escape->length : 1;
        if (out.size() - used < length) break;
        if (escape != nullptr) {
            for (std::size_t i = 0; i < length; ++i) out[used + i] = escape->text[i];
        } else {
            out[used] = byte;
        }
        used += length;
    }
    return used;
}

std::string json_escaped(std::string_view bytes) {
    std::string out;
    append_json_escaped(out, bytes);
    return out;
}

// The steps of the CDATA form, done in one pass over the decoded text. The
// patterns of the first three steps ("]]>", "<?", line feed) share no
// character, so each only ever matches original text. The removal of
// "<![CDATA[]]>" can only match where a line feed's "]]>" directly follows a
// "<![CDATA[": the one that ends the previous line feed's piece, or one that
// stands in the text itself. So a line feed's "<![CDATA[" is held back until
// something other than another line feed follows, and a literal one just
// before a line feed is dropped with it. The enclosing "<![CDATA[" is never
// part of a removal.
//
// Besides the lossy decoding, characters that XML cannot carry at all (the C0
// controls other than tab, line feed and carriage return, and U+FFFE/U+FFFF)
// become U+FFFD like invalid bytes do: otherwise a case that prints a colour
// escape would make the whole document unreadable to an XML parser.
void CdataEncoder::append(std::string& out, std::string_view bytes) { encode(out, bytes, false); }

void CdataEncoder::finish(std::string& out) { encode(out, {}, true); }

void CdataEncoder::encode(std::string& out, std::string_view bytes, bool last) {
    constexpr std::string_view kOpen = "<![CDATA[";
    std::string text = std::move(held_);
    held_.clear();
    append_utf8_lossy_for_xml(text, bytes);
    // A piece that ends in "]", "]]" or "<" may end in the first characters
    // of "]]>" or "<?": those wait for the next piece. Neither pattern can
    // end in such a tail, so a match never straddles what is held back.
    std::size_t size = text.size();
    if (!last) {
        const std::string_view whole(text);
        if (whole.ends_with("]]")) {
            size -= 2;
        } else if (whole.ends_with(']') || whole.ends_with('<')) {
            size -= 1;
        }
    }
    const char* const data = text.data();
    const auto at = [&](std::size_t index) { return static_cast<unsigned char>(data[index]); };
    const auto flags = [](std::uint64_t word) { return flag_ascii<']', '<'>(word, 0x20); };

    ByteSink sink(out, size + size / 4 + 32);
    if (!started_) {
        sink.append(kOpen);
        started_ = true;
    }
    std::size_t run_start = 0;
    std::size_t pos = 0;
    const auto release_open = [&] {
        if (open_held_) {
            sink.append(kOpen);
            open_held_ = false;
        }
    };
    const auto flush = [&](std::size_t end) {
        if (end > run_start) {
            release_open();
            sink.append_run(data, size, run_start, end);
        }
    };
    const auto replace = [&](std::size_t length, std::string_view with) {
        flush(pos);
        release_open();
        sink.append(with);
        pos += length;
        run_start = pos;
    };
    while ((pos = find_special(data, size, pos, is_cdata_special, flags)) < size) {
        const unsigned char byte = at(pos);
        if (byte == ']' && std::string_view(data, size).substr(pos, 3) == "]]>") {
            replace(3, "]]]]><![CDATA[>");
        } else if (byte == '<' && pos + 1 < size && at(pos + 1) == '?') {
            replace(2, "<]]><![CDATA[?");
        } else if (byte == '\n') {
            // Only the empty sections that these replacements make are dropped;
            // a "<![CDATA[" that the output itself holds is text like any other.
            if (pos == run_start && open_held_) {
                sink.append("&#xA;");
            } else {
                flush(pos);
                release_open();
                sink.append("]]>&#xA;");
            }
            open_held_ = true;
            ++pos;
            run_start = pos;
        } else if (byte < 0x20 && byte != '\t' && byte != '\r') {
            replace(1, kReplacementCharacter);
        } else {
            ++pos;
        }
    }
    flush(size);
    if (last) {
        release_open();
        sink.append("]]>");
    } else {
        held_.assign(text, size);
    }
    sink.finish();
}

std::string cdata(std::string_view bytes) {
    std::string out;
    CdataEncoder encoder;
    encoder.append(out, bytes);
    encoder.finish(out);
    return out;
}

std::string xml_attribute(std::string_view text) {
    std::string decoded;
    append_utf8_lossy_for_xml(decoded, text);
    std::string out;
    out.reserve(decoded.size());
    for (const char c : decoded) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            case '\t': out += "&#x9;"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += kReplacementCharacter;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace testrun
