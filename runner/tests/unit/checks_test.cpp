// Every check in its fatal (CHECK_*) and non-fatal (TESTRUN_EXPECT_*) form:
// the message of each failure byte for byte, what each form does to the
// code after it, the streamed text, the notes in scope, the position each
// failure names, and the passing forms' silence.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check_run.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"
#include "testrun/check.hpp"

namespace {

using testsupport::run_checks;

// Runs small bodies of checks through run_checks and compares what it gives back: the message that
// unwound out of the body, if any, the message recorded for the case, and the text of the reports.
// Tables hold the checks as rows, and parameterised tests run each row. The row bodies are lambdas
// without captures, turned into plain function pointers, so what they count or assign must live at
// namespace scope. This counter is shared that way, and a test that reads it sets it to 0 first.
int g_after = 0;  // counts the statements reached after a check

// One failing check in both forms. A single message serves both, so the forms may differ only in
// whether the code after the check runs.
struct MessageRow {
    const char* name;
    void (*fatal)();
    void (*nonfatal)();
    std::string_view message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const MessageRow& row, std::ostream* out) { *out << row.name; }

// A variable of type const char*, not a bare nullptr, so the checks meet a null value whose type
// says text.
const char* const kNullText = nullptr;
// Two arrays are two objects, whatever they hold.
const char kSame[] = "same";
// An array of its own rather than a pointer to a literal: equal literals may share one address,
// and then the row that compares by address would not fail.
const char kSameAgain[] = "same";
// Equal to kSame by address and to kSameAgain only by content, which both a failing and a passing
// row rely on.
const char* const kSamePointer = kSame;
// Assigning to it gives the exception checks an expression that throws nothing.
int g_target = 0;

// clang-format off
const MessageRow kMessageRows[] = {
    {"truth",
     [] { CHECK(1 + 1 == 3); ++g_after; },
     [] { TESTRUN_EXPECT(1 + 1 == 3); ++g_after; },
     "assertion failed: 1 + 1 == 3"},
    {"falsehood",
     [] { CHECK_FALSE(1 + 1 == 2); ++g_after; },
     [] { TESTRUN_EXPECT_FALSE(1 + 1 == 2); ++g_after; },
     "assertion failed: !(1 + 1 == 2)"},
    {"equal",
     [] { CHECK_EQ(std::vector<int>{1}, std::vector<int>{1, 2}); ++g_after; },
     [] { TESTRUN_EXPECT_EQ(std::vector<int>{1}, std::vector<int>{1, 2}); ++g_after; },
     "assertion `left == right` failed\n  left: [1]\n right: [1, 2]"},
    {"not_equal",
     [] { CHECK_NE(std::string("ab"), "ab"); ++g_after; },
     [] { TESTRUN_EXPECT_NE(std::string("ab"), "ab"); ++g_after; },
     "assertion `left != right` failed\n  left: \"ab\"\n right: \"ab\""},
    {"less",
     [] { CHECK_LT(3, 2); ++g_after; },
     [] { TESTRUN_EXPECT_LT(3, 2); ++g_after; },
     "assertion `left < right` failed\n  left: 3\n right: 2"},
    {"less_equal",
     [] { CHECK_LE(2.5, 2); ++g_after; },
     [] { TESTRUN_EXPECT_LE(2.5, 2); ++g_after; },
     "assertion `left <= right` failed\n  left: 2.5\n right: 2"},
    {"greater",
     [] { CHECK_GT('a', 'b'); ++g_after; },
     [] { TESTRUN_EXPECT_GT('a', 'b'); ++g_after; },
     "assertion `left > right` failed\n  left: 'a'\n right: 'b'"},
    {"greater_equal",
     [] { CHECK_GE(std::string_view("abc"), "abd"); ++g_after; },
     [] { TESTRUN_EXPECT_GE(std::string_view("abc"), "abd"); ++g_after; },
     "assertion `left >= right` failed\n  left: \"abc\"\n right: \"abd\""},
    // Converted to unsigned, -1 would be the largest value and 0 < -1 would hold.
    {"less_by_value",
     [] { CHECK_LT(std::size_t{0}, -1); ++g_after; },
     [] { TESTRUN_EXPECT_LT(std::size_t{0}, -1); ++g_after; },
     "assertion `left < right` failed\n  left: 0\n right: -1"},
    {"near",
     [] { CHECK_NEAR(0.1 + 0.2, 0.3, 1e-17); ++g_after; },
     [] { TESTRUN_EXPECT_NEAR(0.1 + 0.2, 0.3, 1e-17); ++g_after; },
     "assertion `|left - right| <= tolerance` failed\n       left: 0.30000000000000004\n      right: 0.3\n"
     " difference: 5.551115123125783e-17\n  tolerance: 1e-17"},
    {"near_integers",
     [] { CHECK_NEAR(10, 13, 2); ++g_after; },
     [] { TESTRUN_EXPECT_NEAR(10, 13, 2); ++g_after; },
     "assertion `|left - right| <= tolerance` failed\n       left: 10\n      right: 13\n"
     " difference: 3\n  tolerance: 2"},
    {"near_nan",
     [] { CHECK_NEAR(std::nan(""), 1.0, 1e300); ++g_after; },
     [] { TESTRUN_EXPECT_NEAR(std::nan(""), 1.0, 1e300); ++g_after; },
     "assertion `|left - right| <= tolerance` failed\n       left: nan\n      right: 1\n"
     " difference: nan\n  tolerance: 1e+300"},
    {"double_five_ulps",
     [] { CHECK_DOUBLE_EQ(1.0, 1.000000000000001); ++g_after; },
     [] { TESTRUN_EXPECT_DOUBLE_EQ(1.0, 1.000000000000001); ++g_after; },
     "assertion `left == right` failed (as double, within 4 ULPs)\n  left: 1\n right: 1.000000000000001"},
    {"double_nan",
     [] { CHECK_DOUBLE_EQ(std::nan(""), std::nan("")); ++g_after; },
     [] { TESTRUN_EXPECT_DOUBLE_EQ(std::nan(""), std::nan("")); ++g_after; },
     "assertion `left == right` failed (as double, within 4 ULPs)\n  left: nan\n right: nan"},
    {"float",
     [] { CHECK_FLOAT_EQ(1.0f, 1.001f); ++g_after; },
     [] { TESTRUN_EXPECT_FLOAT_EQ(1.0f, 1.001f); ++g_after; },
     "assertion `left == right` failed (as float, within 4 ULPs)\n  left: 1\n right: 1.001"},
    {"contains",
     [] { CHECK_CONTAINS(std::string("hello world"), "planet"); ++g_after; },
     [] { TESTRUN_EXPECT_CONTAINS(std::string("hello world"), "planet"); ++g_after; },
     "assertion `left contains right` failed\n  left: \"hello world\"\n right: \"planet\""},
    {"contains_in_null",
     [] { CHECK_CONTAINS(kNullText, ""); ++g_after; },
     [] { TESTRUN_EXPECT_CONTAINS(kNullText, ""); ++g_after; },
     "assertion `left contains right` failed\n  left: nullptr\n right: \"\""},
    {"starts_with",
     [] { CHECK_STARTS_WITH("key=value", std::string_view("value")); ++g_after; },
     [] { TESTRUN_EXPECT_STARTS_WITH("key=value", std::string_view("value")); ++g_after; },
     "assertion `left starts with right` failed\n  left: \"key=value\"\n right: \"value\""},
    {"ends_with",
     [] { CHECK_ENDS_WITH("line\n", "\r\n"); ++g_after; },
     [] { TESTRUN_EXPECT_ENDS_WITH("line\n", "\r\n"); ++g_after; },
     "assertion `left ends with right` failed\n  left: \"line\\n\"\n right: \"\\r\\n\""},
    {"throws_nothing",
     [] { CHECK_THROWS(std::stoi("42")); ++g_after; },
     [] { TESTRUN_EXPECT_THROWS(std::stoi("42")); ++g_after; },
     "assertion failed: std::stoi(\"42\") throws\n thrown: nothing"},
    {"throws_as_other",
     [] { CHECK_THROWS_AS(std::stoi("x"), std::out_of_range); ++g_after; },
     [] { TESTRUN_EXPECT_THROWS_AS(std::stoi("x"), std::out_of_range); ++g_after; },
     "assertion failed: std::stoi(\"x\") throws std::out_of_range\n thrown: std::invalid_argument: \"stoi\""},
    {"throws_as_nothing",
     [] { CHECK_THROWS_AS(std::stoi("7"), std::invalid_argument); ++g_after; },
     [] { TESTRUN_EXPECT_THROWS_AS(std::stoi("7"), std::invalid_argument); ++g_after; },
     "assertion failed: std::stoi(\"7\") throws std::invalid_argument\n thrown: nothing"},
    {"throws_with_other_text",
     [] { CHECK_THROWS_WITH(throw std::runtime_error("disk full"), "network"); ++g_after; },
     [] { TESTRUN_EXPECT_THROWS_WITH(throw std::runtime_error("disk full"), "network"); ++g_after; },
     "assertion failed: throw std::runtime_error(\"disk full\") throws a message containing \"network\"\n"
     " thrown: std::runtime_error: \"disk full\""},
    {"throws_with_no_text",
     [] { CHECK_THROWS_WITH(throw 7, "seven"); ++g_after; },
     [] { TESTRUN_EXPECT_THROWS_WITH(throw 7, "seven"); ++g_after; },
     "assertion failed: throw 7 throws a message containing \"seven\"\n thrown: int"},
    {"throws_with_nothing",
     [] { CHECK_THROWS_WITH(g_target = 1, "x"); ++g_after; },
     [] { TESTRUN_EXPECT_THROWS_WITH(g_target = 1, "x"); ++g_after; },
     "assertion failed: g_target = 1 throws a message containing \"x\"\n thrown: nothing"},
    {"nothrow_exception",
     [] { CHECK_NOTHROW(std::stoi("x")); ++g_after; },
     [] { TESTRUN_EXPECT_NOTHROW(std::stoi("x")); ++g_after; },
     "assertion failed: std::stoi(\"x\") does not throw\n thrown: std::invalid_argument: \"stoi\""},
    {"nothrow_string",
     [] { CHECK_NOTHROW(throw std::string("text")); ++g_after; },
     [] { TESTRUN_EXPECT_NOTHROW(throw std::string("text")); ++g_after; },
     "assertion failed: throw std::string(\"text\") does not throw\n thrown: std::string: \"text\""},
    {"nothrow_literal",
     [] { CHECK_NOTHROW({ throw "literal"; }); ++g_after; },
     [] { TESTRUN_EXPECT_NOTHROW({ throw "literal"; }); ++g_after; },
     "assertion failed: { throw \"literal\"; } does not throw\n thrown: const char*: \"literal\""},
    {"range_differs",
     [] { CHECK_RANGE_EQ((std::vector<int>{1, 2, 3}), std::list<long>{1, 2, 4}); ++g_after; },
     [] { TESTRUN_EXPECT_RANGE_EQ((std::vector<int>{1, 2, 3}), std::list<long>{1, 2, 4}); ++g_after; },
     "assertion `left == right` failed: the ranges differ at index 2\n  left: 3 (size 3)\n right: 4 (size 3)"},
    {"range_shorter",
     [] { CHECK_RANGE_EQ(std::vector<std::string>{"a"}, (std::array<std::string_view, 2>{"a", "b"})); ++g_after; },
     [] { TESTRUN_EXPECT_RANGE_EQ(std::vector<std::string>{"a"}, (std::array<std::string_view, 2>{"a", "b"})); ++g_after; },
     "assertion `left == right` failed: the ranges differ at index 1\n  left: past the end (size 1)\n"
     " right: \"b\" (size 2)"},
    {"range_of_bools",
     [] { CHECK_RANGE_EQ(std::vector<bool>{true}, std::vector<bool>{false}); ++g_after; },
     [] { TESTRUN_EXPECT_RANGE_EQ(std::vector<bool>{true}, std::vector<bool>{false}); ++g_after; },
     "assertion `left == right` failed: the ranges differ at index 0\n  left: true (size 1)\n right: false (size 1)"},
    // Issue 14, rows 14 and 15: pointers, null texts and paths print, never crash.
    {"pointer_against_nullptr",
     [] { CHECK_EQ(reinterpret_cast<int*>(std::uintptr_t{0x1000}), nullptr); ++g_after; },
     [] { TESTRUN_EXPECT_EQ(reinterpret_cast<int*>(std::uintptr_t{0x1000}), nullptr); ++g_after; },
     "assertion `left == right` failed\n  left: 0x1000\n right: nullptr"},
    {"null_text",
     [] { CHECK_EQ(kNullText, std::string_view("text")); ++g_after; },
     [] { TESTRUN_EXPECT_EQ(kNullText, std::string_view("text")); ++g_after; },
     "assertion `left == right` failed\n  left: nullptr\n right: \"text\""},
    // Two C strings compare by address, as C++ compares them.
    {"c_strings_by_address",
     [] { CHECK_EQ(kSamePointer, kSameAgain); ++g_after; },
     [] { TESTRUN_EXPECT_EQ(kSamePointer, kSameAgain); ++g_after; },
     "assertion `left == right` failed\n  left: \"same\"\n right: \"same\""},
    {"null_text_first",
     [] { CHECK_GT(kNullText, std::string()); ++g_after; },
     [] { TESTRUN_EXPECT_GT(kNullText, std::string()); ++g_after; },
     "assertion `left > right` failed\n  left: nullptr\n right: \"\""},
    {"paths",
     [] { CHECK_EQ(std::filesystem::path("a/b"), std::filesystem::path("a/c")); ++g_after; },
     [] { TESTRUN_EXPECT_EQ(std::filesystem::path("a/b"), std::filesystem::path("a/c")); ++g_after; },
     "assertion `left == right` failed\n  left: \"a/b\"\n right: \"a/c\""},
};
// clang-format on

class CheckMessages : public testing::TestWithParam<MessageRow> {};

// The fatal form unwinds with the message and nothing after it runs; the
// non-fatal form goes on; both record the message for the case and write it
// in a report.
TEST_P(CheckMessages, EachFormFailsWithTheMessage) {
    const MessageRow& row = GetParam();
    // Copied into a string because it is joined with other text below, which a string_view does
    // not allow.
    const std::string expected(row.message);

    // Earlier rows and tests leave their own counts here.
    g_after = 0;
    const auto fatal = run_checks(row.fatal);
    EXPECT_EQ(fatal.unwound, expected);
    EXPECT_EQ(fatal.recorded, expected);
    // Still 0: the increment that follows the check in the row's body was skipped by the
    // unwinding.
    EXPECT_EQ(g_after, 0);
    // The message must begin right after the position line and be followed by a line break. For
    // the first row that is ":\nassertion failed: 1 + 1 == 3\n". The position in front varies by
    // row, so the text is searched for rather than compared whole.
    EXPECT_NE(fatal.reports.find(":\n" + expected + "\n"), std::string::npos) << fatal.reports;

    // Reset again, so that a fatal form that wrongly went on cannot add to the count of the
    // non-fatal one.
    g_after = 0;
    const auto nonfatal = run_checks(row.nonfatal);
    // No value means that the body returned normally.
    EXPECT_EQ(nonfatal.unwound, std::nullopt);
    EXPECT_EQ(nonfatal.recorded, expected);
    // Exactly one increment: the body went on after the failure and ran once.
    EXPECT_EQ(g_after, 1);
    EXPECT_NE(nonfatal.reports.find(":\n" + expected + "\n"), std::string::npos) << nonfatal.reports;
}

// Each instance takes its row's name, as in EachFormFailsWithTheMessage/near_nan. GoogleTest needs
// these names to be unique within the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, CheckMessages, testing::ValuesIn(kMessageRows),
                         [](const testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

TEST(Checks, ExplicitFailuresSayWhatTheyAreGiven) {
    // The given text is the whole message, with no "assertion failed" before it.
    EXPECT_EQ(run_checks([] { TESTRUN_FAIL("stopped here"); }).unwound, "stopped here");
    // Without a text the message falls back to "failed".
    EXPECT_EQ(run_checks([] { TESTRUN_FAIL(); }).unwound, "failed");
    // The streamed part starts on a new line and keeps its own leading space.
    EXPECT_EQ(run_checks([] { TESTRUN_FAIL("stopped") << " at row " << 3; }).unwound, "stopped\n at row 3");

    g_after = 0;
    // Two failures in one body, neither of which stops it, so the increment at the end is reached.
    const auto added = run_checks([] {
        TESTRUN_ADD_FAILURE("first") << "why";
        TESTRUN_ADD_FAILURE();
        ++g_after;
    });
    EXPECT_EQ(added.unwound, std::nullopt);
    // Only the first failure is recorded, together with its streamed text; the second can be seen
    // only in the reports.
    EXPECT_EQ(added.recorded, "first\nwhy");
    EXPECT_EQ(g_after, 1);
    EXPECT_NE(added.reports.find(":\nfailed\n"), std::string::npos) << added.reports;
}

// A function that ends in TESTRUN_FAIL needs no return after it: the
// compiler knows it does not return (or this file would not build).
[[maybe_unused]] int unreachable_end() { TESTRUN_FAIL("no value"); }

// Needs no message, since a passing check leaves nothing behind. A body may hold several checks,
// and one that fails spoils the whole row.
struct PassingRow {
    const char* name;
    void (*fatal)();
    void (*nonfatal)();
};

// GoogleTest picks the printer by the parameter's type, so each row type needs its own overload.
void PrintTo(const PassingRow& row, std::ostream* out) { *out << row.name; }

// Has equality but no stream operator: CHECK_EQ must compile for a type that cannot be streamed.
struct Colour {
    int index;
    // Defaulted, so it compares index, and two separate objects made from 1 are equal.
    friend bool operator==(const Colour&, const Colour&) = default;
};

// clang-format off
const PassingRow kPassingRows[] = {
    {"truth", [] { CHECK(2 + 2 == 4); CHECK_FALSE(2 + 2 == 5); },
     [] { TESTRUN_EXPECT(2 + 2 == 4); TESTRUN_EXPECT_FALSE(2 + 2 == 5); }},
    {"comparisons",
     [] { CHECK_EQ(Colour{1}, Colour{1}); CHECK_NE(1, 2); CHECK_LT(1, 2); CHECK_LE(2, 2); CHECK_GT(3, 2); CHECK_GE(3, 3); },
     [] { TESTRUN_EXPECT_EQ(Colour{1}, Colour{1}); TESTRUN_EXPECT_NE(1, 2); TESTRUN_EXPECT_LT(1, 2);
          // The inclusive comparison gets equal operands, 3 and 3, the boundary at which it
          // differs from the strict one.
          TESTRUN_EXPECT_LE(2, 2); TESTRUN_EXPECT_GT(3, 2); TESTRUN_EXPECT_GE(3, 3); }},
    {"by_value",
     [] { CHECK_LT(-1, 0u); CHECK_GT(std::size_t{0}, -1); CHECK_NE(-1, std::numeric_limits<unsigned>::max());
          // Byte-sized operands keep their values too: 200 does not fit an int8_t and -100 does
          // not fit a uint8_t, yet they compare as the numbers they are.
          CHECK_GE(std::uint8_t{200}, std::int8_t{-100}); },
     [] { TESTRUN_EXPECT_LT(-1, 0u); TESTRUN_EXPECT_GT(std::size_t{0}, -1);
          // Under the usual conversions -1 would turn into the largest unsigned value and equal
          // the right operand; compared by value the two differ.
          TESTRUN_EXPECT_NE(-1, std::numeric_limits<unsigned>::max()); TESTRUN_EXPECT_GE(std::uint8_t{200}, std::int8_t{-100}); }},
    {"floating",
     [] { CHECK_NEAR(0.1 + 0.2, 0.3, 1e-15); CHECK_NEAR(1, 1.5, 0.5); CHECK_DOUBLE_EQ(0.1 + 0.2, 0.3);
          // 1.0000000000000009 is stored 4 ULPs above 1.0, the furthest that still passes; the
          // failing row double_five_ulps lies one step beyond. The two zeros differ in their sign
          // bit but count as equal.
          CHECK_DOUBLE_EQ(1.0, 1.0000000000000009); CHECK_DOUBLE_EQ(0.0, -0.0); CHECK_FLOAT_EQ(0.1f + 0.2f, 0.3f);
          // Infinity minus infinity is NaN, which is not within any tolerance, so equal infinities
          // must pass without relying on the difference.
          CHECK_NEAR(HUGE_VAL, HUGE_VAL, 0.0); },
     [] { TESTRUN_EXPECT_NEAR(0.1 + 0.2, 0.3, 1e-15); TESTRUN_EXPECT_DOUBLE_EQ(0.1 + 0.2, 0.3);
          TESTRUN_EXPECT_FLOAT_EQ(0.1f + 0.2f, 0.3f); }},
    {"texts",
     [] { CHECK_CONTAINS("hello world", "o w"); CHECK_CONTAINS(std::string("x"), ""); CHECK_STARTS_WITH("key=v", "key");
          // The two sides may be different kinds of text, here a string_view and a string.
          CHECK_ENDS_WITH(std::string_view("a.cpp"), std::string(".cpp"));
          // Once one side is a string or a string_view, a C string compares by its characters,
          // whichever side it stands on.
          CHECK_EQ(kSamePointer, std::string("same")); CHECK_EQ(std::string_view("same"), kSamePointer);
          // Two C strings again compare by address, and here they share one. A null text is a
          // value of its own: it sorts before the empty text and does not equal it.
          CHECK_EQ(kSamePointer, kSame); CHECK_LT(kNullText, std::string_view("")); CHECK_NE(kNullText, std::string()); },
     [] { TESTRUN_EXPECT_CONTAINS("hello world", "o w"); TESTRUN_EXPECT_STARTS_WITH("key=v", "key");
          TESTRUN_EXPECT_ENDS_WITH(std::string_view("a.cpp"), std::string(".cpp")); }},
    {"exceptions",
     [] { CHECK_THROWS(std::stoi("x")); CHECK_THROWS_AS(std::stoi("x"), std::invalid_argument);
          // std::invalid_argument derives from std::logic_error, so naming a base class is enough.
          // The expected text need only be a part of the message: "sto" is found in "stoi".
          CHECK_THROWS_AS(std::stoi("x"), std::logic_error); CHECK_THROWS_WITH(std::stoi("x"), "sto");
          // A thrown string or literal offers its own text to search, though it is no
          // std::exception. Braces let a whole statement stand as the argument.
          CHECK_THROWS_WITH(throw std::string("a text"), "tex"); CHECK_THROWS_WITH({ throw "literal"; }, "lit");
          CHECK_NOTHROW(std::stoi("1")); },
     [] { TESTRUN_EXPECT_THROWS(throw 1); TESTRUN_EXPECT_THROWS_AS(throw 1, int);
          // The text searched is what the exception's what() returns; the standard library in use
          // puts the function's name, stoi, there.
          TESTRUN_EXPECT_THROWS_WITH(std::stoi("x"), "stoi"); TESTRUN_EXPECT_NOTHROW(std::stoi("1")); }},
    {"ranges",
     [] { CHECK_RANGE_EQ((std::vector<int>{1, 2}), std::array<unsigned, 2>{1, 2}); CHECK_RANGE_EQ(std::list<int>{}, std::vector<int>{});
          // A string counts as a range of characters, so it can equal a vector holding the same
          // ones.
          CHECK_RANGE_EQ(std::string("ab"), std::vector<char>{'a', 'b'}); },
     [] { TESTRUN_EXPECT_RANGE_EQ((std::vector<int>{1, 2}), std::array<unsigned, 2>{1, 2}); }},
};
// clang-format on

class PassingChecks : public testing::TestWithParam<PassingRow> {};

// Both forms go through the same expectations, since they may differ only when a check fails.
TEST_P(PassingChecks, ReturnQuietly) {
    for (void (*body)() : {GetParam().fatal, GetParam().nonfatal}) {
        const auto run = run_checks(body);
        EXPECT_EQ(run.unwound, std::nullopt);
        EXPECT_EQ(run.recorded, std::nullopt);
        // Compared whole with the empty text, so that even one stray byte in the reports fails the
        // row.
        EXPECT_EQ(run.reports, "");
    }
}

// The prefix Checks can be used again because GoogleTest joins it with the suite's class name,
// which differs here.
INSTANTIATE_TEST_SUITE_P(Checks, PassingChecks, testing::ValuesIn(kPassingRows),
                         [](const testing::TestParamInfo<PassingRow>& info) { return std::string(info.param.name); });

// Each operand is evaluated once, and a streamed text only when the check fails.
TEST(Checks, EvaluateOperandsOnceAndStreamedTextOnlyOnFailure) {
    int operands = 0;
    int streamed = 0;
    // Returns the number of the call, so the nth check below receives n, and an operand evaluated
    // twice shifts the values of those after it.
    auto next = [&] { return ++operands; };
    // Stands in the streamed text, so its count shows whether that text was evaluated.
    auto noted = [&] { return ++streamed; };
    const auto passing = run_checks([&] {
        CHECK_EQ(next(), 1) << noted();
        CHECK_NE(next(), 1) << noted();
        // The third call: 3 < 4 holds. Had an earlier check evaluated its operand twice, this
        // would receive 4 and fail.
        CHECK_LT(next(), 4) << noted();
        // With a tolerance of 0 only the value 4 itself passes.
        CHECK_NEAR(next(), 4, 0) << noted();
        CHECK_RANGE_EQ(std::vector<int>{next()}, std::vector<int>{5}) << noted();
        // Throws the int 6; evaluating the expression a second time would count once more.
        CHECK_THROWS(throw next()) << noted();
        // Passes for 7 and for anything larger, so an extra evaluation would go unseen here; the
        // count below catches it.
        TESTRUN_EXPECT_GE(next(), 7) << noted();
    });
    EXPECT_EQ(passing.recorded, std::nullopt);
    // Seven checks, one call each.
    EXPECT_EQ(operands, 7);
    EXPECT_EQ(streamed, 0);

    // The eighth call gives 8, which fails against 0, so the streamed text is now evaluated for
    // the first time.
    const auto failing = run_checks([&] { TESTRUN_EXPECT_EQ(next(), 0) << "call " << noted() << " of " << 1; });
    EXPECT_EQ(operands, 8);
    EXPECT_EQ(streamed, 1);
    // The message shows 8, the value that was compared; evaluating the operand again to print it
    // would have shown 9.
    EXPECT_EQ(failing.recorded, "assertion `left == right` failed\n  left: 8\n right: 0\ncall 1 of 1");
}

// The streamed text takes anything an ostream takes, manipulators included,
// and the text form of values an ostream does not take.
TEST(Checks, StreamedTextIsAddedOnALineOfItsOwn) {
    // The manipulator acts on the values streamed after it, so 255 becomes ff and "hex " is
    // untouched.
    EXPECT_EQ(run_checks([] { CHECK(false) << "hex " << std::hex << 255; }).unwound, "assertion failed: false\nhex ff");
    // A vector has no stream operator and appears in the same form as an operand of a failed
    // comparison.
    EXPECT_EQ(run_checks([] { CHECK(false) << std::vector<int>{1, 2}; }).unwound, "assertion failed: false\n[1, 2]");
    // Empty text adds no line, so the message does not end in a line break.
    EXPECT_EQ(run_checks([] { CHECK(false) << ""; }).unwound, "assertion failed: false");
    const auto found = run_checks([] {
        // Holds nothing, so the lookup below is bound to fail.
        const std::map<std::string, int> empty;
        // The argument is a chain of streamed pieces, joined into a single note.
        TESTRUN_INFO("looking up " << 1);
        (void)CHECK_FOUND(empty, "k", "no k");
    });
    // The lookup's own text is the message, and the note in scope follows it on a line marked
    // "info: ".
    EXPECT_EQ(found.unwound, "no k\ninfo: looking up 1");
}

// Notes apply to failures inside their scope, outermost first, on their own
// thread only.
TEST(Checks, NotesInScopeFollowTheMessage) {
    // Two notes in nested scopes, with a failure inside the inner scope, one after it, and one on
    // another thread while the outer note still holds.
    const auto nested = run_checks([] {
        TESTRUN_INFO("table "
                     << "users");
        {
            // Ends with its block, so it applies to the next check but not to the one after the
            // block.
            TESTRUN_INFO("row " << 3);
            // Fixes the order of the parts: the message, then the streamed text, then the notes.
            TESTRUN_EXPECT_EQ(1, 2) << "while parsing";
        }
        // Only the outer note is left here. As the second failure it is not the recorded one, so
        // the reports are searched for it below.
        TESTRUN_EXPECT(false);
        // Has its own run_checks, so its failure is examined on the helper thread itself, and the
        // expected text there carries no note.
        std::thread helper([] {
            const auto other = run_checks([] { TESTRUN_EXPECT(false); });
            EXPECT_EQ(other.recorded, "assertion failed: false");
        });
        // Joined inside the body, so the outer note is in scope for as long as the helper runs.
        // Destroying a thread that is still joinable would end the program.
        helper.join();
    });
    EXPECT_EQ(nested.recorded,
              "assertion `left == right` failed\n  left: 1\n right: 2\nwhile parsing\ninfo: table users\ninfo: row 3");
    EXPECT_NE(nested.reports.find(":\nassertion failed: false\ninfo: table users\n"), std::string::npos)
        << nested.reports;
    // The notes went with their scopes, so a later failure on the same thread carries none.
    EXPECT_EQ(run_checks([] { CHECK(false); }).unwound, "assertion failed: false");
}

// A failed check inside an exception check is that check's failure, not an
// exception the outer check sees: it goes on unwinding.
TEST(Checks, AFailedCheckInsideAnExceptionCheckGoesOn) {
    // Any exception would satisfy the outer check. The inner failure must not count as one: its
    // own message leaves the body, although the outer check is of the non-fatal form.
    EXPECT_EQ(run_checks([] { TESTRUN_EXPECT_THROWS(CHECK_EQ(1, 2)); }).unwound,
              "assertion `left == right` failed\n  left: 1\n right: 2");
    // Likewise the outer check does not turn the failure into its own "does not throw" message.
    EXPECT_EQ(run_checks([] { TESTRUN_EXPECT_NOTHROW(CHECK(false)); }).unwound, "assertion failed: false");
}

// Non-fatal failures all write reports; the case keeps the first message.
TEST(Checks, NonFatalFailuresAccumulateAndTheFirstSpeaks) {
    g_after = 0;
    // Three failures in a row: two that let the body go on and a fatal one that ends it.
    const auto run = run_checks([] {
        TESTRUN_EXPECT_EQ(1, 2);
        TESTRUN_EXPECT_CONTAINS("abc", "z");
        ++g_after;
        // Ends the body, so the increment after it is not reached.
        CHECK(false);
        ++g_after;
    });
    // Recorded and unwound differ here: the case keeps the first failure, while the last one is
    // what leaves the body.
    EXPECT_EQ(run.recorded, "assertion `left == right` failed\n  left: 1\n right: 2");
    EXPECT_EQ(run.unwound, "assertion failed: false");
    // Only the increment before the fatal check ran.
    EXPECT_EQ(g_after, 1);
    // Matches the heading of one report. Excluding line breaks keeps a match on a single line, so
    // two reports cannot merge into one.
    const std::regex report(" panicked at [^\n]*:\n");
    // A default-made iterator marks the end, so the distance is the number of matches, one for
    // each of the three failures.
    EXPECT_EQ(
        std::distance(std::sregex_iterator(run.reports.begin(), run.reports.end(), report), std::sregex_iterator()), 3)
        << run.reports;
}

// Each failing check below stands on the line of its row; the column is
// where the check's macro name begins on that line.
struct PositionedCheck {
    // Searched for in the source text as well as shown, so it must be spelled exactly as in the
    // body.
    std::string_view macro;
    // Filled from __LINE__ in the row itself, so rows can move within the file without edits. The
    // macro's name must stand on that same line, even when its arguments run on below.
    std::uint32_t line;
    // Must fail, since a passing check leaves no position to examine.
    void (*body)();
};

// Adds the line because names repeat: CHECK_NE, for one, has both a plain row and a streamed one.
void PrintTo(const PositionedCheck& row, std::ostream* out) { *out << row.macro << " at line " << row.line; }

// Laid out by hand: where each check stands on its line is what is tested.
// clang-format off
const PositionedCheck kPositionedChecks[] = {
    {"CHECK_FALSE", __LINE__, [] { CHECK_FALSE(true); }},
    {"CHECK_NE", __LINE__, [] { CHECK_NE(1, 1); }},
    {"CHECK_LT", __LINE__, [] { CHECK_LT(1, 1); }},
    {"CHECK_LE", __LINE__, [] { CHECK_LE(2, 1); }},
    {"CHECK_GT", __LINE__, [] { CHECK_GT(1, 1); }},
    {"CHECK_GE", __LINE__, [] { CHECK_GE(1, 2); }},
    {"CHECK_NEAR", __LINE__, [] { CHECK_NEAR(1.0, 2.0, 0.5); }},
    {"CHECK_FLOAT_EQ", __LINE__, [] { CHECK_FLOAT_EQ(1.0f, 2.0f); }},
    {"CHECK_DOUBLE_EQ", __LINE__, [] { CHECK_DOUBLE_EQ(1.0, 2.0); }},
    {"CHECK_CONTAINS", __LINE__, [] { CHECK_CONTAINS("a", "b"); }},
    {"CHECK_STARTS_WITH", __LINE__, [] { CHECK_STARTS_WITH("a", "b"); }},
    {"CHECK_ENDS_WITH", __LINE__, [] { CHECK_ENDS_WITH("a", "b"); }},
    {"CHECK_THROWS", __LINE__, [] { CHECK_THROWS(g_after = 0); }},
    {"CHECK_THROWS_AS", __LINE__, [] { CHECK_THROWS_AS(throw 1, long); }},
    {"CHECK_THROWS_WITH", __LINE__, [] { CHECK_THROWS_WITH(throw 1, "x"); }},
    {"CHECK_NOTHROW", __LINE__, [] { CHECK_NOTHROW(throw 1); }},
    {"CHECK_RANGE_EQ", __LINE__, [] { CHECK_RANGE_EQ(std::vector<int>{1}, std::vector<int>{2}); }},
    {"TESTRUN_EXPECT", __LINE__, [] { TESTRUN_EXPECT(false); }},
    {"TESTRUN_EXPECT_EQ", __LINE__, [] { TESTRUN_EXPECT_EQ(1, 2); }},
    {"TESTRUN_EXPECT_NEAR", __LINE__, [] { TESTRUN_EXPECT_NEAR(1, 2, 0); }},
    {"TESTRUN_EXPECT_CONTAINS", __LINE__, [] { TESTRUN_EXPECT_CONTAINS("a", "b"); }},
    {"TESTRUN_EXPECT_THROWS_AS", __LINE__, [] { TESTRUN_EXPECT_THROWS_AS(throw 1, long); }},
    {"TESTRUN_EXPECT_RANGE_EQ", __LINE__, [] { TESTRUN_EXPECT_RANGE_EQ(std::vector<int>{1}, std::vector<int>{}); }},
    {"TESTRUN_ADD_FAILURE", __LINE__, [] { TESTRUN_ADD_FAILURE("x"); }},
    {"TESTRUN_FAIL", __LINE__, [] { TESTRUN_FAIL() << "streamed"; }},
    // Streamed, or written over several lines, a check stands where its name is.
    {"CHECK_NE", __LINE__, [] { CHECK_NE(1,
                                         1) << "streamed"; }},
    {"CHECK_THROWS_AS", __LINE__, [] { CHECK_THROWS_AS({
                                                           g_after = 1;
                                                       },
                                                       int); }},
    {"TESTRUN_EXPECT_GE", __LINE__, [] { TESTRUN_EXPECT_GE(
                                             1, 2)
                                             << "streamed"; }},
};
// clang-format on

class CheckPositions : public testing::TestWithParam<PositionedCheck> {};

// Takes the position out of the report, then reads this very source file to work out where the
// macro stands, so no column is written by hand.
TEST_P(CheckPositions, ReportTheMacrosOwnLineAndColumn) {
    const PositionedCheck& row = GetParam();
    const auto run = run_checks(row.body);
    // Stops here if the check did not fail, as there would be no report to search.
    ASSERT_TRUE(run.recorded.has_value());
    // Captures path, line and column. The closing colon and line break tie the two numbers to the
    // end of the heading.
    const std::regex where(" panicked at ([^\n]*):([0-9]+):([0-9]+):\n");
    std::smatch found;
    // The matches point into run.reports, so that string must stay alive while they are read.
    ASSERT_TRUE(std::regex_search(run.reports, found, where)) << run.reports;
    // The path is relative to the source tree, so it does not depend on where the tree lies.
    EXPECT_EQ(found[1].str(), "runner/tests/unit/checks_test.cpp");
    EXPECT_EQ(std::stoul(found[2].str()), row.line);

    // Opened while the test runs, so the source must be present and unchanged since the build.
    std::ifstream source(testsupport::source_dir() + "/runner/tests/unit/checks_test.cpp");
    std::string text;
    // Lines count from 1, so reading row.line times leaves that line in text. If the file cannot
    // be opened, text stays empty and the search below fails.
    for (std::uint32_t line = 0; line < row.line; ++line) {
        std::getline(source, text);
    }
    // The bracket keeps the search off the quoted name at the start of the row, and off longer
    // names: "CHECK_THROWS(" does not match CHECK_THROWS_AS.
    const std::string invocation = std::string(row.macro) + "(";
    const std::size_t at = text.find(invocation);
    ASSERT_NE(at, std::string::npos) << text;
    // Rejects a match that is only the tail of a longer identifier. The cast is needed because
    // isalnum is undefined for negative char values.
    ASSERT_TRUE(at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) << text;
    // find counts from 0 and columns from 1: in the plain CHECK_NE row the name is found at 32 and
    // reported as column 33.
    EXPECT_EQ(std::stoul(found[3].str()), at + 1) << text;
}

// Has no name generator, so GoogleTest numbers the instances; names taken from the macros would
// clash, since CHECK_NE and CHECK_THROWS_AS each have two rows.
INSTANTIATE_TEST_SUITE_P(Checks, CheckPositions, testing::ValuesIn(kPositionedChecks));

}  // namespace
