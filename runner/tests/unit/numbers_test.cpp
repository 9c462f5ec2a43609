#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace testrun {

template <class T>
void PrintTo(const NumberResult<T>& result, std::ostream* out) {
    if (result) {
        *out << result.value();
    } else {
        *out << reason_text(result.error());
    }
}

namespace {

TEST(Numbers, ReasonTexts) {
    EXPECT_EQ(reason_text(NumberError::Empty), "cannot parse integer from empty string");
    EXPECT_EQ(reason_text(NumberError::InvalidDigit), "invalid digit found in string");
    EXPECT_EQ(reason_text(NumberError::TooLarge), "number too large to fit in target type");
}

TEST(Numbers, DecimalDigitsWithOneOptionalPlusUpToSixtyFourBits) {
    const struct {
        std::string text;
        NumberResult<std::uint64_t> expected;
    } cases[] = {
        {"0", std::uint64_t{0}},
        {"+0", std::uint64_t{0}},
        {"7", std::uint64_t{7}},
        {"007", std::uint64_t{7}},
        {"+4", std::uint64_t{4}},
        {"0000000000000000000000000000001", std::uint64_t{1}},
        {"18446744073709551615", UINT64_MAX},
        {"+18446744073709551615", UINT64_MAX},
        {"", NumberError::Empty},
        {"+", NumberError::InvalidDigit},
        {"-", NumberError::InvalidDigit},
        {"-1", NumberError::InvalidDigit},
        {"-0", NumberError::InvalidDigit},
        {"++4", NumberError::InvalidDigit},
        {"+-4", NumberError::InvalidDigit},
        {" 1", NumberError::InvalidDigit},
        {"1 ", NumberError::InvalidDigit},
        {"1_000", NumberError::InvalidDigit},
        {"0x10", NumberError::InvalidDigit},
        {"1e3", NumberError::InvalidDigit},
        {"\xd9\xa3", NumberError::InvalidDigit},  // ARABIC-INDIC DIGIT THREE is not a decimal digit here
        {"18446744073709551616", NumberError::TooLarge},
        {"18446744073709551620", NumberError::TooLarge},
        {"99999999999999999999", NumberError::TooLarge},
        // Read left to right: whichever problem comes first is the one reported.
        {"99999999999999999999x", NumberError::TooLarge},
        {"1x99999999999999999999", NumberError::InvalidDigit},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_u64(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(Numbers, TheMaximumIsInclusive) {
    EXPECT_EQ(parse_unsigned("255", 255), NumberResult<std::uint64_t>(255));
    EXPECT_EQ(parse_unsigned("256", 255), NumberResult<std::uint64_t>(NumberError::TooLarge));
    EXPECT_EQ(parse_unsigned("2550", 255), NumberResult<std::uint64_t>(NumberError::TooLarge));
    EXPECT_EQ(parse_unsigned("0", 0), NumberResult<std::uint64_t>(0));
    EXPECT_EQ(parse_unsigned("1", 0), NumberResult<std::uint64_t>(NumberError::TooLarge));
    EXPECT_EQ(parse_size("18446744073709551615"), NumberResult<std::size_t>(SIZE_MAX));
    EXPECT_EQ(parse_size("18446744073709551616"), NumberResult<std::size_t>(NumberError::TooLarge));
}

}  // namespace
}  // namespace testrun
