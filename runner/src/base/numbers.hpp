#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/result.hpp"

namespace testrun {

// Why a text is not an unsigned decimal number.
enum class NumberError : std::uint8_t { Empty, InvalidDigit, TooLarge };

// The reason text shown to users in option errors.
std::string_view reason_text(NumberError error);

// Decimal digits with one optional leading "+", nothing else, at most `max`.
// The text is read left to right and the first problem met is the one
// reported, so "99999999999999999999x" is too large rather than invalid.
Result<std::uint64_t, NumberError> parse_unsigned(std::string_view text, std::uint64_t max);

inline Result<std::uint64_t, NumberError> parse_u64(std::string_view text) {
    return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
}

inline Result<std::size_t, NumberError> parse_size(std::string_view text) {
    const auto parsed = parse_unsigned(text, std::numeric_limits<std::size_t>::max());
    if (!parsed) {
        return Unexpected(parsed.error());
    }
    return static_cast<std::size_t>(parsed.value());
}

}  // namespace testrun
