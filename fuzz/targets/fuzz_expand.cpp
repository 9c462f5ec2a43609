// The "%" parameter language of terminal descriptions, on arbitrary
// capability strings and parameters.
//
// Input layout: the low four bits of the first byte say how many parameters
// follow (at most nine), each as four little-endian bytes; the rest is the
// capability string. Parameters not given are 0.

#include <string>

#include "fuzz_support.hpp"
#include "terminal/terminfo_expansion.hpp"

namespace {

using testrun::expand_parameters;
using testrun::kMaxExpansionSize;
using testrun::TerminfoParams;

std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

std::string doubled_percent(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

// Expansions whose result follows from the parameters alone.
void check_known_forms(const TerminfoParams& p) {
    std::string all;
    std::string expected;
    for (int i = 1; i <= 9; ++i) {
        all += "%p" + std::to_string(i) + "%d,";
        expected += std::to_string(p[static_cast<std::size_t>(i - 1)]) + ",";
    }
    FUZZ_REQUIRE(expand_parameters(all, p) == expected, all);

    const auto sum = expand_parameters("%p1%p2%+%d", p);
    FUZZ_REQUIRE(sum == std::to_string(wrap(std::int64_t{p[0]} + p[1])), sum.value_or("(none)"));
    const auto incremented = expand_parameters("%i%p1%d;%p2%d;%p3%d", p);
    const std::string expected_incremented = std::to_string(wrap(std::int64_t{p[0]} + 1)) + ";" +
                                             std::to_string(wrap(std::int64_t{p[1]} + 1)) + ";" + std::to_string(p[2]);
    FUZZ_REQUIRE(incremented == expected_incremented, incremented.value_or("(none)"));
    const auto chosen = expand_parameters("%?%p1%p2%<%tless%elater%;", p);
    FUZZ_REQUIRE(chosen == std::string(p[0] < p[1] ? "less" : "later"), chosen.value_or("(none)"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    TerminfoParams params{};
    if (!input.empty()) {
        const std::size_t count = std::min<std::size_t>(static_cast<unsigned char>(input.front()) & 0x0F, 9);
        input.remove_prefix(1);
        for (std::size_t i = 0; i < count && input.size() >= 4; ++i) {
            std::uint32_t value = 0;
            for (int k = 3; k >= 0; --k) {
                value = (value << 8) | static_cast<unsigned char>(input[static_cast<std::size_t>(k)]);
            }
            params[i] = static_cast<std::int32_t>(value);
            input.remove_prefix(4);
        }
    }
    const std::string_view capability = input;

    const auto expanded = expand_parameters(capability, params);
    FUZZ_REQUIRE(expanded == expand_parameters(capability, params), capability);
    FUZZ_REQUIRE(!expanded || expanded->size() <= kMaxExpansionSize, capability);
    if (capability.find('%') == std::string_view::npos) {
        FUZZ_REQUIRE(expanded == std::string(capability), capability);
    }

    // Text without "%" sequences is copied and leaves the state alone, so a
    // literal prefix only adds itself in front.
    if (expanded && expanded->size() + 3 <= kMaxExpansionSize) {
        const auto prefixed = expand_parameters("ab;" + std::string(capability), params);
        FUZZ_REQUIRE(prefixed == "ab;" + *expanded, capability);
    }
    // Every "%" written as "%%" gives the text back.
    if (capability.size() <= kMaxExpansionSize) {
        FUZZ_REQUIRE(expand_parameters(doubled_percent(capability), params) == std::string(capability), capability);
    }

    if (expanded) {
        const std::string unpadded = testrun::remove_padding(*expanded);
        FUZZ_REQUIRE(unpadded.size() <= expanded->size(), *expanded);
        if (expanded->find("$<") == std::string::npos) {
            FUZZ_REQUIRE(unpadded == *expanded, *expanded);
        }
    }
    const std::string unpadded_raw = testrun::remove_padding(capability);
    FUZZ_REQUIRE(unpadded_raw.size() <= capability.size(), capability);

    check_known_forms(params);
    return 0;
}
