/*
 * Checks how unsigned decimal text becomes a number through parse_u64, parse_unsigned and
 * parse_size, and how the errors are worded. Each expectation is a whole Result, so it settles at
 * once whether parsing succeeds and which error comes back. One table covers the accepted notation
 * and the 64-bit limit, and a second test moves the upper bound, which parse_unsigned takes as an
 * argument.
 */
#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace testrun {

// GoogleTest finds this printer by argument-dependent lookup when a comparison fails. That lookup
// does not see into an unnamed namespace, so the function has to stay outside the one below.
template <class T>
void PrintTo(const Result<T, NumberError>& result, std::ostream* out) {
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
    // The two rows just above the maximum pass it in different ways. Without its last digit,
    // 18446744073709551616 is 1844674407370955161, whose tenfold still fits and only the added 6
    // overflows; 18446744073709551620 already overflows at the multiplication by ten.
    const struct {
        std::string text;
        Result<std::uint64_t, NumberError> expected;
    } cases[] = {
        {"0", std::uint64_t{0}},
        {"+0", std::uint64_t{0}},
        {"7", std::uint64_t{7}},
        {"007", std::uint64_t{7}},
        {"+4", std::uint64_t{4}},
        {"0000000000000000000000000000001", std::uint64_t{1}},
        {"18446744073709551615", UINT64_MAX},
        {"+18446744073709551615", UINT64_MAX},
        {"", Unexpected(NumberError::Empty)},
        {"+", Unexpected(NumberError::InvalidDigit)},
        {"-", Unexpected(NumberError::InvalidDigit)},
        {"-1", Unexpected(NumberError::InvalidDigit)},
        {"-0", Unexpected(NumberError::InvalidDigit)},
        {"++4", Unexpected(NumberError::InvalidDigit)},
        {"+-4", Unexpected(NumberError::InvalidDigit)},
        {" 1", Unexpected(NumberError::InvalidDigit)},
        {"1 ", Unexpected(NumberError::InvalidDigit)},
        {"1_000", Unexpected(NumberError::InvalidDigit)},
        {"0x10", Unexpected(NumberError::InvalidDigit)},
        {"1e3", Unexpected(NumberError::InvalidDigit)},
        {"\xd9\xa3", Unexpected(NumberError::InvalidDigit)},  // ARABIC-INDIC DIGIT THREE is not a decimal digit here
        {"18446744073709551616", Unexpected(NumberError::TooLarge)},
        {"18446744073709551620", Unexpected(NumberError::TooLarge)},
        {"99999999999999999999", Unexpected(NumberError::TooLarge)},
        // Read left to right: whichever problem comes first is the one reported.
        {"99999999999999999999x", Unexpected(NumberError::TooLarge)},
        {"1x99999999999999999999", Unexpected(NumberError::InvalidDigit)},
    };
    for (const auto& c : cases) {
        // The quotes around the text make leading and trailing spaces and the empty string visible
        // in a failure.
        EXPECT_EQ(parse_u64(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(Numbers, TheMaximumIsInclusive) {
    using U64 = Result<std::uint64_t, NumberError>;
    using Size = Result<std::size_t, NumberError>;
    EXPECT_EQ(parse_unsigned("255", 255), U64(255));
    EXPECT_EQ(parse_unsigned("256", 255), U64(Unexpected(NumberError::TooLarge)));
    // The bound holds for the whole number: 255 is still allowed after three digits, and the
    // fourth passes it.
    EXPECT_EQ(parse_unsigned("2550", 255), U64(Unexpected(NumberError::TooLarge)));
    EXPECT_EQ(parse_unsigned("0", 0), U64(0));
    EXPECT_EQ(parse_unsigned("1", 0), U64(Unexpected(NumberError::TooLarge)));
    // SIZE_MAX equals this literal only where std::size_t is 64 bits wide.
    EXPECT_EQ(parse_size("18446744073709551615"), Size(SIZE_MAX));
    EXPECT_EQ(parse_size("18446744073709551616"), Size(Unexpected(NumberError::TooLarge)));
}

}  // namespace
}  // namespace testrun
