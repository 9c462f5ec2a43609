#include "base/duration.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

namespace testrun {
namespace {

// Whether the exact decimal value secs.nanos rounds to `value`, the double
// that as_seconds() computes for it: |N / 10^9 - M * 2^e| < 2^(e-1) with
// N = secs * 10^9 + nanos and value = M * 2^e, in exact integers. Only for
// values in [1, 2^21), where both sides fit in 128 bits.
bool decimal_rounds_to(Duration duration, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased_exponent < 1023 || biased_exponent > 1043) return false;
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - biased_exponent;  // value = mantissa / 2^shift, shift in [32, 52]
    const unsigned __int128 nanos_total =
        static_cast<unsigned __int128>(duration.secs) * 1'000'000'000u + duration.nanos;
    const unsigned __int128 left = nanos_total << shift;
    const unsigned __int128 right = static_cast<unsigned __int128>(mantissa) * 1'000'000'000u;
    const unsigned __int128 distance = left > right ? left - right : right - left;
    return distance < 500'000'000u;
}

}  // namespace

std::string seconds_shortest(Duration duration) {
    const double value = duration.as_seconds();
    // Below 2^20 seconds neighbouring doubles are less than 10^-9 apart, so
    // when the exact decimal secs.nanos rounds to `value` no other decimal of
    // at most nine places does, and no shorter one can: the shortest form is
    // then the integer parts themselves, without the general conversion. With
    // no whole seconds the value is one correctly rounded division.
    if (duration.secs < (1u << 20) && (duration.secs == 0 || decimal_rounds_to(duration, value))) {
        std::array<char, 32> buffer;
        char* end = std::to_chars(buffer.data(), buffer.data() + 20, duration.secs).ptr;
        if (duration.nanos != 0) {
            *end++ = '.';
            std::uint32_t nanos = duration.nanos;
            char digits[9];
            for (int i = 8; i >= 0; --i) {
                digits[i] = static_cast<char>('0' + nanos % 10);
                nanos /= 10;
            }
            int kept = 9;
            while (digits[kept - 1] == '0') --kept;
            std::memcpy(end, digits, static_cast<std::size_t>(kept));
            end += kept;
        }
        return std::string(buffer.data(), end);
    }
    // The largest duration is below 2^64 + 1 seconds: twenty digits before the
    // point and at most a few dozen after it.
    std::array<char, 128> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

std::string seconds_fixed(Duration duration, int decimals) {
    std::uint64_t secs = duration.secs;
    const std::uint64_t nanos = duration.nanos;
    const int kept = std::clamp(decimals, 0, 9);
    std::uint64_t unit = 1;  // nanoseconds per last kept digit
    for (int i = kept; i < 9; ++i) {
        unit *= 10;
    }
    std::uint64_t fraction = nanos / unit;
    if (nanos % unit * 2 >= unit) {
        ++fraction;
    }
    if (fraction == 1'000'000'000 / unit) {
        fraction = 0;
        ++secs;
    }
    std::string out = std::to_string(secs);
    if (decimals <= 0) {
        return out;
    }
    out += '.';
    const std::string digits = std::to_string(fraction);
    out.append(static_cast<std::size_t>(kept) - digits.size(), '0');
    out += digits;
    out.append(static_cast<std::size_t>(decimals - kept), '0');
    return out;
}

}  // namespace testrun
