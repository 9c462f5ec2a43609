#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace testrun {

// A non-negative duration as whole seconds and nanoseconds. Every millisecond
// count of 64 bits fits, which 64-bit nanoseconds do not.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static constexpr Duration from_millis(std::uint64_t millis) {
        return Duration{millis / 1000, static_cast<std::uint32_t>((millis % 1000) * 1'000'000)};
    }
    static constexpr Duration from_nanos(std::uint64_t nanos) {
        return Duration{nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000)};
    }
    template <class Rep, class Period>
    static constexpr Duration from_chrono(std::chrono::duration<Rep, Period> elapsed) {
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
        return from_nanos(nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos));
    }

    // Whole seconds plus nanoseconds divided by 10^9.
    constexpr double as_seconds() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// Seconds in the shortest form that reads back as the same double, never
// with an exponent: 0, 0.25, 1, 2, 0.000137.
std::string seconds_shortest(Duration duration);

// Seconds with exactly `decimals` decimals, rounded to nearest from the exact
// value: 1.2345678 s with 3 decimals is "1.235".
std::string seconds_fixed(Duration duration, int decimals);

}  // namespace testrun
