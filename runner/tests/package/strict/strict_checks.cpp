// Every check and marker of the public headers, in a program built with a
// strict consumer's warnings (warnings.cmake), as errors in the development
// presets and in the package tests. Integers of any width and signedness
// compare by value and warn nothing; every case passes, the expected failures
// by failing with the values they name. strict_long_names.cpp is the same
// program's file without the short names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "testrun/markers.hpp"

namespace shapes {

enum class Colour { Red, Green };

// Declared in the enum's own namespace, where argument-dependent lookup finds it for a Colour.
std::string_view to_string(Colour colour) { return colour == Colour::Red ? "Red" : "Green"; }

}  // namespace shapes

// Once passed to a function, the literal 3 is an ordinary int and no longer a constant the
// compiler can see through, so a plain == against a size_t would warn about signedness.
TESTRUN_TEST(sizes_equal_int_literals) {
    const std::vector<int> three{1, 2, 3};
    CHECK_EQ(three.size(), 3);
    CHECK_EQ(3, three.size());
    TESTRUN_CHECK_EQ(three.size(), 3u);
}

TESTRUN_TEST(integers_of_any_width_and_signedness) {
    CHECK_EQ(std::int8_t{7}, std::uint64_t{7});
    // Narrowed to a signed 16-bit type, 65535 would become -1; by value the two sides are equal.
    CHECK_EQ(std::uint16_t{65535}, 65535);
    CHECK_EQ(static_cast<short>(-1), -1LL);
    CHECK_EQ(std::size_t{0}, 0);
    CHECK_EQ(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min());
}

// Converted to unsigned, -1 would equal the largest value of the type.
TESTRUN_TEST(minus_one_is_not_the_largest_unsigned, testrun::should_panic("left: -1\n right: 4294967295")) {
    CHECK_EQ(-1, 4294967295u);
}

// Only the right side is expected in the message, since the digits of the left one depend on the
// width of std::size_t.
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
    // std::less<> makes the map's lookup transparent. The string_view below has no implicit
    // conversion to std::string, so a map with the default comparison could not look it up.
    const std::map<std::string, int, std::less<>> ages{{"ada", 36}};
    // The check yields the value it found, which lets it stand as an operand of another check.
    CHECK_EQ(CHECK_FOUND(ages, "ada", "no age for ada"), 36);
    TESTRUN_CHECK(TESTRUN_CHECK_FOUND(ages, std::string_view("ada"), "no age for ada") > 0);
}

TESTRUN_TEST(fail_ends_the_case, testrun::should_panic("stopped here")) { TESTRUN_FAIL("stopped here"); }

TESTRUN_TEST(marked_over_two_lines, testrun::integration_test) { CHECK(1 + 1 == 2); }

TESTRUN_BENCH(multiplies, bencher) {
    bencher.iter([] { return 6 * 7; });
}

namespace shapes {

// The attribute makes a dropped result a warning, so the exception checks below also show that
// they can discard a value quietly.
[[nodiscard]] int parse_digit(char digit) {
    if (digit < '0' || digit > '9') {
        throw std::invalid_argument("not a digit");
    }
    return digit - '0';
}

}  // namespace shapes

TESTRUN_TEST(comparisons_of_any_width_and_signedness) {
    const std::vector<int> three{1, 2, 3};
    CHECK_NE(three.size(), 4);
    // With the usual conversions -1 would become the largest size_t and this would be false.
    CHECK_LT(-1, three.size());
    CHECK_LE(three.size(), 3);
    CHECK_GT(std::uint64_t{1}, std::int8_t{-1});
    CHECK_GE(std::numeric_limits<std::size_t>::max(), -1);
    EXPECT_NE(std::uint16_t{1}, -1);
    EXPECT_LT(short{-2}, 1u);
    EXPECT_LE(0, std::size_t{0});
    // Converted to a 32-bit unsigned, -3 would be 4294967293 and larger than 3.
    EXPECT_GT(3u, -3);
    EXPECT_GE(three.back(), 3u);
    CHECK_FALSE(three.empty());
    EXPECT_FALSE(three.size() == 0);
    EXPECT(!three.empty());
}

TESTRUN_TEST(floating_point) {
    // In double the sum is 0.30000000000000004, about 5.6e-17 away from 0.3, far inside the
    // tolerance.
    CHECK_NEAR(0.1 + 0.2, 0.3, 1e-12);
    CHECK_NEAR(1, 1.25f, 0.5);
    // A difference of 0 with a tolerance of 0 has to pass, so the bound is inclusive.
    EXPECT_NEAR(std::size_t{3}, 3.0, 0);
    // The two sides are neighbouring doubles, not equal ones, so an exact comparison would fail
    // here.
    CHECK_DOUBLE_EQ(0.1 + 0.2, 0.3);
    // The right side is a double and lies closer to 0.3 than a float can, so the comparison has to
    // happen in float precision.
    CHECK_FLOAT_EQ(0.1f + 0.2f, 0.3);
    EXPECT_DOUBLE_EQ(1, 1.0);
    EXPECT_FLOAT_EQ(2.0, 2);
}

TESTRUN_TEST(texts) {
    const std::string line = "key=value";
    const char* const pointer = "key";
    // Three characters, then zero bytes up to eight. The ends-with check on this buffer holds only
    // if the text stops at the first zero byte.
    char buffer[8] = "k=v";
    CHECK_CONTAINS(line, "=");
    CHECK_STARTS_WITH(line, pointer);
    CHECK_ENDS_WITH(std::string_view(line), std::string("value"));
    EXPECT_CONTAINS(buffer, '=' == buffer[1] ? "=" : "?");
    EXPECT_STARTS_WITH("abc", "a");
    EXPECT_ENDS_WITH(buffer, "v");
    // A char pointer is compared by the text it points to, not by its address.
    CHECK_EQ(pointer, std::string_view("key"));
    CHECK_NE(pointer, line);
}

TESTRUN_TEST(exceptions) {
    CHECK_THROWS(shapes::parse_digit('x'));
    CHECK_THROWS_AS(shapes::parse_digit('x'), std::invalid_argument);
    CHECK_THROWS_WITH(shapes::parse_digit('x'), "digit");
    CHECK_NOTHROW(shapes::parse_digit('7'));
    // A whole block can be the statement under test. '-' comes before '0' in ASCII, so parse_digit
    // takes its throwing branch and value is never set.
    EXPECT_THROWS({
        const int value = shapes::parse_digit('-');
        (void)value;
    });
    // A derived exception satisfies a check for its base class.
    EXPECT_THROWS_AS(throw std::runtime_error("x"), std::exception);
    // The thrown object is a std::string and no std::exception, so the text is matched without a
    // what().
    EXPECT_THROWS_WITH(throw std::string("a text"), std::string("text"));
    EXPECT_NOTHROW((void)shapes::parse_digit('0'));
}

TESTRUN_TEST(ranges) {
    const std::vector<int> ints{1, 2, 3};
    const std::list<std::size_t> sizes{1, 2, 3};
    // Neither the containers nor their element types agree; elements are compared in order and by
    // value, int against size_t.
    CHECK_RANGE_EQ(ints, sizes);
    // The parentheses keep the commas of the array type and its initializer from splitting the
    // macro's arguments.
    EXPECT_RANGE_EQ(std::string("ab"), (std::array<char, 2>{'a', 'b'}));
}

// Only the last check fails, on a map with one entry against an empty one. The checks before it
// must pass, or the case would fail with other values than the ones expected.
TESTRUN_TEST(values_print_in_failures, testrun::should_panic("left: {\"a\": (1, 'x')}")) {
    const std::map<std::string, std::pair<int, char>> left{{"a", {1, 'x'}}};
    const std::map<std::string, std::pair<int, char>> right;
    CHECK_EQ(std::make_unique<int>(1) == nullptr, false);
    using Held = std::optional<std::variant<int, std::string>>;
    using Bytes = std::tuple<std::byte, unsigned char>;
    CHECK_EQ(Held("v"), Held("v"));
    CHECK_EQ(std::filesystem::path("a/b"), std::filesystem::path("a/b"));
    CHECK_EQ(Bytes(std::byte{1}, 2), Bytes(std::byte{1}, 2));
    CHECK_EQ(left, right);
}

// Rows 1 and 2 pass and leave no trace in the expected text. Row 3 fails 3 < 3, and its report has
// the streamed message first and the notes in scope after it.
TESTRUN_TEST(messages_and_notes, testrun::should_panic("while checking 3\ninfo: row 3")) {
    for (int row = 1; row <= 3; ++row) {
        INFO("row " << row);
        TESTRUN_INFO("again " << row);
        EXPECT_LT(row, 3) << "while checking " << row;
        CHECK(row > 0) << "never shown";
    }
}

// An added failure doesn't end the case, so the next two lines still run; TESTRUN_FAIL is the one
// that stops it.
TESTRUN_TEST(explicit_failures, testrun::should_panic("kept going")) {
    TESTRUN_ADD_FAILURE("kept going") << " after " << 1;
    TESTRUN_ADD_FAILURE();
    TESTRUN_FAIL() << "and stopped";
}

namespace {

// set_up leaves one item and the test body adds the second, so tear_down sees two only if it runs
// after the body on the same object.
struct Store {
    std::vector<int> items;
    void set_up() { items.push_back(1); }
    void tear_down() { EXPECT_EQ(items.size(), 2); }
};

// The unsigned result next to an int input makes the table cases compare mixed signedness as well.
struct Row {
    std::string_view label;
    int input;
    unsigned expected;
};

const Row kRows[] = {{"zero", 0, 0}, {"two", 2, 4}};

}  // namespace

// The body names items without an object, as a member function of the fixture would.
TESTRUN_FIXTURE_TEST(fixture_with_set_up_and_tear_down, Store) {
    items.push_back(2);
    CHECK_EQ(items.size(), 2);
}

TESTRUN_TABLE(doubles, kRows, row) { CHECK_EQ(row.input * 2, row.expected); }

// The parentheses hide the commas of the pair type and the row from the preprocessor. These rows
// have no label member.
TESTRUN_TABLE(indexed, (std::vector<std::pair<int, int>>{{1, 2}}), row, testrun::integration_test) {
    CHECK_LT(row.first, row.second);
}

TESTRUN_SUITE(strictness) {
    TESTRUN_TEST(inside_a_suite) { CHECK_EQ(std::string("a") + "b", "ab"); }
    // Written as a plain comparison, an unsigned value >= 0 is always true, which strict warnings
    // can report.
    TESTRUN_TABLE(rows_in_a_suite, kRows, entry) { CHECK_GE(entry.expected, 0); }
}
