/*
 * Compares SipHasher and the shuffle built on it with fixed expected values. The hash is checked
 * in its 2-4 and 1-3 forms, then for independence from how the input is cut into writes. The
 * shuffle tests compare whole permutations, since any change to the hash, to the way names are fed
 * in or to the drawing of positions would give the same seed a different order.
 */
#include "base/siphash.hpp"
#include "select/shuffle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace testrun {
namespace {

// Reads two digits per byte, so "61" becomes the single byte 0x61. Comparing i + 1 with the size,
// rather than i with size - 1, avoids unsigned wrap-around on empty input.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Returns the bytes 0, 1, up to count - 1. The first one is a zero byte, so the result has to be
// passed on with its length and not as a C string.
std::string counting_bytes(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // key bytes 00 01 .. 0f, little-endian
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, TwoFourMatchesThePublishedTestVector) {
    // The first two arguments are the rounds per message word and the final rounds. The 15 input
    // bytes make one full eight-byte word and a remainder of seven, so both paths are used.
    SipHasher hasher(2, 4, kKey0, kKey1);
    hasher.write(counting_bytes(15));
    EXPECT_EQ(hasher.finish(), 0xa129ca6149be45e5ULL);
}

// Values from siphash_reference.py, an implementation of its own that checks
// itself against the same test vector and against the Python interpreter's
// built-in SipHash-1-3.
TEST(SipHash, OneThreeMatchesTheReferenceImplementation) {
    // Declares two tables of one unnamed type with the same messages, so a difference between them
    // comes from the key alone. Messages of 7, 8 and 9 bytes sit on either side of the eight-byte
    // word boundary.
    const struct {
        std::string_view hex;
        std::uint64_t expected;
    } zero_key[] =
        {
            {"", 0xd1fba762150c532cULL},
            {"61", 0x407448d2b89b1813ULL},
            {"61626364656667", 0x6db12aae9070f506ULL},
            {"6162636465666768", 0x3f7b849c0b8e35eaULL},
            {"616263646566676869", 0xf89b34a3d11eb6e5ULL},
            {"64617368626f6172645f726566726573685f7465737473", 0xa26c56963e15bf12ULL},
            {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333"
             "435363738393a3b3c3d3e3f",
             0x75e05fd5bbc870c6ULL},
        },
      keyed[] = {
          {"", 0xabac0158050fc4dcULL},
          {"61", 0x1c2697ab786a6237ULL},
          {"61626364656667", 0x639b490caba831bbULL},
          {"6162636465666768", 0x12d8c08c2ee9e620ULL},
          {"616263646566676869", 0x7e02bfd36e3aa6a2ULL},
          {"64617368626f6172645f726566726573685f7465737473", 0x6f1d8007d0bc55c8ULL},
          {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f30313233343"
           "5363738393a3b3c3d3e3f",
           0xf17997ec4b4a6065ULL},
      };
    for (const auto& c : zero_key) {
        // A hasher accumulates what is written to it, so each row needs a new one.
        SipHasher hasher = shuffle_hasher();
        hasher.write(from_hex(c.hex));
        EXPECT_EQ(hasher.finish(), c.expected) << c.hex;
    }
    for (const auto& c : keyed) {
        SipHasher hasher(1, 3, kKey0, kKey1);
        hasher.write(from_hex(c.hex));
        EXPECT_EQ(hasher.finish(), c.expected) << c.hex;
    }
}

// However the bytes are split into writes, the hash is that of the whole string.
TEST(SipHash, PiecesHashLikeTheWholeString) {
    const std::string bytes = counting_bytes(40);
    SipHasher whole = shuffle_hasher();
    whole.write(bytes);
    // The bound is inclusive, so the first and last rounds write an empty piece before or after
    // all 40 bytes.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        SipHasher pieces = shuffle_hasher();
        pieces.write(std::string_view(bytes).substr(0, split));
        pieces.write(std::string_view(bytes).substr(split));
        // finish() is called on the same whole hasher in every round, so it must give the same
        // result each time and not use up the state.
        EXPECT_EQ(pieces.finish(), whole.finish()) << split;
    }
    SipHasher integers = shuffle_hasher();
    // The integer goes in with its lowest byte first, as 00 to 07, and the single byte 08 follows;
    // together they equal counting_bytes(9).
    integers.write_u64(0x0706050403020100ULL);
    integers.write_u8(8);
    SipHasher as_bytes = shuffle_hasher();
    as_bytes.write(counting_bytes(9));
    EXPECT_EQ(integers.finish(), as_bytes.finish());
}

// The expected orders below depend on the text and position of these names, so editing the list
// invalidates them.
const std::vector<std::string_view> kNames = {
    "dashboard_refresh_tests_handles_per_card_failure_and_retry",
    "dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command",
    "dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive",
    "alpha",
    "beta",
    "gamma",
    "delta",
    "epsilon",
};

TEST(Shuffle, OrdersMatchTheReferenceImplementation) {
    const struct {
        // Takes the first count names of kNames, so it may not exceed eight.
        std::size_t count;
        // Different seeds may share an order: three names have only six permutations, and seeds 1,
        // 42 and 99 give the same one. The largest seed listed is the highest 64-bit value.
        std::uint64_t seed;
        std::vector<std::size_t> expected;
    } cases[] = {
        {0, 7ULL, {}},
        {1, 7ULL, {0}},
        {2, 0ULL, {1, 0}},
        {3, 0ULL, {2, 0, 1}},
        {3, 1ULL, {2, 1, 0}},
        {3, 42ULL, {2, 1, 0}},
        {3, 5ULL, {0, 2, 1}},
        {3, 99ULL, {2, 1, 0}},
        {3, 18446744073709551615ULL, {0, 2, 1}},
        {8, 0ULL, {6, 5, 2, 0, 3, 4, 7, 1}},
        {8, 12345ULL, {4, 1, 0, 5, 7, 6, 3, 2}},
    };
    for (const auto& c : cases) {
        // A view of the front of kNames without copying; a count of 0 gives an empty span and must
        // yield an empty order.
        const std::span<const std::string_view> names(kNames.data(), c.count);
        EXPECT_EQ(shuffle_order(names, c.seed), c.expected) << c.count << " names, seed " << c.seed;
    }
}

TEST(Shuffle, TheSelectionChangesTheOrderForTheSameSeed) {
    // Same seed, same count, different names: the name hash differs.
    const std::vector<std::string_view> renamed = {"alpha",   "beta", "gamma", "delta",
                                                   "epsilon", "zeta", "eta",   "theta"};
    EXPECT_NE(shuffle_order(renamed, 0), shuffle_order(kNames, 0));
    // Repeating the call with equal input must give an equal order, so the difference above cannot
    // come from hidden state or chance.
    EXPECT_EQ(shuffle_order(renamed, 0), shuffle_order(renamed, 0));
}

}  // namespace
}  // namespace testrun
