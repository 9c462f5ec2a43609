// Values as PrintToString shows them, which suites compare and parameterised
// cases are listed with: each case prints the texts of one family, and the
// texts are compared with GoogleTest's (addresses, which vary, are left out).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace shapes {

// With no stream operator, PrintTo or conversion, a value is shown as its raw bytes; two ints
// leave no padding whose content could vary between runs.
struct Plain {
    int a;
    int b;
};
struct Streamed {
    int a;
};
// Has to stay in the type's own namespace: argument-dependent lookup is how the printer finds it,
// and PrintTo below likewise.
std::ostream& operator<<(std::ostream& out, const Streamed& value) { return out << "Streamed(" << value.a << ")"; }
struct Printed {
    int a;
};
void PrintTo(const Printed& value, std::ostream* out) { *out << "PrintTo(" << value.a << ")"; }
enum Color { kRed, kGreen };
// Unlike Color, has no implicit conversion to an integer, so kOne cannot be printed by that route.
enum class Scoped { kOne = 1 };
enum class ScopedStreamed { kA };
std::ostream& operator<<(std::ostream& out, ScopedStreamed) { return out << "A!"; }
// Long enough that GoogleTest shortens the byte dump, leaving out the middle.
struct Big {
    unsigned char bytes[200];
};
struct ToInteger {
    operator int() const { return 5; }
};
struct ToView {
    operator std::string_view() const { return "view"; }
};
// Begins and ends, but names no iterators: no container to GoogleTest.
struct StreamedRange {
    int a;
    // The range is the one int a, with &a + 1 as its past-the-end pointer.
    const int* begin() const { return &a; }
    const int* end() const { return &a + 1; }
};
std::ostream& operator<<(std::ostream& out, const StreamedRange&) { return out << "StreamedRange"; }

}  // namespace shapes

namespace {

// Taking references keeps arrays as arrays, so their length reaches the printer instead of a
// decayed pointer. The comma fold prints one line per value, left to right.
template <class... T>
void show(const T&... values) {
    (std::printf("reached %s\n", testing::PrintToString(values).c_str()), ...);
}

}  // namespace

TEST(Printing, Characters) {
    // The cast gives the byte 0xC3 (256 - 61 = 195), which is no ASCII character.
    show(true, false, 'a', '\n', '\0', '\'', '"', '\x7f', static_cast<char>(-61), ' ');
    show(static_cast<signed char>(5), static_cast<signed char>(-1), static_cast<unsigned char>(200),
         static_cast<unsigned char>(0));
    show(L'a', L'\u00e9', L'\0', u'x', U'x', char8_t{'a'});
}
TEST(Printing, Numbers) {
    show(1, -7, 10000000000LL, std::size_t{3}, static_cast<short>(2));
    show(1.5, 0.1, 1.0 / 3, 1e20, 1e-7, 100.0, 0.1f, 1.0f / 3, 2.5L, -0.0, HUGE_VAL, std::nan(""), 1e6, 1e5, 123456.0,
         1234567.0);
}
TEST(Printing, Strings) {
    const char* const text = "abc";
    const char* const no_text = nullptr;
    // No terminating NUL, so this must be passed as an array: read as a C string it would run past
    // the end.
    char unterminated[3] = {'a', 'b', 'c'};
    char inner_nul[4] = {'a', 0, 'b', 0};
    show("abc", text, no_text, std::string("abc"), std::string("a\"b\\c\n\x01\xc3\xa9"), std::string_view("sv"),
         unterminated, inner_nul);
    // The literals are split because an escape takes in the digits after it: "\x01a" would be the
    // single character 0x1A, and "\01" the single character 1. The explicit lengths keep text
    // after a NUL, which would otherwise end the string.
    show(std::string("\x01"
                     "a"),
         std::string("\x01"
                     "g"),
         std::string("\0"
                     "1",
                     2),
         std::string("\t\r\0\x7f ~", 6), std::string("'"));
    show(L"w", std::wstring(L"w\u00e9"), std::wstring(L"\"q\\\n"), std::u16string(u"x"), std::u32string(U"x\u00e9"));
}
TEST(Printing, ContainersAndTuples) {
    int three[3] = {1, 2, 3};
    // Past the length at which GoogleTest elides the middle of an array; distinct values show
    // which elements remain.
    int twenty[20];
    for (int index = 0; index < 20; ++index) {
        twenty[index] = index;
    }
    int grid[2][2] = {{1, 2}, {3, 4}};
    show(std::vector<int>{1, 2, 3}, std::vector<int>{}, std::vector<int>(40, 7), std::map<int, std::string>{{1, "a"}},
         std::vector<std::string>{"a"}, std::array<int, 2>{{5, 6}}, std::list<char>{'a'},
         std::vector<bool>{true, false}, std::vector<std::vector<int>>{{1}, {2, 3}}, std::vector<int*>{nullptr});
    show(three, twenty, grid);
    show(std::pair<int, char>{1, 'x'}, std::tuple<int, std::string, bool>{1, "s", true}, std::tuple<>{},
         std::tuple<char>{'a'});
}
TEST(Printing, Wrappers) {
    // The pointers are all null, since a live one would print an address.
    show(std::optional<int>{}, std::optional<int>{4}, std::variant<int, std::string>{std::string("v")}, nullptr,
         static_cast<int*>(nullptr), std::unique_ptr<int>{}, std::shared_ptr<int>{});
}
TEST(Printing, ClassesAndEnums) {
    // Big{} zeroes its 200 bytes, so the dump is the same in every run.
    show(shapes::Plain{1, 2}, shapes::Streamed{3}, shapes::Printed{4}, shapes::kGreen, shapes::Scoped::kOne,
         shapes::ScopedStreamed::kA, shapes::Big{}, shapes::ToInteger{}, shapes::ToView{}, shapes::StreamedRange{1});
}
