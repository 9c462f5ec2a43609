#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

Decoded decode_one(const char* data, std::size_t size, std::size_t pos) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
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
        if (pos + length >= size) {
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

// Word-at-a-time tests. A flag is the high bit of a byte. Every byte that
// matches is flagged; a byte above a match may be flagged falsely (a borrow
// travels upward from the match), so on little-endian machines the lowest
// flag in memory order is always a true match.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Flags the ASCII bytes of `word` that are below `limit` or equal to one of
// `values` (all ASCII). Bytes of 0x80 and above are never flagged.
template <unsigned... Values>
constexpr std::uint64_t flag_ascii(std::uint64_t word, unsigned limit) {
    return ((word - kOnes * limit) | ... | ((word ^ (kOnes * Values)) - kOnes)) & ~word & kHighBits;
}

// The index of the first byte of the word at `at` for which `is_special`
// holds, or 8 when there is none; `mask` is the word's flags.
template <class Predicate>
std::size_t first_special(std::uint64_t mask, const char* at, Predicate is_special) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::size_t index = static_cast<std::size_t>(std::countr_zero(mask)) / 8;
        if (is_special(static_cast<unsigned char>(at[index]))) [[likely]] {
            return index;
        }
    }
    std::size_t index = 0;
    while (index < 8 && !is_special(static_cast<unsigned char>(at[index]))) {
        ++index;
    }
    return index;
}

// Whether any of the 32 bytes at `at` is special. Written as a plain loop of
// fixed length so that the compiler turns it into vector compares.
template <class Predicate>
bool block_has_special(const char* at, Predicate is_special) {
    unsigned char found = 0;  // a bool here keeps the loop from being vectorized
    for (int i = 0; i < 32; ++i) {
        found |= static_cast<unsigned char>(is_special(static_cast<unsigned char>(at[i])));
    }
    return found != 0;
}

// The first byte at or after `pos` for which `is_special` holds, or `size`.
// `flags` flags every special byte of a word (see flag_ascii).
template <class Predicate, class Flags>
std::size_t find_special(const char* data, std::size_t size, std::size_t pos, Predicate is_special, Flags flags) {
    for (;;) {
        while (pos + 32 <= size && !block_has_special(data + pos, is_special)) {
            pos += 32;
        }
        while (pos + 8 <= size) {
            const std::uint64_t mask = flags(load_word(data + pos));
            if (mask != 0) {
                const std::size_t index = first_special(mask, data + pos, is_special);
                if (index < 8) {
                    return pos + index;
                }
            }
            pos += 8;
            if (pos + 32 <= size && (pos & 31) == 0) {
                break;  // back to whole blocks
            }
        }
        if (pos + 8 > size) {
            break;
        }
    }
    while (pos < size && !is_special(static_cast<unsigned char>(data[pos]))) {
        ++pos;
    }
    return pos;
}

// Writes into a string through a raw pointer. The encoders keep one of these
// on their own stack, so the pointers stay in registers even though every
// store through a char pointer could alias the string's own fields; room is
// made in large steps and the string is cut to what was written at finish().
class ByteSink {
public:
    ByteSink(std::string& out, std::size_t expected) : out_(out) {
        const std::size_t used = out_.size();
        out_.resize(used + expected);
        base_ = out_.data();
        next_ = base_ + used;
        end_ = base_ + out_.size();
    }

    // Room for at least `count` bytes at next(); valid until the next call.
    char* room(std::size_t count) {
        if (static_cast<std::size_t>(end_ - next_) < count) [[unlikely]] {
            grow(count);
        }
        return next_;
    }
    void commit(std::size_t count) { next_ += count; }
    void append(const char* bytes, std::size_t count) {
        std::memcpy(room(count), bytes, count);
        next_ += count;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    // Appends data[start, end). Short runs, the usual case between escapes,
    // are copied as one fixed block of 16 bytes, which needs no call.
    void append_run(const char* data, std::size_t size, std::size_t start, std::size_t end) {
        if (end - start <= 16 && start + 16 <= size) {
            std::memcpy(room(16), data + start, 16);
            next_ += end - start;
        } else {
            append(data + start, end - start);
        }
    }
    void finish() { out_.resize(static_cast<std::size_t>(next_ - base_)); }

private:
    void grow(std::size_t count) {
        const auto used = static_cast<std::size_t>(next_ - base_);
        out_.resize(std::max(out_.size() * 2, used + count));
        base_ = out_.data();
        next_ = base_ + used;
        end_ = base_ + out_.size();
    }

    std::string& out_;
    char* base_;
    char* next_;
    char* end_;
};

// Lossy decoding; `for_xml` also turns U+FFFE and U+FFFF, which XML cannot
// carry, into U+FFFD.
void append_lossy(std::string& out, std::string_view bytes, bool for_xml) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t run_start = 0;
    std::size_t pos = 0;
    std::string::size_type reserved = 0;
    while (pos < size) {
        while (pos + 32 <= size && !block_has_special(data + pos, [](unsigned char byte) { return byte >= 0x80; })) {
            pos += 32;
        }
        while (pos + 8 <= size && (load_word(data + pos) & kHighBits) == 0) {
            pos += 8;
        }
        if (pos >= size) {
            break;
        }
        if (static_cast<unsigned char>(data[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Decoded step = decode_one(data, size, pos);
        if (step.valid && !(for_xml && (step.code_point == 0xFFFE || step.code_point == 0xFFFF))) {
            pos += step.length;
            continue;
        }
        if (reserved == 0) {
            reserved = out.size() + size + 16;
            out.reserve(reserved);
        }
        out.append(data + run_start, pos - run_start);
        out.append(kReplacement);
        pos += step.length;
        run_start = pos;
    }
    out.append(data + run_start, size - run_start);
}

// Bitwise rather than short-circuit operators, so that the block test has no
// branches and can be vectorized.
constexpr bool needs_json_escape(unsigned char byte) {
    return (byte < 0x20) | (byte == '"') | (byte == '\\') | (byte == 0x7F);
}

struct Escape {
    char text[7] = {};
    std::uint8_t length = 0;
};

constexpr std::array<Escape, 128> make_json_escapes() {
    std::array<Escape, 128> table{};
    for (unsigned byte = 0; byte < 128; ++byte) {
        Escape& escape = table[byte];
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
                    const char text[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
                    for (int i = 0; i < 6; ++i) {
                        escape.text[i] = text[i];
                    }
                }
        }
    }
    return table;
}

constexpr std::array<Escape, 128> kJsonEscapes = make_json_escapes();

constexpr bool is_cdata_special(unsigned char byte) { return (byte < 0x20) | (byte == ']') | (byte == '<'); }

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
        {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x1680, 0x1680},
        {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
        {0x3000, 0x3000}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0001, 0xE0001},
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
        const Decoded step = decode_one(text.data(), text.size(), pos);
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

void append_utf8_lossy(std::string& out, std::string_view bytes) { append_lossy(out, bytes, false); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    append_lossy(out, bytes, false);
    return out;
}

void append_json_escaped(std::string& out, std::string_view bytes) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    ByteSink sink(out, size + size / 8 + 16);
    std::size_t pos = 0;
    const auto escape = [&](unsigned char byte) {
        const Escape& entry = kJsonEscapes[byte];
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
std::string cdata(std::string_view bytes) {
    constexpr std::string_view open = "<![CDATA[";
    std::string text;
    append_lossy(text, bytes, true);
    const char* const data = text.data();
    const std::size_t size = text.size();
    const auto at = [&](std::size_t index) { return static_cast<unsigned char>(data[index]); };
    const auto flags = [](std::uint64_t word) { return flag_ascii<']', '<'>(word, 0x20); };

    std::string out;
    ByteSink sink(out, size + size / 4 + 32);
    sink.append(open);
    bool open_held = false;  // a line feed's "<![CDATA[" not yet written
    std::size_t run_start = 0;
    std::size_t pos = 0;
    const auto release_open = [&] {
        if (open_held) {
            sink.append(open);
            open_held = false;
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
        if (byte == ']' && std::string_view(text).substr(pos, 3) == "]]>") {
            replace(3, "]]]]><![CDATA[>");
        } else if (byte == '<' && pos + 1 < size && at(pos + 1) == '?') {
            replace(2, "<]]><![CDATA[?");
        } else if (byte == '\n') {
            // Only the empty sections that these replacements make are dropped;
            // a "<![CDATA[" that the output itself holds is text like any other.
            if (pos == run_start && open_held) {
                sink.append("&#xA;");
            } else {
                flush(pos);
                release_open();
                sink.append("]]>&#xA;");
            }
            open_held = true;
            ++pos;
            run_start = pos;
        } else if (byte < 0x20 && byte != '\t' && byte != '\r') {
            replace(1, kReplacement);
        } else {
            ++pos;
        }
    }
    flush(size);
    release_open();
    sink.append("]]>");
    sink.finish();
    return out;
}

namespace {

// Whether the exact decimal value secs.nanos rounds to `value`, the double
// that as_seconds() computes for it: |N / 10^9 - M * 2^e| < 2^(e-1) with
// N = secs * 10^9 + nanos and value = M * 2^e, in exact integers. Only for
// values in [1, 2^21), where both sides fit in 128 bits.
bool decimal_rounds_to(Duration duration, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased_exponent < 1023 || biased_exponent > 1043) return false;
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - biased_exponent;  // value = mantissa / 2^shift, shift in [32, 52]
    const unsigned __int128 nanos_total =
        static_cast<unsigned __int128>(duration.secs) * 1'000'000'000u + duration.nanos;
    const unsigned __int128 left = nanos_total << shift;
    const unsigned __int128 right = static_cast<unsigned __int128>(mantissa) * 1'000'000'000u;
    const unsigned __int128 distance = left > right ? left - right : right - left;
    return distance < 500'000'000u;
}

}  // namespace

std::string seconds_shortest(Duration duration) {
    const double value = duration.as_seconds();
    // Below 2^20 seconds neighbouring doubles are less than 10^-9 apart, so
    // when the exact decimal secs.nanos rounds to `value` no other decimal of
    // at most nine places does, and no shorter one can: the shortest form is
    // then the integer parts themselves, without the general conversion. With
    // no whole seconds the value is one correctly rounded division.
    if (duration.secs < (1u << 20) && (duration.secs == 0 || decimal_rounds_to(duration, value))) {
        std::array<char, 32> buffer;
        char* end = std::to_chars(buffer.data(), buffer.data() + 20, duration.secs).ptr;
        if (duration.nanos != 0) {
            *end++ = '.';
            std::uint32_t nanos = duration.nanos;
            char digits[9];
            for (int i = 8; i >= 0; --i) {
                digits[i] = static_cast<char>('0' + nanos % 10);
                nanos /= 10;
            }
            int kept = 9;
            while (digits[kept - 1] == '0') --kept;
            std::memcpy(end, digits, static_cast<std::size_t>(kept));
            end += kept;
        }
        return std::string(buffer.data(), end);
    }
    // The largest duration is below 2^64 + 1 seconds: twenty digits before the
    // point and at most a few dozen after it.
    std::array<char, 128> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

std::string seconds_fixed(Duration duration, int decimals) {
    std::uint64_t secs = duration.secs;
    const std::uint64_t nanos = duration.nanos;
    const int kept = std::clamp(decimals, 0, 9);
    std::uint64_t unit = 1;  // nanoseconds per last kept digit
    for (int i = kept; i < 9; ++i) {
        unit *= 10;
    }
    std::uint64_t fraction = nanos / unit;
    if (nanos % unit * 2 >= unit) {
        ++fraction;
    }
    if (fraction == 1'000'000'000 / unit) {
        fraction = 0;
        ++secs;
    }
    std::string out = std::to_string(secs);
    if (decimals <= 0) {
        return out;
    }
    out += '.';
    const std::string digits = std::to_string(fraction);
    out.append(static_cast<std::size_t>(kept) - digits.size(), '0');
    out += digits;
    out.append(static_cast<std::size_t>(decimals - kept), '0');
    return out;
}

}  // namespace testrun
