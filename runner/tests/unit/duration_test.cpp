/*
 * Checks the two conversions of a Duration, held as whole seconds and nanoseconds, to decimal text
 * in seconds. Tables fix the expected text of the shortest form and of the form with a given
 * number of decimals. The last test compares the shortest form with std::to_chars on the double
 * value, over a grid of chosen values and a long pseudo-random sequence.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testrun {
namespace {

TEST(DurationSeconds, ShortestRoundTripWithoutExponent) {
    // The last row shows that the shortest form goes through a double: the value lies just below
    // 2^64, and the nearest double is 2^64 itself, 18446744073709551616.
    const struct {
        Duration duration;
        std::string_view expected;
    } cases[] = {
        {Duration{0, 0}, "0"},
        {Duration{0, 250'000'000}, "0.25"},
        {Duration{0, 500'000'000}, "0.5"},
        {Duration{1, 0}, "1"},
        {Duration{2, 0}, "2"},
        {Duration{0, 137'000}, "0.000137"},
        {Duration{0, 1}, "0.000000001"},
        {Duration{1, 100'000'000}, "1.1"},
        {Duration{12345, 678'901'234}, "12345.678901234"},
        {Duration{100'000'000'000'000'000ULL, 0}, "100000000000000000"},
        {Duration{1'000'000'000'000'000ULL, 500'000'000}, "1000000000000000.5"},
        {Duration{UINT64_MAX, 999'999'999}, "18446744073709551616"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds_shortest(c.duration), c.expected) << c.duration.secs << "s " << c.duration.nanos << "ns";
    }
}

TEST(DurationSeconds, FixedDecimalsRoundHalfUpFromTheExactValue) {
    // Rounding must use the integer parts. The double nearest to 0.995 lies slightly below it and
    // would give 0.99, where the table wants 1.00. A carry may run into the whole seconds, as
    // 59.999999999 gives 60.00, and decimals past the ninth are zeros.
    const struct {
        Duration duration;
        int decimals;
        std::string_view expected;
    } cases[] = {
        {Duration{1, 234'567'800}, 3, "1.235"},
        {Duration{0, 4'000'000}, 3, "0.004"},
        {Duration{0, 0}, 3, "0.000"},
        {Duration{0, 0}, 2, "0.00"},
        {Duration{0, 995'000'000}, 2, "1.00"},
        {Duration{0, 994'999'999}, 2, "0.99"},
        {Duration{0, 1'500'000}, 3, "0.002"},
        {Duration{0, 1'499'999}, 3, "0.001"},
        {Duration{9, 999'500'000}, 3, "10.000"},
        {Duration{59, 999'999'999}, 2, "60.00"},
        {Duration{7, 5'000'000}, 2, "7.01"},
        {Duration{2, 500'000'000}, 0, "3"},
        {Duration{0, 123'456'789}, 9, "0.123456789"},
        {Duration{0, 123'456'789}, 11, "0.12345678900"},
        {Duration{UINT64_MAX - 1, 999'999'999}, 2, "18446744073709551615.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds_fixed(c.duration, c.decimals), c.expected)
            << c.duration.secs << "s " << c.duration.nanos << "ns, " << c.decimals;
    }
}

TEST(DurationSeconds, ShortFormFromTheIntegerPartsAgreesWithTheGeneralConversion) {
    // The shortest form is built from the integer parts when that is provably
    // what converting the double gives; compare with the conversion itself
    // over the whole range of the shortcut and past its edge.
    const auto general = [](Duration duration) {
        char buffer[128];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, duration.as_seconds(), std::chars_format::fixed);
        return std::string(buffer, result.ptr);
    };
    // A fixed start makes each run test the same durations. It must not be zero, since shifts and
    // exclusive-ors would then yield zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<Duration> durations;
    for (std::uint64_t secs : {0ULL, 1ULL, 2ULL, 59ULL, 3600ULL, (1ULL << 20) - 1, 1ULL << 20, (1ULL << 21) + 3}) {
        for (std::uint32_t nanos : {0u, 1u, 5u, 999'999'999u, 500'000'000u, 123'456'789u, 100u, 1'953'125u}) {
            durations.push_back(Duration{secs, nanos});
        }
    }
    for (int i = 0; i < 300'000; ++i) {
        const std::uint64_t bits = next();
        // Picking the bit count first gives small values as much weight as large ones: a magnitude
        // of 3 masks the seconds to 0 to 7, and 0 leaves no whole seconds.
        const int magnitude = static_cast<int>(bits % 23);  // whole seconds of 0 to 22 bits
        durations.push_back(
            Duration{(bits >> 8) & ((1ULL << magnitude) - 1), static_cast<std::uint32_t>(next() % 1'000'000'000u)});
    }
    for (const Duration& duration : durations) {
        // ASSERT stops at the first mismatch, which keeps a broken conversion from reporting up to
        // 300'064 failures.
        ASSERT_EQ(seconds_shortest(duration), general(duration)) << duration.secs << "s " << duration.nanos << "ns";
    }
}

}  // namespace
}  // namespace testrun
