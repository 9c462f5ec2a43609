// Every check and marker of the public headers, in a program built with a
// strict consumer's warnings (warnings.cmake), as errors in the development
// presets and in the package tests. Integers of any width and signedness
// compare by value and warn nothing; every case passes, the expected failures
// by failing with the values they name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/markers.hpp"

namespace shapes {

enum class Colour { Red, Green };

std::string_view to_string(Colour colour) { return colour == Colour::Red ? "Red" : "Green"; }

}  // namespace shapes

TESTRUN_TEST(sizes_equal_int_literals) {
    const std::vector<int> three{1, 2, 3};
    CHECK_EQ(three.size(), 3);
    CHECK_EQ(3, three.size());
    TESTRUN_CHECK_EQ(three.size(), 3u);
}

TESTRUN_TEST(integers_of_any_width_and_signedness) {
    CHECK_EQ(std::int8_t{7}, std::uint64_t{7});
    CHECK_EQ(std::uint16_t{65535}, 65535);
    CHECK_EQ(static_cast<short>(-1), -1LL);
    CHECK_EQ(std::size_t{0}, 0);
    CHECK_EQ(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min());
}

// Converted to unsigned, -1 would equal the largest value of the type.
TESTRUN_TEST(minus_one_is_not_the_largest_unsigned, testrun::should_panic("left: -1\n right: 4294967295")) {
    CHECK_EQ(-1, 4294967295u);
}

TESTRUN_TEST(largest_size_is_not_minus_one, testrun::should_panic(" right: -1")) {
    CHECK_EQ(std::numeric_limits<std::size_t>::max(), -1);
}

TESTRUN_TEST(other_values_compare_as_written) {
    CHECK_EQ(true, true);
    CHECK_EQ('a', 'a');
    CHECK_EQ(shapes::Colour::Green, shapes::Colour::Green);
    CHECK_EQ(std::string("ab"), "ab");
    CHECK_EQ(std::optional<int>(4), 4);
    CHECK_EQ(std::vector<std::string>{"x"}, std::vector<std::string>{"x"});
    CHECK(!std::string_view("x").empty());
}

TESTRUN_TEST(found_entries) {
    const std::map<std::string, int, std::less<>> ages{{"ada", 36}};
    CHECK_EQ(CHECK_FOUND(ages, "ada", "no age for ada"), 36);
    TESTRUN_CHECK(TESTRUN_CHECK_FOUND(ages, std::string_view("ada"), "no age for ada") > 0);
}

TESTRUN_TEST(fail_ends_the_case, testrun::should_panic("stopped here")) { TESTRUN_FAIL("stopped here"); }

TESTRUN_TEST(marked_over_two_lines, testrun::integration_test) { CHECK(1 + 1 == 2); }

TESTRUN_BENCH(multiplies, bencher) {
    bencher.iter([] { return 6 * 7; });
}
