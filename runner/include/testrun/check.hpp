#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "testrun/source_position.hpp"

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

// A text between double quotes with backslash escapes for quotes, backslashes
// and control characters.
std::string quoted(std::string_view text);

namespace detail {

template <class T>
concept Textual = std::convertible_to<const T&, std::string_view>;

template <class T>
concept HasToString = requires(const T& value) {
    { to_string(value) } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
    out << value;
};

template <class T>
concept Iterable = requires(const T& value) {
    std::begin(value);
    std::end(value);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

// The text form of a value in a failed equality check: texts quoted, lists in
// square brackets, values with a to_string found by lookup as that text.
template <class T>
std::string text_form(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (detail::Textual<T>) {
        return quoted(std::string_view(value));
    } else if constexpr (std::is_enum_v<T> && detail::HasToString<T>) {
        return std::string(std::string_view(to_string(value)));
    } else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, char>) {
        std::ostringstream out;
        out << +value;
        return out.str();
    } else if constexpr (detail::IsOptional<T>::value) {
        return value.has_value() ? text_form(*value) : std::string("std::nullopt");
    } else if constexpr (detail::HasToString<T>) {
        return std::string(std::string_view(to_string(value)));
    } else if constexpr (detail::Iterable<T>) {
        std::string text = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                text += ", ";
            }
            first = false;
            text += text_form(element);
        }
        text += "]";
        return text;
    } else if constexpr (detail::Streamable<T>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        return "<value without a text form>";
    }
}

namespace detail {

// Integers that std::cmp_equal and its friends compare by value whatever
// their signedness: every integral type but bool and the character types.
template <class T>
concept ValueComparableInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// left == right; two integers compare by value, so that a size compared with
// a literal is neither wrong nor a sign-compare warning in the caller's build.
template <class Left, class Right>
constexpr bool equal_values(const Left& left, const Right& right) {
    if constexpr (ValueComparableInteger<Left> && ValueComparableInteger<Right>) {
        return std::cmp_equal(left, right);
    } else {
        return left == right;
    }
}

// One check's place in the source and the checks made there. A check macro
// builds one from its own position and calls a member with the arguments
// written after the macro's name.
class CheckSite {
public:
    explicit constexpr CheckSite(SourcePosition where) : where_(where) {}

    void truth(bool holds, const char* message) const {
        if (!holds) [[unlikely]] {
            ::testrun::fail(message, where_);
        }
    }

    // left is the computed value, right the expected one.
    template <class Left, class Right>
    void equal(const Left& left, const Right& right) const {
        if (!equal_values(left, right)) [[unlikely]] {
            ::testrun::fail(
                "assertion `left == right` failed\n  left: " + text_form(left) + "\n right: " + text_form(right),
                where_);
        }
    }

    // The entry of key in map; a missing key fails with exactly message.
    template <class Map, class Key>
    const auto& found(const Map& map, const Key& key, const char* message) const {
        auto entry = map.find(key);
        if (entry == map.end()) [[unlikely]] {
            ::testrun::fail(message, where_);
        }
        return entry->second;
    }

    [[noreturn]] void fail(std::string message) const { ::testrun::fail(std::move(message), where_); }

private:
    SourcePosition where_;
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
//   #define TESTRUN_CHECK_XY TESTRUN_DETAIL_CHECK_SITE.xy TESTRUN_DETAIL_XY_ARGS
#define TESTRUN_DETAIL_CHECK_SITE ::testrun::detail::CheckSite(::testrun::SourcePosition::current())

// Truth check: fails with "assertion failed: " and the condition as written.
#define TESTRUN_CHECK TESTRUN_DETAIL_CHECK_SITE.truth TESTRUN_DETAIL_TRUTH_ARGS
#define TESTRUN_DETAIL_TRUTH_ARGS(...) (static_cast<bool>(__VA_ARGS__), "assertion failed: " #__VA_ARGS__)

// Equality check: left is the computed value, right the expected one.
#define TESTRUN_CHECK_EQ TESTRUN_DETAIL_CHECK_SITE.equal TESTRUN_DETAIL_PAIR_ARGS
#define TESTRUN_DETAIL_PAIR_ARGS(left, ...) ((left), (__VA_ARGS__))

// Presence check: the entry of key in map, or a failure with message.
#define TESTRUN_CHECK_FOUND TESTRUN_DETAIL_CHECK_SITE.found TESTRUN_DETAIL_FOUND_ARGS
#define TESTRUN_DETAIL_FOUND_ARGS(map, key, message) ((map), (key), (message))

// Fails with message.
#define TESTRUN_FAIL TESTRUN_DETAIL_CHECK_SITE.fail TESTRUN_DETAIL_FAIL_ARGS
#define TESTRUN_DETAIL_FAIL_ARGS(message) ((message))

// The short names are object-like too, so they replace every use of the
// name; define TESTRUN_NO_SHORT_MACROS where CHECK means something else.
#if !defined(TESTRUN_NO_SHORT_MACROS)
#define CHECK TESTRUN_CHECK
#define CHECK_EQ TESTRUN_CHECK_EQ
#define CHECK_FOUND TESTRUN_CHECK_FOUND
#endif
