/*
 * Checks the two ways of appending lowercase hex to a string: append_hex_digits with a fixed digit
 * count, and append_hex with as few digits as the value needs.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace testrun {
namespace {

TEST(Hex, FixedWidthKeepsLeadingZerosAndShortestDropsThem) {
    const auto digits = [](auto value, int count) {
        // The "<" already in the string shows that the digits are appended and the existing text
        // is kept.
        std::string out = "<";
        append_hex_digits(out, value, count);
        return out;
    };
    const auto shortest = [](auto value) {
        std::string out = "<";
        append_hex(out, value);
        return out;
    };
    EXPECT_EQ(digits(static_cast<unsigned char>(0x07), 2), "<07");
    EXPECT_EQ(digits(static_cast<unsigned char>(0xAB), 2), "<ab");
    EXPECT_EQ(digits(std::uint32_t{0x1234}, 2), "<34");  // only the lowest digits
    EXPECT_EQ(digits(std::uint64_t{0xFEDCBA9876543210ULL}, 16), "<fedcba9876543210");
    // The low half is just 0x0F, so the zeros after "cdef" come out only if padding carries on
    // across the 64-bit boundary.
    const unsigned __int128 wide = (static_cast<unsigned __int128>(0x0123456789ABCDEFULL) << 64) | 0x0FULL;
    EXPECT_EQ(digits(wide, 32), "<0123456789abcdef000000000000000f");

    // Zero still gives one digit, not an empty string.
    EXPECT_EQ(shortest(std::uint32_t{0}), "<0");
    EXPECT_EQ(shortest(std::uint32_t{0x1B}), "<1b");
    EXPECT_EQ(shortest(std::uint32_t{0x2028}), "<2028");
    EXPECT_EQ(shortest(std::uint32_t{0xE0001}), "<e0001");
    EXPECT_EQ(shortest(std::uint32_t{0xFFFFFFFF}), "<ffffffff");
    EXPECT_EQ(shortest(static_cast<unsigned char>(0xF)), "<f");
}

}  // namespace
}  // namespace testrun
