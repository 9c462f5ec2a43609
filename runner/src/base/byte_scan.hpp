#pragma once

// Word-at-a-time search for the next byte that needs work, shared by the
// lossy UTF-8 decoding and the escaping encoders: long runs of plain text
// are passed over in blocks and words rather than byte by byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace testrun::byte_scan {

// A flag is the high bit of a byte. Every byte that matches is flagged; a
// byte above a match may be flagged falsely (a borrow travels upward from the
// match), so on little-endian machines the lowest flag in memory order is
// always a true match.
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load_word(const char* at) {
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

}  // namespace testrun::byte_scan
