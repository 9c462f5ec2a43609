#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testrun {

// U+FFFD, what lossy decoding puts in place of bytes that are not text.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One step of UTF-8 decoding at a position. For a valid sequence `length`
// covers it and `code_point` is set; for an invalid one `length` is its
// maximal subpart: the longest prefix that could still have begun a valid
// sequence, at least one byte. The byte that ended the subpart starts the
// next step. Overlong forms, surrogates and values above U+10FFFF are invalid.
struct Utf8Step {
    std::size_t length;
    bool valid;
    char32_t code_point;  // 0 when not valid
};

// `pos` is less than bytes.size(). Defined in the header so that the loops
// that take a step per character (lossy decoding, the escapes) inline it.
inline Utf8Step decode_utf8(std::string_view bytes, std::size_t pos) {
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

bool is_valid_utf8(std::string_view bytes);

// Whether a byte can only continue a sequence, never start one.
constexpr bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Copies bytes, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The same, and U+FFFE and U+FFFF, which XML cannot carry, become U+FFFD too.
void append_utf8_lossy_for_xml(std::string& out, std::string_view bytes);

}  // namespace testrun
