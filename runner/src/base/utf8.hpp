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

// `pos` is less than bytes.size().
Utf8Step decode_utf8(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// Whether a byte can only continue a sequence, never start one.
constexpr bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Copies bytes, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The same, and U+FFFE and U+FFFF, which XML cannot carry, become U+FFFD too.
void append_utf8_lossy_for_xml(std::string& out, std::string_view bytes);

}  // namespace testrun
