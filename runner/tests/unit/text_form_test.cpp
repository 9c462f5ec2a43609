// The text form of every kind of value a check shows, byte for byte: never a
// crash (null texts), never an endless recursion (a path iterates over
// paths), numbers as they read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "streamed_forms.hpp"
#include "testrun/text_form.hpp"

namespace shown {

// It has neither a to_string nor a stream operator, so the expected text is the underlying number.
// The negative enumerator checks that the sign survives: the row expects "3 -7".
enum class Plain { First = 3, Second = -7 };
enum class Named { Left, Right };
std::string_view to_string(Named named) { return named == Named::Left ? "Left" : "Right"; }
// The underlying type is unsigned char and the only enumerator is 0, so falling back to the number
// would give "0". The row expects the operator's text, which shows that the operator goes before
// the number.
enum class Streamed : unsigned char { Only };
std::ostream& operator<<(std::ostream& out, Streamed) { return out << "Streamed::Only"; }
// An unscoped enum converts to an integer by itself, so kOne is expected as "1" without any
// function of its own.
enum Unscoped { kZero, kOne };

struct Point {
    int x;
    int y;
};
std::ostream& operator<<(std::ostream& out, const Point& point) {
    return out << "(" << point.x << " " << point.y << ")";
}

struct Money {
    long cents;
};
// Integer division drops the rest of the cents: 1250 / 100 is 12, hence "12 EUR" in the table.
std::string to_string(const Money& money) { return std::to_string(money.cents / 100) + " EUR"; }

// Without to_string, stream operator or iteration, this type must still compile when shown and
// give the fixed fallback text.
struct Opaque {};

// A namespace with functions of the printer's names: lookup must not find them.
struct Nearby {
    int value;
};
std::string to_string(const Nearby& nearby) { return "nearby " + std::to_string(nearby.value); }
// Argument-dependent lookup reaches this function from an unqualified call on a Nearby. The
// own_names_nearby row would then hold "the namespace's own" where it expects "nearby 1". Nothing
// here calls it, hence maybe_unused.
[[maybe_unused]] std::string text_form(const Nearby&) { return "the namespace's own"; }
[[maybe_unused]] std::string quoted(std::string_view) { return "the namespace's own"; }

// Iterates over values of its own type and has no other text form.
struct SelfIterating {
    // The range has exactly one element, which is the object itself. A printer that shows a range
    // by showing its elements would come back to the same object without end, so the row expects
    // the fallback text instead.
    const SelfIterating* begin() const { return this; }
    const SelfIterating* end() const { return this + 1; }
};

}  // namespace shown

namespace {

using testrun::text_form;

struct Row {
    // The two views refer to string literals, which outlive the table, while shown owns its text
    // because text_form's result is a temporary. Keep to literals when adding rows.
    std::string_view what;
    std::string shown;
    std::string_view expected;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Row. It makes a parameter print as its short name instead of a dump of its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

// The null values need a declared type: a bare nullptr has the type std::nullptr_t and would test
// the "nullptr" row again rather than the handling of C strings.
const char* const kNullText = nullptr;
char* const kNullMutableText = nullptr;
// There is no terminating zero, so the text has to end at the array's bound of 3. Reading on to a
// zero would run past the array.
const char kUnterminated[3] = {'a', 'b', 'c'};
const int* const kNullInt = nullptr;

// Each text_form call runs while the table is built, before any test of the suite starts. A crash
// or an endless recursion in one row therefore ends the whole program instead of failing that row
// alone.
std::vector<Row> rows() {
    // Some rows depend on the exact type. 0.1f must give "0.1", though widened to double it would
    // read 0.10000000149011612. The set is filled with 'b' first but iterates in sorted order,
    // hence "['a', 'b']". The unordered map holds one entry, because the order of several would be
    // unspecified.
    std::vector<Row> table = {
        {"bool", text_form(true) + " " + text_form(false), "true false"},
        {"nullptr", text_form(nullptr), "nullptr"},
        {"char", text_form('a'), "'a'"},
        {"char_escapes", text_form('\n') + text_form('\'') + text_form('"') + text_form('\\') + text_form('\0'),
         "'\\n''\\'''\"''\\\\''\\0'"},
        {"char_control_and_byte", text_form('\x1b') + text_form('\xff'), "'\\u{1b}''\\xff'"},
        {"unsigned_char", text_form(static_cast<unsigned char>(200)), "200"},
        {"signed_char", text_form(static_cast<signed char>(-5)), "-5"},
        {"wide_characters", text_form(u'A') + " " + text_form(U'\x1F600') + " " + text_form(L'z'), "65 128512 122"},
        {"integers",
         text_form(std::numeric_limits<std::int64_t>::min()) + " " + text_form(std::uint64_t{18446744073709551615u}),
         "-9223372036854775808 18446744073709551615"},
        {"sum_of_tenths", text_form(0.1 + 0.2), "0.30000000000000004"},
        {"doubles", text_form(100.0) + " " + text_form(1e-9) + " " + text_form(-0.0) + " " + text_form(1e21),
         "100 1e-09 -0 1e+21"},
        {"float", text_form(0.1f), "0.1"},
        {"long_double", text_form(0.5L), "0.5"},
        {"not_numbers", text_form(HUGE_VAL) + " " + text_form(-HUGE_VAL) + " " + text_form(std::nan("")),
         "inf -inf nan"},
        {"string", text_form(std::string("say \"hi\"\n")), "\"say \\\"hi\\\"\\n\""},
        {"string_view", text_form(std::string_view("a\0b", 3)), "\"a\\0b\""},
        {"literal", text_form("text"), "\"text\""},
        {"null_text", text_form(kNullText), "nullptr"},
        {"null_mutable_text", text_form(kNullMutableText), "nullptr"},
        {"unterminated_array", text_form(kUnterminated), "\"abc\""},
        {"invalid_utf8", text_form(std::string("\xc3(")), "\"\\xc3(\""},
        {"pointer", text_form(reinterpret_cast<const int*>(std::uintptr_t{0xdeadbeef})), "0xdeadbeef"},
        {"null_pointer", text_form(kNullInt), "nullptr"},
        {"null_function_pointer", text_form(static_cast<void (*)()>(nullptr)), "nullptr"},
        {"unsigned_char_pointer", text_form(reinterpret_cast<const unsigned char*>(std::uintptr_t{0x10})), "0x10"},
        {"byte", text_form(std::byte{0x2a}) + " " + text_form(std::byte{0xff}) + " " + text_form(std::byte{0}),
         "0x2a 0xff 0x00"},
        {"enum_without_text", text_form(shown::Plain::First) + " " + text_form(shown::Plain::Second), "3 -7"},
        {"enum_with_to_string", text_form(shown::Named::Right), "Right"},
        {"enum_with_operator", text_form(shown::Streamed::Only), "Streamed::Only"},
        {"unscoped_enum", text_form(shown::kOne), "1"},
        {"streamed_type", text_form(shown::Point{1, 2}), "(1 2)"},
        {"to_string_type", text_form(shown::Money{1250}), "12 EUR"},
        {"own_names_nearby",
         text_form(std::vector<shown::Nearby>{{1}}) + text_form(std::pair<shown::Nearby, int>({2}, 3)),
         "[nearby 1](nearby 2, 3)"},
        {"opaque_type", text_form(shown::Opaque{}), "<value without a text form>"},
        {"self_iterating", text_form(shown::SelfIterating{}), "<value without a text form>"},
        {"path", text_form(std::filesystem::path("dir/file name.txt")), "\"dir/file name.txt\""},
        {"paths", text_form(std::vector<std::filesystem::path>{"a", "/b/c"}), "[\"a\", \"/b/c\"]"},
        {"path_escaped", text_form(std::filesystem::path("new\nline \"quoted\"")), "\"new\\nline \\\"quoted\\\"\""},
        {"optional", text_form(std::optional<int>(4)) + " " + text_form(std::optional<int>()), "4 std::nullopt"},
        {"variant", text_form(std::variant<int, std::string>("x")) + " " + text_form(std::variant<int, std::string>(5)),
         "\"x\" 5"},
        {"monostate", text_form(std::variant<std::monostate, int>()), "std::monostate"},
        {"pair", text_form(std::pair<std::string, char>("k", 'v')), "(\"k\", 'v')"},
        {"tuple", text_form(std::tuple<int, bool, std::nullptr_t>(1, true, nullptr)) + " " + text_form(std::tuple<>()),
         "(1, true, nullptr) ()"},
        {"vector", text_form(std::vector<int>{1, 2, 3}) + " " + text_form(std::vector<int>{}), "[1, 2, 3] []"},
        {"vector_of_bool", text_form(std::vector<bool>{true, false}), "[true, false]"},
        {"set", text_form(std::set<char>{'b', 'a'}), "['a', 'b']"},
        {"map", text_form(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{\"a\": 1, \"b\": 2}"},
        {"unordered_map_of_one", text_form(std::unordered_map<int, std::optional<double>>{{1, 0.5}}), "{1: 0.5}"},
        {"nested", text_form(std::vector<std::pair<int, std::vector<std::string>>>{{1, {"x"}}, {2, {}}}),
         "[(1, [\"x\"]), (2, [])]"},
        {"array_of_ints", text_form(std::array<unsigned char, 2>{1, 255}), "[1, 255]"},
        {"smart_pointers", text_form(std::unique_ptr<int>()) + " " + text_form(std::shared_ptr<const char>()),
         "nullptr nullptr"},
    };
    return table;
}

class TextForms : public testing::TestWithParam<Row> {};

TEST_P(TextForms, ShowEveryValue) { EXPECT_EQ(GetParam().shown, GetParam().expected); }

// The name of each row becomes part of the test's name, so it must be unique and consist of
// letters, digits and underscores; GoogleTest refuses other names.
INSTANTIATE_TEST_SUITE_P(TextForm, TextForms, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// The forms that the program streamed_forms_without_ostream shows from a file
// without <ostream>, here shown where the stream's definition is seen: each
// as std::ostream writes it.
TEST(StreamedForms, ShowWhatTheStreamWrites) {
    // The macro supplies the elements of the initializer list, so its text_form calls, if it makes
    // them, are compiled in this file, after <ostream> has been included.
    const std::vector<streamed::Form> forms{STREAMED_FORMS};
    for (const streamed::Form& form : forms) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed name
        // tells which form differed.
        EXPECT_EQ(form.shown, form.expected) << form.what;
    }
}

}  // namespace
