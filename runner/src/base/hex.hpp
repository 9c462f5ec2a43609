#pragma once

#include <string>

namespace testrun {

// Lowercase hexadecimal, the one form the runner writes digits in: escapes in
// quoted text, messages and JSON, terminfo directory names, type identities.
inline constexpr char kHexDigits[] = "0123456789abcdef";

constexpr char hex_digit(unsigned value) { return kHexDigits[value & 0xF]; }

// The lowest `count` digits of `value`, most significant first, leading zeros
// kept: 0x7 with 2 digits is "07".
template <class Unsigned>
void append_hex_digits(std::string& out, Unsigned value, int count) {
    for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) {
        out += hex_digit(static_cast<unsigned>(value >> shift));
    }
}

// `value` in as few digits as it needs, at least one: 0x1b is "1b", 0 is "0".
template <class Unsigned>
void append_hex(std::string& out, Unsigned value) {
    constexpr int kMaxDigits = static_cast<int>(2 * sizeof(Unsigned));
    int count = 1;
    while (count < kMaxDigits && (value >> (4 * count)) != 0) {
        ++count;
    }
    append_hex_digits(out, value, count);
}

}  // namespace testrun
