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
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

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

inline void check_true(bool holds, const char* message, SourcePosition where) {
    if (!holds) [[unlikely]] {
        fail(message, where);
    }
}

template <class Left, class Right>
void check_eq(const Left& left, const Right& right, SourcePosition where) {
    if (!(left == right)) [[unlikely]] {
        fail("assertion `left == right` failed\n  left: " + text_form(left) + "\n right: " + text_form(right), where);
    }
}

// Looks a key up in a map; a missing key fails with exactly the given text.
template <class Map, class Key>
const auto& check_found(const Map& map, const Key& key, const char* message, SourcePosition where) {
    auto found = map.find(key);
    if (found == map.end()) [[unlikely]] {
        fail(message, where);
    }
    return found->second;
}

}  // namespace detail

}  // namespace testrun

// Truth check: fails with "assertion failed: " and the condition as written.
#define TESTRUN_CHECK(...) \
    ::testrun::detail::check_true(static_cast<bool>(__VA_ARGS__), "assertion failed: " #__VA_ARGS__, \
                                  ::testrun::SourcePosition::current())

// Equality check: left is the computed value, right the expected one.
#define TESTRUN_CHECK_EQ(left, ...) \
    ::testrun::detail::check_eq((left), (__VA_ARGS__), ::testrun::SourcePosition::current())

// Presence check: the entry of key in map, or a failure with message.
#define TESTRUN_CHECK_FOUND(map, key, message) \
    ::testrun::detail::check_found((map), (key), (message), ::testrun::SourcePosition::current())

#define TESTRUN_FAIL(message) ::testrun::fail((message), ::testrun::SourcePosition::current())

#if !defined(TESTRUN_NO_SHORT_MACROS)
#define CHECK(...) TESTRUN_CHECK(__VA_ARGS__)
#define CHECK_EQ(left, ...) TESTRUN_CHECK_EQ(left, __VA_ARGS__)
#define CHECK_FOUND(map, key, message) TESTRUN_CHECK_FOUND(map, key, message)
#endif
