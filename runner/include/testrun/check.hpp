#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "testrun/source_position.hpp"
#include "testrun/text_form.hpp"

namespace testrun {

// The failure a check unwinds with. It deliberately does not derive from
// std::exception, so that a case's own catch (const std::exception&) does not
// swallow a failed check.
class CheckFailure {
public:
    explicit CheckFailure(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// Writes the failure report for the calling thread to its standard error and
// records the failure for the case the thread belongs to (the case's own
// thread, or a thread it started): the case fails when it ends, whatever its
// code does after this.
void report_failure(std::string_view message, SourcePosition where);

// report_failure, then unwinds with a CheckFailure carrying the message.
[[noreturn]] void fail(std::string message, SourcePosition where = SourcePosition::current());

// Ends the calling thread's case as ignored once it returns, with reason as
// its ignore message (none when empty), unless the case fails: a failure,
// before the skip or after it, wins. The case goes on until it returns (a
// layer's skip macro returns at once). The first reason is kept.
void skip_case(std::string_view reason);
// What the calling thread's case has noted so far: whether a check failed
// and how many did, and the reason of its skip when it skipped. All are empty
// outside cases.
bool case_has_failed();
std::size_t case_failure_count();
std::optional<std::string> case_skip_reason();

// A note added to every failure on the calling thread while it lives, one
// line "info: <text>" after the failure's message, outermost note first
// (TESTRUN_INFO makes one; so can a layer's scoped trace). Notes live on the
// stack: each must end before the one made before it on its thread.
class ScopedNote {
public:
    explicit ScopedNote(std::string text);
    ~ScopedNote();
    ScopedNote(const ScopedNote&) = delete;
    ScopedNote& operator=(const ScopedNote&) = delete;

    const std::string& text() const { return text_; }
    const ScopedNote* outer() const { return outer_; }

private:
    std::string text_;
    const ScopedNote* outer_;
};

namespace detail {

// Integers that std::cmp_equal and its friends compare by value whatever
// their signedness: every integral type but bool and the character types.
template <class T>
concept ValueComparableInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <class Left, class Right>
concept BothValueComparable = ValueComparableInteger<Left> && ValueComparableInteger<Right>;

// A C string compared with a text object (a std::string, a string_view)
// compares as text, as the object's own operator would, except that a null
// one is never read: it comes before every text and equals none. Two C
// strings (or one and a character array) compare as C++ compares them, by
// address.
template <class T>
concept TextObject = Textual<T> && !CharPointer<T> && !CharArray<T>;

template <class Left, class Right>
concept CharPointerAndTextObject = CharPointer<Left> && TextObject<Right>;

template <class Left, class Right>
concept TextComparison = CharPointerAndTextObject<Left, Right> || CharPointerAndTextObject<Right, Left>;

// The comparisons of the checks: two integers compare by value, so that a size
// compared with a literal is neither wrong nor a sign-compare warning in the
// caller's build; everything else compares with its own operator.
template <class Left, class Right>
constexpr bool equal_values(const Left& left, const Right& right) {
    if constexpr (BothValueComparable<Left, Right>) {
        return std::cmp_equal(left, right);
    } else if constexpr (TextComparison<Left, Right>) {
        return text_view(left) == text_view(right);
    } else {
        return left == right;
    }
}

template <class Left, class Right>
constexpr bool less_values(const Left& left, const Right& right) {
    if constexpr (BothValueComparable<Left, Right>) {
        return std::cmp_less(left, right);
    } else if constexpr (TextComparison<Left, Right>) {
        return text_view(left) < text_view(right);
    } else {
        return left < right;
    }
}

template <class Left, class Right>
constexpr bool less_equal_values(const Left& left, const Right& right) {
    if constexpr (BothValueComparable<Left, Right>) {
        return std::cmp_less_equal(left, right);
    } else if constexpr (TextComparison<Left, Right>) {
        return text_view(left) <= text_view(right);
    } else {
        return left <= right;
    }
}

// Two values compared as float or double: both numbers, at most 4 units in the
// last place apart (so +0 and -0 are equal, NaN equals nothing).
bool within_four_ulps(float left, float right);
bool within_four_ulps(double left, double right);

// Called inside a handler: the exception being handled as a failure shows it
// ("std::runtime_error: \"boom\"", "std::string: \"text\"", "int"), and its
// text when it carries one (what(), a thrown string). An unwinding that is no
// C++ exception (a thread's cancellation) is thrown on.
struct Thrown {
    std::string description;
    std::optional<std::string> text;
};
Thrown thrown_now();
// Called inside a handler: throws on an unwinding that is no C++ exception,
// which must not be stopped; returns for every other.
void rethrow_if_foreign();

// A failed check: its message, where it stands, and whether it ends the case.
struct Failure {
    std::string message;
    SourcePosition where;
    bool fatal = true;
};

// What a check found: a range of no failure or one, so that a check can be a
// range-for statement whose body, the failure's report, runs only when the
// check fails (see the macros below).
class Verdict {
public:
    Verdict() = default;
    explicit Verdict(Failure failure) : failure_(std::move(failure)) {}

    const Failure* begin() const { return failure_ ? &*failure_ : nullptr; }
    const Failure* end() const { return failure_ ? &*failure_ + 1 : nullptr; }

private:
    std::optional<Failure> failure_;
};

// The text streamed after a check, `CHECK(x) << "while parsing " << name`,
// is a Message (see text_form.hpp): it is made only when the check fails.

// A check's message as its report shows it: then the streamed text on a line
// of its own, when there is one, and the notes in scope on this thread.
std::string full_message(std::string_view message, std::string_view streamed);

// Reports a failed check once its streamed text is known (the assignment
// comes after every <<): unwinds when the failure is fatal, returns when not.
struct FailureReport {
    const Failure& failure;
    void operator=(const Message& message) const;
};

// TESTRUN_FAIL's failure, which always ends the case.
struct EndingFailure {
    std::string message;
    SourcePosition where;
    [[noreturn]] void operator=(const Message& message) const;
};

template <class T>
struct TypeTag {};

// An integer before a pointer: only a null pointer constant compares there.
template <class Left, class Right>
concept NullLiteralAndPointer = std::is_integral_v<Left> && std::is_pointer_v<Right>;

#if !defined(__cpp_exceptions)
// False once instantiated: a static_assert that fires where a template is used.
template <class...>
inline constexpr bool dependent_false = false;
#define TESTRUN_DETAIL_NEEDS_EXCEPTIONS                                                                  \
    "the exception checks (CHECK_THROWS, EXPECT_THROW and their kin) need exceptions, and this file is " \
    "compiled without them"
#endif

// One check's place in the source and whether its failure ends the case; each
// member is a check, called with the arguments written after the macro's
// name, that answers what it found.
class CheckSite {
public:
    explicit constexpr CheckSite(SourcePosition where, bool fatal = true) : where_(where), fatal_(fatal) {}

    Verdict truth(bool holds, const char* message) const { return holds ? Verdict() : failed(message); }

    // left is the computed value, right the expected one.
    template <class Left, class Right, class = std::enable_if_t<!NullLiteralAndPointer<Left, Right>>>
    Verdict equal(const Left& left, const Right& right) const {
        return compared(equal_values(left, right), "==", left, right);
    }
    // A null pointer constant (0, NULL) written before a pointer, as
    // GoogleTest's EXPECT_EQ(NULL, pointer) takes it: any other integer
    // there does not compile.
    template <class Right>
    Verdict equal(std::nullptr_t, Right* right) const {
        return compared(right == nullptr, "==", nullptr, right);
    }
    template <class Left, class Right>
    Verdict not_equal(const Left& left, const Right& right) const {
        return compared(!equal_values(left, right), "!=", left, right);
    }
    template <class Left, class Right>
    Verdict less(const Left& left, const Right& right) const {
        return compared(less_values(left, right), "<", left, right);
    }
    template <class Left, class Right>
    Verdict less_equal(const Left& left, const Right& right) const {
        return compared(less_equal_values(left, right), "<=", left, right);
    }
    template <class Left, class Right>
    Verdict greater(const Left& left, const Right& right) const {
        return compared(less_values(right, left), ">", left, right);
    }
    template <class Left, class Right>
    Verdict greater_equal(const Left& left, const Right& right) const {
        return compared(less_equal_values(right, left), ">=", left, right);
    }

    // |left - right| <= tolerance, computed in the widest of the three types
    // and at least double; equal values (two equal infinities) always hold.
    template <class Left, class Right, class Tolerance>
    Verdict near(const Left& left, const Right& right, const Tolerance& tolerance) const {
        static_assert(std::is_arithmetic_v<Left> && std::is_arithmetic_v<Right> && std::is_arithmetic_v<Tolerance>,
                      "CHECK_NEAR compares numbers");
        using Wide = std::common_type_t<Left, Right, Tolerance, double>;
        const Wide low =
            static_cast<Wide>(left) < static_cast<Wide>(right) ? static_cast<Wide>(left) : static_cast<Wide>(right);
        const Wide high =
            static_cast<Wide>(left) < static_cast<Wide>(right) ? static_cast<Wide>(right) : static_cast<Wide>(left);
        // Written without == so that a caller's -Wfloat-equal stays quiet;
        // false for NaN, as every comparison with it.
        const bool same = low <= high && high <= low;
        if (same || high - low <= static_cast<Wide>(tolerance)) [[likely]] {
            return Verdict();
        }
        return near_failure(::testrun::text_form(left), ::testrun::text_form(right), ::testrun::text_form(high - low),
                            ::testrun::text_form(tolerance));
    }

    template <class Left, class Right>
    Verdict float_equal(const Left& left, const Right& right) const {
        return ulp_compared(static_cast<float>(left), static_cast<float>(right), "float");
    }
    template <class Left, class Right>
    Verdict double_equal(const Left& left, const Right& right) const {
        return ulp_compared(static_cast<double>(left), static_cast<double>(right), "double");
    }

    template <class Text, class Part>
    Verdict contains(const Text& text, const Part& part) const {
        return text_compared(text, part, "contains", [](std::string_view whole, std::string_view piece) {
            return whole.find(piece) != std::string_view::npos;
        });
    }
    template <class Text, class Part>
    Verdict starts_with(const Text& text, const Part& part) const {
        return text_compared(text, part, "starts with",
                             [](std::string_view whole, std::string_view piece) { return whole.starts_with(piece); });
    }
    template <class Text, class Part>
    Verdict ends_with(const Text& text, const Part& part) const {
        return text_compared(text, part, "ends with",
                             [](std::string_view whole, std::string_view piece) { return whole.ends_with(piece); });
    }

#if defined(__cpp_exceptions)
    // The statement throws anything but a failed check (which goes on
    // unwinding: it has been reported already).
    template <class Statement>
    Verdict throws(Statement&& statement, const char* written) const {
        try {
            statement();
        } catch (const CheckFailure&) {
            throw;
        } catch (...) {
            rethrow_if_foreign();
            return Verdict();
        }
        return thrown_failure(written, "throws", {}, "nothing");
    }

    template <class Expected, class Statement>
    Verdict throws_as(TypeTag<Expected>, Statement&& statement, const char* written, const char* type) const {
        static_assert(!std::is_same_v<std::remove_cv_t<Expected>, CheckFailure>,
                      "a failed check is no exception to expect: mark the case testrun::should_panic");
        try {
            statement();
        } catch (const CheckFailure&) {
            throw;
        } catch (const Expected&) {
            return Verdict();
        } catch (...) {
            return thrown_failure(written, "throws ", type, thrown_now().description);
        }
        return thrown_failure(written, "throws ", type, "nothing");
    }

    // The statement throws something whose text (what(), or a thrown string)
    // contains part.
    template <class Statement, class Part>
    Verdict throws_with(Statement&& statement, const char* written, const Part& part) const {
        static_assert(Textual<Part>, "CHECK_THROWS_WITH takes a text (anything convertible to std::string_view)");
        const std::optional<std::string_view> piece = text_view(part);
        try {
            statement();
        } catch (const CheckFailure&) {
            throw;
        } catch (...) {
            const Thrown thrown = thrown_now();
            if (piece && thrown.text && thrown.text->find(*piece) != std::string::npos) {
                return Verdict();
            }
            return thrown_failure(written, "throws a message containing ", ::testrun::text_form(part),
                                  thrown.description);
        }
        return thrown_failure(written, "throws a message containing ", ::testrun::text_form(part), "nothing");
    }

    template <class Statement>
    Verdict does_not_throw(Statement&& statement, const char* written) const {
        try {
            statement();
        } catch (const CheckFailure&) {
            throw;
        } catch (...) {
            return thrown_failure(written, "does not throw", {}, thrown_now().description);
        }
        return Verdict();
    }
#else
    // In a file compiled without exceptions nothing is thrown to catch: the
    // exception checks do not compile there, as GoogleTest's do not.
    template <class... Unused>
    Verdict throws(const Unused&...) const {
        static_assert(dependent_false<Unused...>, TESTRUN_DETAIL_NEEDS_EXCEPTIONS);
        return Verdict();
    }
    template <class... Unused>
    Verdict throws_as(const Unused&...) const {
        static_assert(dependent_false<Unused...>, TESTRUN_DETAIL_NEEDS_EXCEPTIONS);
        return Verdict();
    }
    template <class... Unused>
    Verdict throws_with(const Unused&...) const {
        static_assert(dependent_false<Unused...>, TESTRUN_DETAIL_NEEDS_EXCEPTIONS);
        return Verdict();
    }
    template <class... Unused>
    Verdict does_not_throw(const Unused&...) const {
        static_assert(dependent_false<Unused...>, TESTRUN_DETAIL_NEEDS_EXCEPTIONS);
        return Verdict();
    }
#endif

    // Element by element, each pair compared as CHECK_EQ compares.
    template <class Left, class Right>
    Verdict range_equal(const Left& left, const Right& right) const {
        static_assert(std::ranges::forward_range<const Left&> && std::ranges::forward_range<const Right&>,
                      "CHECK_RANGE_EQ compares ranges that can be read twice");
        auto left_at = std::ranges::begin(left);
        auto right_at = std::ranges::begin(right);
        const auto left_end = std::ranges::end(left);
        const auto right_end = std::ranges::end(right);
        std::size_t index = 0;
        for (; left_at != left_end && right_at != right_end; ++left_at, ++right_at, ++index) {
            if (!equal_values(*left_at, *right_at)) {
                break;
            }
        }
        if (left_at == left_end && right_at == right_end) [[likely]] {
            return Verdict();
        }
        auto element = [](const auto& range, const auto& at, const auto& end) {
            return at == end ? std::string("past the end") : element_form<decltype(range)>(*at);
        };
        return range_failure(index, element(left, left_at, left_end),
                             static_cast<std::size_t>(std::ranges::distance(left)), element(right, right_at, right_end),
                             static_cast<std::size_t>(std::ranges::distance(right)));
    }

    // The entry of key in map; a missing key fails with exactly message. It
    // always ends the case: there is no value to go on with.
    template <class Map, class Key>
    const auto& found(const Map& map, const Key& key, const char* message) const {
        auto entry = map.find(key);
        if (entry == map.end()) [[unlikely]] {
            ::testrun::fail(full_message(message, {}), where_);
        }
        return entry->second;
    }

    // A failure in any case, with message ("failed" without one).
    Verdict failure(std::string_view message = "failed") const { return failed(message); }
    EndingFailure fail(std::string_view message = "failed") const {
        return EndingFailure{std::string(message), where_};
    }

private:
    // The failures, built in the library from the operands' texts, so that a
    // check's own code is the comparison and a call.
    Verdict failed(std::string_view message) const;
    Verdict comparison_failure(const char* relation, const std::string& left, const std::string& right) const;
    Verdict near_failure(const std::string& left, const std::string& right, const std::string& difference,
                         const std::string& tolerance) const;
    Verdict ulp_failure(const char* type, const std::string& left, const std::string& right) const;
    Verdict thrown_failure(const char* written, std::string_view expectation, std::string_view expected,
                           std::string_view thrown) const;
    Verdict range_failure(std::size_t index, const std::string& left, std::size_t left_size, const std::string& right,
                          std::size_t right_size) const;

    template <class Left, class Right>
    Verdict compared(bool holds, const char* op, const Left& left, const Right& right) const {
        if (holds) [[likely]] {
            return Verdict();
        }
        return comparison_failure(op, ::testrun::text_form(left), ::testrun::text_form(right));
    }

    template <class Floating>
    Verdict ulp_compared(Floating left, Floating right, const char* type) const {
        if (within_four_ulps(left, right)) [[likely]] {
            return Verdict();
        }
        return ulp_failure(type, ::testrun::text_form(left), ::testrun::text_form(right));
    }

    template <class Text, class Part, class Holds>
    Verdict text_compared(const Text& text, const Part& part, const char* relation, Holds holds) const {
        static_assert(Textual<Text> && Textual<Part>,
                      "text checks take texts (anything convertible to std::string_view)");
        const std::optional<std::string_view> whole = text_view(text);
        const std::optional<std::string_view> piece = text_view(part);
        if (whole && piece && holds(*whole, *piece)) [[likely]] {
            return Verdict();
        }
        return comparison_failure(relation, ::testrun::text_form(text), ::testrun::text_form(part));
    }

    SourcePosition where_;
    bool fatal_;
};

}  // namespace detail

}  // namespace testrun

// Every check macro is object-like: it expands to a CheckSite made at its own
// position, then to a function-like helper that takes the parenthesised
// arguments from the source. Compilers agree on where an object-like macro
// expands (its name), while a position taken inside a function-like macro is
// the name under GCC and the closing parenthesis under Clang; so a failure
// names the line and column of the check's first character under both, for
// checks written over several lines too. A new check follows the same shape:
//   #define TESTRUN_CHECK_XY TESTRUN_DETAIL_FATAL_CHECK.xy TESTRUN_DETAIL_XY_ARGS
//   #define TESTRUN_DETAIL_XY_ARGS(a, b) ((a), (b)) TESTRUN_DETAIL_REPORT
//
// A check is a range-for statement over what the check found: its body, the
// report, runs only when the check fails, so the text streamed after the
// check (`CHECK_EQ(a, b) << "row " << i;`) is evaluated only then, and the
// report is written (and a fatal check unwinds) once the streamed text is
// complete. The loop's variable is not in scope in its range, so a check
// inside another check's arguments shadows nothing.
#define TESTRUN_DETAIL_CHECK_SITE ::testrun::detail::CheckSite(::testrun::SourcePosition::current())
#define TESTRUN_DETAIL_FATAL_CHECK for (auto&& testrun_failure : TESTRUN_DETAIL_CHECK_SITE
#define TESTRUN_DETAIL_NONFATAL_CHECK \
    for (auto&& testrun_failure : ::testrun::detail::CheckSite(::testrun::SourcePosition::current(), false)
#define TESTRUN_DETAIL_REPORT ) ::testrun::detail::FailureReport{testrun_failure} = ::testrun::detail::Message()

// A statement run by the exception checks, as written: an expression whose
// value is dropped on purpose (a [[nodiscard]] call) warns nothing there.
// clang-format off
#define TESTRUN_DETAIL_STATEMENT(...)                         \
    [&]() -> void {                                           \
        _Pragma("GCC diagnostic push")                        \
        _Pragma("GCC diagnostic ignored \"-Wunused-result\"") \
        _Pragma("GCC diagnostic ignored \"-Wunused-value\"")  \
        __VA_ARGS__;                                          \
        _Pragma("GCC diagnostic pop")                         \
    }
// clang-format on

#define TESTRUN_DETAIL_CONCAT_PARTS(left, right) left##right
#define TESTRUN_DETAIL_CONCAT(left, right) TESTRUN_DETAIL_CONCAT_PARTS(left, right)

// Truth checks: fail with "assertion failed: " and the condition as written.
#define TESTRUN_CHECK TESTRUN_DETAIL_FATAL_CHECK.truth TESTRUN_DETAIL_TRUTH_ARGS
#define TESTRUN_EXPECT TESTRUN_DETAIL_NONFATAL_CHECK.truth TESTRUN_DETAIL_TRUTH_ARGS
#define TESTRUN_DETAIL_TRUTH_ARGS(...) \
    (static_cast<bool>(__VA_ARGS__), "assertion failed: " #__VA_ARGS__) TESTRUN_DETAIL_REPORT
#define TESTRUN_CHECK_FALSE TESTRUN_DETAIL_FATAL_CHECK.truth TESTRUN_DETAIL_FALSE_ARGS
#define TESTRUN_EXPECT_FALSE TESTRUN_DETAIL_NONFATAL_CHECK.truth TESTRUN_DETAIL_FALSE_ARGS
#define TESTRUN_DETAIL_FALSE_ARGS(...) \
    (!static_cast<bool>(__VA_ARGS__), "assertion failed: !(" #__VA_ARGS__ ")") TESTRUN_DETAIL_REPORT

// Comparisons: left is the computed value, right the expected one.
#define TESTRUN_DETAIL_PAIR_ARGS(left, ...) ((left), (__VA_ARGS__)) TESTRUN_DETAIL_REPORT
#define TESTRUN_CHECK_EQ TESTRUN_DETAIL_FATAL_CHECK.equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_NE TESTRUN_DETAIL_FATAL_CHECK.not_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_LT TESTRUN_DETAIL_FATAL_CHECK.less TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_LE TESTRUN_DETAIL_FATAL_CHECK.less_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_GT TESTRUN_DETAIL_FATAL_CHECK.greater TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_GE TESTRUN_DETAIL_FATAL_CHECK.greater_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_EQ TESTRUN_DETAIL_NONFATAL_CHECK.equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_NE TESTRUN_DETAIL_NONFATAL_CHECK.not_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_LT TESTRUN_DETAIL_NONFATAL_CHECK.less TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_LE TESTRUN_DETAIL_NONFATAL_CHECK.less_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_GT TESTRUN_DETAIL_NONFATAL_CHECK.greater TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_GE TESTRUN_DETAIL_NONFATAL_CHECK.greater_equal TESTRUN_DETAIL_PAIR_ARGS

// Floating point: within a tolerance, or within 4 ULPs as float or double.
#define TESTRUN_CHECK_NEAR TESTRUN_DETAIL_FATAL_CHECK.near TESTRUN_DETAIL_NEAR_ARGS
#define TESTRUN_EXPECT_NEAR TESTRUN_DETAIL_NONFATAL_CHECK.near TESTRUN_DETAIL_NEAR_ARGS
#define TESTRUN_DETAIL_NEAR_ARGS(left, right, ...) ((left), (right), (__VA_ARGS__)) TESTRUN_DETAIL_REPORT
#define TESTRUN_CHECK_FLOAT_EQ TESTRUN_DETAIL_FATAL_CHECK.float_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_FLOAT_EQ TESTRUN_DETAIL_NONFATAL_CHECK.float_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_DOUBLE_EQ TESTRUN_DETAIL_FATAL_CHECK.double_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_DOUBLE_EQ TESTRUN_DETAIL_NONFATAL_CHECK.double_equal TESTRUN_DETAIL_PAIR_ARGS

// Texts: anything convertible to std::string_view.
#define TESTRUN_CHECK_CONTAINS TESTRUN_DETAIL_FATAL_CHECK.contains TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_CONTAINS TESTRUN_DETAIL_NONFATAL_CHECK.contains TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_STARTS_WITH TESTRUN_DETAIL_FATAL_CHECK.starts_with TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_STARTS_WITH TESTRUN_DETAIL_NONFATAL_CHECK.starts_with TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_CHECK_ENDS_WITH TESTRUN_DETAIL_FATAL_CHECK.ends_with TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_ENDS_WITH TESTRUN_DETAIL_NONFATAL_CHECK.ends_with TESTRUN_DETAIL_PAIR_ARGS

// Exceptions: the first argument is a statement (or an expression) run once.
#define TESTRUN_CHECK_THROWS TESTRUN_DETAIL_FATAL_CHECK.throws TESTRUN_DETAIL_THROWS_ARGS
#define TESTRUN_EXPECT_THROWS TESTRUN_DETAIL_NONFATAL_CHECK.throws TESTRUN_DETAIL_THROWS_ARGS
#define TESTRUN_CHECK_NOTHROW TESTRUN_DETAIL_FATAL_CHECK.does_not_throw TESTRUN_DETAIL_THROWS_ARGS
#define TESTRUN_EXPECT_NOTHROW TESTRUN_DETAIL_NONFATAL_CHECK.does_not_throw TESTRUN_DETAIL_THROWS_ARGS
#define TESTRUN_DETAIL_THROWS_ARGS(...) (TESTRUN_DETAIL_STATEMENT(__VA_ARGS__), #__VA_ARGS__) TESTRUN_DETAIL_REPORT
#define TESTRUN_CHECK_THROWS_AS TESTRUN_DETAIL_FATAL_CHECK.throws_as TESTRUN_DETAIL_THROWS_AS_ARGS
#define TESTRUN_EXPECT_THROWS_AS TESTRUN_DETAIL_NONFATAL_CHECK.throws_as TESTRUN_DETAIL_THROWS_AS_ARGS
#define TESTRUN_DETAIL_THROWS_AS_ARGS(statement, ...)                                                          \
    (::testrun::detail::TypeTag<__VA_ARGS__>{}, TESTRUN_DETAIL_STATEMENT(statement), #statement, #__VA_ARGS__) \
        TESTRUN_DETAIL_REPORT
#define TESTRUN_CHECK_THROWS_WITH TESTRUN_DETAIL_FATAL_CHECK.throws_with TESTRUN_DETAIL_THROWS_WITH_ARGS
#define TESTRUN_EXPECT_THROWS_WITH TESTRUN_DETAIL_NONFATAL_CHECK.throws_with TESTRUN_DETAIL_THROWS_WITH_ARGS
#define TESTRUN_DETAIL_THROWS_WITH_ARGS(statement, ...) \
    (TESTRUN_DETAIL_STATEMENT(statement), #statement, (__VA_ARGS__)) TESTRUN_DETAIL_REPORT

// Ranges, element by element.
#define TESTRUN_CHECK_RANGE_EQ TESTRUN_DETAIL_FATAL_CHECK.range_equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_EXPECT_RANGE_EQ TESTRUN_DETAIL_NONFATAL_CHECK.range_equal TESTRUN_DETAIL_PAIR_ARGS

// Presence check: an expression, the entry of key in map, or a failure with
// message that ends the case.
#define TESTRUN_CHECK_FOUND TESTRUN_DETAIL_CHECK_SITE.found TESTRUN_DETAIL_FOUND_ARGS
#define TESTRUN_DETAIL_FOUND_ARGS(map, key, message) ((map), (key), (message))

// Fails with message, or with "failed" when none is given: TESTRUN_FAIL ends
// the case (the compiler knows it does not return), TESTRUN_ADD_FAILURE lets
// it go on. Both take a streamed text too.
#define TESTRUN_FAIL TESTRUN_DETAIL_CHECK_SITE.fail TESTRUN_DETAIL_FAIL_ARGS
#define TESTRUN_DETAIL_FAIL_ARGS(...) (__VA_ARGS__) = ::testrun::detail::Message()
#define TESTRUN_ADD_FAILURE TESTRUN_DETAIL_NONFATAL_CHECK.failure TESTRUN_DETAIL_ADD_FAILURE_ARGS
#define TESTRUN_DETAIL_ADD_FAILURE_ARGS(...) (__VA_ARGS__) TESTRUN_DETAIL_REPORT

// A note for every failure on this thread until the end of the enclosing
// block: TESTRUN_INFO("row " << index);
#define TESTRUN_INFO(...)                                                           \
    const ::testrun::ScopedNote TESTRUN_DETAIL_CONCAT(testrun_note_, __COUNTER__) { \
        (::testrun::detail::Message() << __VA_ARGS__).text()                        \
    }

// The short names are object-like too, so they replace every use of the
// name; define TESTRUN_NO_SHORT_MACROS where CHECK means something else, or
// TESTRUN_NO_SHORT_EXPECT_MACROS to keep only the EXPECT names out (a file
// that uses GoogleTest's beside the runner's CHECK names). A second
// definition with the same replacement (a layer that maps its own names onto
// these) is harmless; any other is an error, never a silent swap.
#if !defined(TESTRUN_NO_SHORT_MACROS)
#define CHECK TESTRUN_CHECK
#define CHECK_FALSE TESTRUN_CHECK_FALSE
#define CHECK_EQ TESTRUN_CHECK_EQ
#define CHECK_NE TESTRUN_CHECK_NE
#define CHECK_LT TESTRUN_CHECK_LT
#define CHECK_LE TESTRUN_CHECK_LE
#define CHECK_GT TESTRUN_CHECK_GT
#define CHECK_GE TESTRUN_CHECK_GE
#define CHECK_NEAR TESTRUN_CHECK_NEAR
#define CHECK_FLOAT_EQ TESTRUN_CHECK_FLOAT_EQ
#define CHECK_DOUBLE_EQ TESTRUN_CHECK_DOUBLE_EQ
#define CHECK_CONTAINS TESTRUN_CHECK_CONTAINS
#define CHECK_STARTS_WITH TESTRUN_CHECK_STARTS_WITH
#define CHECK_ENDS_WITH TESTRUN_CHECK_ENDS_WITH
#define CHECK_THROWS TESTRUN_CHECK_THROWS
#define CHECK_THROWS_AS TESTRUN_CHECK_THROWS_AS
#define CHECK_THROWS_WITH TESTRUN_CHECK_THROWS_WITH
#define CHECK_NOTHROW TESTRUN_CHECK_NOTHROW
#define CHECK_RANGE_EQ TESTRUN_CHECK_RANGE_EQ
#define CHECK_FOUND TESTRUN_CHECK_FOUND
#define INFO TESTRUN_INFO
#if !defined(TESTRUN_NO_SHORT_EXPECT_MACROS)
#define EXPECT TESTRUN_EXPECT
#define EXPECT_FALSE TESTRUN_EXPECT_FALSE
#define EXPECT_EQ TESTRUN_EXPECT_EQ
#define EXPECT_NE TESTRUN_EXPECT_NE
#define EXPECT_LT TESTRUN_EXPECT_LT
#define EXPECT_LE TESTRUN_EXPECT_LE
#define EXPECT_GT TESTRUN_EXPECT_GT
#define EXPECT_GE TESTRUN_EXPECT_GE
#define EXPECT_NEAR TESTRUN_EXPECT_NEAR
#define EXPECT_FLOAT_EQ TESTRUN_EXPECT_FLOAT_EQ
#define EXPECT_DOUBLE_EQ TESTRUN_EXPECT_DOUBLE_EQ
#define EXPECT_CONTAINS TESTRUN_EXPECT_CONTAINS
#define EXPECT_STARTS_WITH TESTRUN_EXPECT_STARTS_WITH
#define EXPECT_ENDS_WITH TESTRUN_EXPECT_ENDS_WITH
#define EXPECT_THROWS TESTRUN_EXPECT_THROWS
#define EXPECT_THROWS_AS TESTRUN_EXPECT_THROWS_AS
#define EXPECT_THROWS_WITH TESTRUN_EXPECT_THROWS_WITH
#define EXPECT_NOTHROW TESTRUN_EXPECT_NOTHROW
#define EXPECT_RANGE_EQ TESTRUN_EXPECT_RANGE_EQ
#endif
#endif
