/*
 * Parses unsigned decimal text up to a limit the caller chooses, testing each digit before it is
 * added so that the 64-bit total cannot wrap.
 */
#include "base/numbers.hpp"

namespace testrun {

std::string_view reason_text(NumberError error) {
    switch (error) {
        case NumberError::Empty: return "cannot parse integer from empty string";
        case NumberError::InvalidDigit: return "invalid digit found in string";
        case NumberError::TooLarge: return "number too large to fit in target type";
    }
    return "invalid digit found in string";
}

Result<std::uint64_t, NumberError> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) {
        return Unexpected(NumberError::Empty);
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // A sign with nothing after it is a bad digit, not an empty number.
        if (digits.empty()) {
            return Unexpected(NumberError::InvalidDigit);
        }
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return Unexpected(NumberError::InvalidDigit);
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit > max without computing it. With max 255, "256" arrives here
        // with value 25 and digit 6: (255 - 6) / 10 is 24, so it is too large, while "255" gives
        // 25 and passes. Checking digit > max first keeps the subtraction from wrapping.
        if (digit > max || value > (max - digit) / 10) {
            return Unexpected(NumberError::TooLarge);
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace testrun
