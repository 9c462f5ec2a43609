#include "text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "testrun/check.hpp"

namespace testrun {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One step of UTF-8 decoding. For a valid sequence `length` covers it and
// `code_point` is set; for an invalid one `length` is its maximal subpart: the
// longest prefix that could still have begun a valid sequence, at least one
// byte. The byte that ended the subpart starts the next step.
struct Decoded {
    std::size_t length;
    bool valid;
    char32_t code_point;
};

Decoded decode_one(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {1, true, lead};
    }
    std::size_t need = 0;
    unsigned char low = 0x80;  // the range the second byte must fall in
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // no overlong forms
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {1, false, 0};  // a continuation byte or a lead byte that never starts a sequence
    }
    std::size_t length = 1;
    for (; length <= need; ++length) {
        if (pos + length >= bytes.size()) {
            return {length, false, 0};
        }
        const unsigned char next = byte(pos + length);
        const unsigned char min = length == 1 ? low : 0x80;
        const unsigned char max = length == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return {length, false, 0};
        }
        value = (value << 6) | (next & 0x3F);
    }
    return {length, true, value};
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Non-zero when some byte of the word is below `limit` (limit <= 0x80).
constexpr std::uint64_t has_byte_below(std::uint64_t word, unsigned limit) {
    return (word - kOnes * limit) & ~word & kHighBits;
}

constexpr std::uint64_t has_byte(std::uint64_t word, unsigned value) {
    return has_byte_below(word ^ (kOnes * value), 1);
}

// The end of the valid UTF-8 run that starts at `pos`, eight ASCII bytes at a
// time where it can.
std::size_t valid_run_end(std::string_view bytes, std::size_t pos) {
    const std::size_t size = bytes.size();
    while (pos < size) {
        while (pos + 8 <= size && (load_word(bytes.data() + pos) & kHighBits) == 0) {
            pos += 8;
        }
        if (pos >= size) {
            break;
        }
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Decoded step = decode_one(bytes, pos);
        if (!step.valid) {
            break;
        }
        pos += step.length;
    }
    return pos;
}

bool needs_json_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F; }

// The first byte at or after `pos` that the JSON escape table changes. Bytes
// of 0x80 and above never trip the word test: their high bit keeps them out of
// both the "below" and the "equal" checks.
std::size_t next_json_escape(std::string_view bytes, std::size_t pos) {
    const std::size_t size = bytes.size();
    while (pos + 8 <= size) {
        const std::uint64_t word = load_word(bytes.data() + pos);
        if ((has_byte_below(word, 0x20) | has_byte(word, '"') | has_byte(word, '\\') | has_byte(word, 0x7F)) != 0) {
            break;
        }
        pos += 8;
    }
    while (pos < size && !needs_json_escape(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
    }
    return pos;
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
    static constexpr Range ranges[] = {
        {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x061C, 0x061C},   {0x1680, 0x1680},
        {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064},   {0x2066, 0x206F},
        {0x3000, 0x3000}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},   {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& range : ranges) {
        if (c < range.first) {
            return false;
        }
        if (c <= range.last) {
            return true;
        }
    }
    return false;
}

void append_hex(std::string& out, std::uint32_t value) {
    char digits[8];
    int count = 0;
    do {
        digits[count++] = kHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0) {
        out += digits[--count];
    }
}

// Characters that an XML 1.0 document cannot carry at all, not even as a
// character reference: the C0 controls other than tab, line feed and carriage
// return, and U+FFFE/U+FFFF. Takes valid UTF-8, in which the last two are
// EF BF BE and EF BF BF.
std::string without_xml_forbidden(std::string text) {
    const auto at = [&](std::size_t pos) { return static_cast<unsigned char>(text[pos]); };
    const auto forbidden_length = [&](std::size_t pos) -> std::size_t {
        const unsigned char byte = at(pos);
        if (byte < 0x20) {
            return byte == '\t' || byte == '\n' || byte == '\r' ? 0 : 1;
        }
        if (byte == 0xEF && pos + 2 < text.size() && at(pos + 1) == 0xBF && (at(pos + 2) & 0xFE) == 0xBE) {
            return 3;
        }
        return 0;
    };
    std::size_t pos = 0;
    while (pos < text.size() && forbidden_length(pos) == 0) {
        ++pos;
    }
    if (pos == text.size()) {
        return text;
    }
    std::string out(text, 0, pos);
    while (pos < text.size()) {
        if (const std::size_t length = forbidden_length(pos); length != 0) {
            out.append(kReplacement);
            pos += length;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && forbidden_length(pos) == 0) {
            ++pos;
        }
        out.append(text, start, pos - start);
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t found = text.find(from);
    if (found == std::string::npos) {
        return;
    }
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    std::size_t done = 0;
    while (found != std::string::npos) {
        result.append(text, done, found - done);
        result.append(to);
        done = found + from.size();
        found = text.find(from, done);
    }
    result.append(text, done, std::string::npos);
    text = std::move(result);
}

}  // namespace

// Quoted text, for messages that show a value. Besides the six short escapes
// and the \u{...} form for non-printable code points (is_non_printable), a
// byte that is not part of valid UTF-8 is written as \x and two lowercase hex
// digits, one escape per byte, so that the result is always valid UTF-8 and
// still tells the exact bytes apart.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded step = decode_one(text, pos);
        if (!step.valid) {
            for (std::size_t i = 0; i < step.length; ++i) {
                const auto byte = static_cast<unsigned char>(text[pos + i]);
                out += "\\x";
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 0xF];
            }
        } else {
            switch (step.code_point) {
                case '\\': out += "\\\\"; break;
                case '"': out += "\\\""; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\0': out += "\\0"; break;
                default:
                    if (is_non_printable(step.code_point)) {
                        out += "\\u{";
                        append_hex(out, static_cast<std::uint32_t>(step.code_point));
                        out += '}';
                    } else {
                        out.append(text, pos, step.length);
                    }
            }
        }
        pos += step.length;
    }
    out += '"';
    return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = valid_run_end(bytes, pos);
        out.append(bytes.data() + pos, end - pos);
        pos = end;
        if (pos < bytes.size()) {
            out.append(kReplacement);
            pos += decode_one(bytes, pos).length;
        }
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

void append_json_escaped(std::string& out, std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = next_json_escape(bytes, pos);
        out.append(bytes.data() + pos, end - pos);
        pos = end;
        if (pos == bytes.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 0xF];
        }
        ++pos;
    }
}

std::string json_escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    append_json_escaped(out, bytes);
    return out;
}

// Besides the lossy decoding, characters that XML cannot carry at all (the C0
// controls other than tab, line feed and carriage return, and U+FFFE/U+FFFF)
// become U+FFFD like invalid bytes do: otherwise a case that prints a colour
// escape would make the whole document unreadable to an XML parser.
std::string cdata(std::string_view bytes) {
    std::string text = without_xml_forbidden(utf8_lossy(bytes));
    replace_all(text, "]]>", "]]]]><![CDATA[>");
    replace_all(text, "<?", "<]]><![CDATA[?");
    replace_all(text, "\n", "]]>&#xA;<![CDATA[");
    replace_all(text, "<![CDATA[]]>", "");
    return "<![CDATA[" + text + "]]>";
}

std::string seconds_shortest(Duration duration) {
    // The largest duration is below 2^64 + 1 seconds: twenty digits before the
    // point and at most a few dozen after it.
    std::array<char, 128> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), duration.as_seconds(), std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

std::string seconds_fixed(Duration duration, int decimals) {
    std::uint64_t secs = duration.secs;
    std::uint64_t nanos = duration.nanos;
    const int kept = decimals < 9 ? (decimals < 0 ? 0 : decimals) : 9;
    std::uint64_t unit = 1;  // nanoseconds per last kept digit
    for (int i = kept; i < 9; ++i) {
        unit *= 10;
    }
    std::uint64_t fraction = nanos / unit;
    if (nanos % unit * 2 >= unit) {
        ++fraction;
    }
    const std::uint64_t limit = 1'000'000'000 / unit;
    if (fraction == limit) {
        fraction = 0;
        ++secs;
    }
    std::string out = std::to_string(secs);
    if (decimals <= 0) {
        return out;
    }
    out += '.';
    std::string digits = std::to_string(fraction);
    out.append(static_cast<std::size_t>(kept) - digits.size(), '0');
    out += digits;
    out.append(static_cast<std::size_t>(decimals - kept), '0');
    return out;
}

}  // namespace testrun
