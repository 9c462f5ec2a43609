/*
 * Gives sample values with the exact text each must show, as one table that the macro
 * STREAMED_FORMS expands to. The table is a comma-separated run of initializers for Form, so a
 * source file puts it between the braces of a vector of Form and then compares shown with
 * expected, entry by entry. It is a macro because the expansion is compiled afresh in the file
 * that uses it, with only the stream declarations visible there. The small types each reach their
 * text by a different route: an operator<< of their own, an enum's number, or a conversion to
 * double.
 */
#pragma once

// What a check's streamed text, text forms and failure messages show, listed
// once and compiled twice: in a file that includes <ostream> and in one that
// sees only the runner's check header, <ios> and <iosfwd> (as a file of
// checks does, whose values go through the library's stream). Both must
// show the same bytes.

#include <ios>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/check.hpp"

namespace streamed {

// Goes through the table alone and inside vectors, where its operator<< still writes the elements:
// a vector holding {5, 6} shows as [(5 6)].
struct Point {
    int x;
    int y;
    // For range_equal, which is given two vectors of Point. One of them is empty there, so the
    // entry fails at index 0 on the sizes, 1 against 0.
    bool operator==(const Point&) const = default;
};
// Defined where <ostream> is included, as a user's operator<< is.
std::ostream& operator<<(std::ostream& out, const Point& point);

// Being scoped, it does not convert to a number by itself, so the table expects the operator's
// text Level::Low and not 2.
enum class Level : short { Low = 2 };
// The definition ignores the value and writes Level::Low for whatever it is given, so a second
// enumerator needs a change there too.
std::ostream& operator<<(std::ostream& out, Level level);

// Has no operator<< and converts implicitly to an integer, so kOne shows as 1, both streamed and
// through text_form.
enum Unscoped { kZero, kOne };

// No operator<< of its own: the stream writes it as the double it converts to.
struct Celsius {
    double degrees;
    // Must stay implicit: streaming and the comparison with a plain double both rely on it.
    // Celsius{1.5} >= 2.0 compares 1.5 with 2, fails, and reports left as 1.5.
    operator double() const { return degrees; }
};

// Filled by position, so the order of the fields matters: all three are strings, and swapping two
// would still compile.
struct Form {
    std::string what;
    std::string shown;
    // Compared byte for byte, including line breaks and the spaces that align the labels.
    std::string expected;
};

std::vector<Form> forms_with_ostream();
std::vector<Form> forms_without_ostream();

}  // namespace streamed

// A new message for each entry, so a manipulator lasts to the end of its own entry and no further:
// after std::hex, 255 shows as ff and 16, with showbase, as 0x10, while the next entry starts from
// the defaults.
#define STREAMED_MESSAGE ::testrun::detail::Message()
// The position is fixed, so it does not vary with the file that expands the table; no expected
// text contains it.
#define STREAMED_SITE ::testrun::detail::CheckSite(::testrun::SourcePosition{"f.cpp", 1, 1})
// Reads the first failure without asking whether there is one, so the check passed in must fail.
// The entries are chosen for that: near(1.0, 2.5, 0.25) has a difference of 1.5, above the
// tolerance.
#define STREAMED_FAILURE(verdict) (verdict).begin()->message

// clang-format off
#define STREAMED_FORMS                                                                                              \
    {"numbers", (STREAMED_MESSAGE << 42 << ' ' << -7L << ' ' << 2.5 << ' ' << 1e21 << ' ' << 0.1f << ' '            \
                 << 18446744073709551615ull).text(), "42 -7 2.5 1e+21 0.1 18446744073709551615"},                   \
    {"manipulators", (STREAMED_MESSAGE << std::hex << 255 << ' ' << std::showbase << 16 << ' '                      \
                      << static_cast<short>(-1)).text(), "ff 0x10 0xffff"},                                         \
    {"bool", (STREAMED_MESSAGE << true << std::boolalpha << ' ' << false).text(), "1 false"},                      \
    {"characters_and_texts", (STREAMED_MESSAGE << 'c' << static_cast<signed char>('d')                              \
                              << static_cast<unsigned char>('e') << "lit" << std::string("str")                     \
                              << std::string_view("view")).text(), "cdelitstrview"},                                \
    {"pointers", (STREAMED_MESSAGE << reinterpret_cast<const int*>(0x10) << ' ' << nullptr).text(), "0x10 nullptr"}, \
    {"enums", (STREAMED_MESSAGE << streamed::kOne << ' ' << streamed::Level::Low).text(), "1 Level::Low"},          \
    {"conversion", (STREAMED_MESSAGE << streamed::Celsius{21.5}).text(), "21.5"},                                   \
    {"user_type", (STREAMED_MESSAGE << streamed::Point{1, 2}).text(), "(1 2)"},                                     \
    {"no_operator", (STREAMED_MESSAGE << std::vector<int>{1, 2} << ' ' << std::vector<std::string_view>{"a"})       \
                        .text(), "[1, 2] [\"a\"]"},                                                                 \
    {"nothing_streamed", STREAMED_MESSAGE.text(), ""},                                                              \
    {"text_forms", ::testrun::text_form(streamed::Point{3, 4}) + ::testrun::text_form(streamed::Level::Low) +      \
                       ::testrun::text_form(streamed::kOne) + ::testrun::text_form(streamed::Celsius{0.5}) +        \
                       ::testrun::text_form(std::vector<streamed::Point>{{5, 6}}),                                  \
     "(3 4)Level::Low10.5[(5 6)]"},                                                                                 \
    {"comparison", STREAMED_FAILURE(STREAMED_SITE.equal(std::string("a\n"), "b")),                                  \
     "assertion `left == right` failed\n  left: \"a\\n\"\n right: \"b\""},                                          \
    {"relation", STREAMED_FAILURE(STREAMED_SITE.greater_equal(streamed::Celsius{1.5}, 2.0)),                        \
     "assertion `left >= right` failed\n  left: 1.5\n right: 2"},                                                   \
    {"near", STREAMED_FAILURE(STREAMED_SITE.near(1.0, 2.5, 0.25)),                                                  \
     "assertion `|left - right| <= tolerance` failed\n       left: 1\n      right: 2.5\n difference: 1.5\n"         \
     "  tolerance: 0.25"},                                                                                          \
    {"ulps", STREAMED_FAILURE(STREAMED_SITE.float_equal(1.0f, 1.5f)),                                               \
     "assertion `left == right` failed (as float, within 4 ULPs)\n  left: 1\n right: 1.5"},                        \
    {"text_relation", STREAMED_FAILURE(STREAMED_SITE.starts_with(std::string("abc"), "b")),                         \
     "assertion `left starts with right` failed\n  left: \"abc\"\n right: \"b\""},                                  \
    {"ranges", STREAMED_FAILURE(STREAMED_SITE.range_equal(std::vector<streamed::Point>{{1, 2}},                     \
                                                          std::vector<streamed::Point>{})),                         \
     "assertion `left == right` failed: the ranges differ at index 0\n  left: (1 2) (size 1)\n"                     \
     " right: past the end (size 0)"},                                                                              \
    {"throws_nothing", STREAMED_FAILURE(STREAMED_SITE.throws([] {}, "quiet()")),                                    \
     "assertion failed: quiet() throws\n thrown: nothing"},                                                         \
    {"throws_other", STREAMED_FAILURE(STREAMED_SITE.throws_as(::testrun::detail::TypeTag<int>{},                    \
                                                              [] { throw 'x'; }, "noisy()", "int")),                \
     "assertion failed: noisy() throws int\n thrown: char"},                                                        \
    {"throws_with", STREAMED_FAILURE(STREAMED_SITE.throws_with([] {}, "quiet()", "boom")),                          \
     "assertion failed: quiet() throws a message containing \"boom\"\n thrown: nothing"},                           \
    {"does_not_throw", STREAMED_FAILURE(STREAMED_SITE.does_not_throw([] { throw 1; }, "noisy()")),                  \
     "assertion failed: noisy() does not throw\n thrown: int"},
// clang-format on
