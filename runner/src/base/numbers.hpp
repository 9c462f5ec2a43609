#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

namespace testrun {

// Why a text is not an unsigned decimal number.
enum class NumberError : std::uint8_t { Empty, InvalidDigit, TooLarge };

// The reason text shown to users in option errors.
std::string_view reason_text(NumberError error);

// An unsigned number read from text, or why it could not be read.
template <class T>
class NumberResult {
public:
    NumberResult(T value) : value_(value) {}              // NOLINT: implicit by design
    NumberResult(NumberError error) : value_(error) {}    // NOLINT: implicit by design

    bool is_ok() const { return std::holds_alternative<T>(value_); }
    explicit operator bool() const { return is_ok(); }
    T value() const { return std::get<T>(value_); }
    NumberError error() const { return std::get<NumberError>(value_); }

    friend bool operator==(const NumberResult&, const NumberResult&) = default;

private:
    std::variant<T, NumberError> value_;
};

// Decimal digits with one optional leading "+", nothing else, at most `max`.
// The text is read left to right and the first problem met is the one
// reported, so "99999999999999999999x" is too large rather than invalid.
NumberResult<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

inline NumberResult<std::uint64_t> parse_u64(std::string_view text) {
    return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
}

inline NumberResult<std::size_t> parse_size(std::string_view text) {
    const auto parsed = parse_unsigned(text, std::numeric_limits<std::size_t>::max());
    if (!parsed) {
        return parsed.error();
    }
    return static_cast<std::size_t>(parsed.value());
}

}  // namespace testrun
