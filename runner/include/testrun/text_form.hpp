#pragma once

// The text form of a value, as a failed check shows it. Every value has one:
// what cannot be shown otherwise is shown as "<value without a text form>",
// and nothing is iterated into itself.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace testrun {

// A text between double quotes with backslash escapes for quotes, backslashes
// and control characters.
std::string quoted(std::string_view text);

namespace detail {

// A character between single quotes, escaped as quoted() escapes it.
std::string character_form(char value);
// The shortest text that reads back as the same value: 0.1 + 0.2 shows as
// 0.30000000000000004.
std::string floating_form(float value);
std::string floating_form(double value);
std::string floating_form(long double value);
// "0x" and the address in hexadecimal.
std::string address_form(std::uintptr_t address);

template <class T>
concept CharPointer = std::is_pointer_v<T> && std::same_as < std::remove_cv_t<std::remove_pointer_t<T>>,
char > ;

template <class T>
concept CharArray = std::is_array_v<T> && std::same_as < std::remove_cv_t<std::remove_extent_t<T>>,
char > ;

// Anything a text check takes: what converts to std::string_view.
template <class T>
concept Textual = std::convertible_to<const T&, std::string_view> && !std::same_as<T, std::nullptr_t>;

// The text a textual value holds; none for a null character pointer, whose
// conversion would read through it. A character array ends at its first NUL
// or at its end, whichever comes first.
template <Textual T>
std::optional<std::string_view> text_view(const T& value) {
    if constexpr (CharPointer<T>) {
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string_view(value);
    } else if constexpr (CharArray<T>) {
        const std::string_view whole(value, std::extent_v<T>);
        return whole.substr(0, whole.find('\0'));
    } else {
        return std::string_view(value);
    }
}

template <class T>
concept HasToString = requires(const T& value) {
    { to_string(value) } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
    out << value;
};

// unique_ptr, shared_ptr and their like: shown as the pointer they hold.
template <class T>
concept SmartPointer = requires(const T& pointer) {
    typename T::element_type;
    { pointer.get() } -> std::convertible_to<const volatile void*>;
};

// A range whose elements are not the range's own type (a filesystem path
// iterates over paths: showing it element by element would never end).
template <class T>
concept ShownAsRange =
    std::ranges::range<const T&> && !std::same_as<std::remove_cvref_t<std::ranges::range_reference_t<const T&>>, T>;

template <class T>
concept MapLike = ShownAsRange<T> && requires {
    typename T::key_type;
    typename T::mapped_type;
};

// std::filesystem::path and its like: a text that iterates over parts of its
// own type, shown as its whole text.
template <class T>
concept HasPathText = requires(const T& path) {
    path.native();
    { path.string() } -> std::convertible_to<std::string>;
};

template <class T>
concept PathLike = HasPathText<T> && std::ranges::range<const T&> && !ShownAsRange<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class First, class Second>
struct IsPair<std::pair<First, Second>> : std::true_type {};

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

}  // namespace detail

template <class T>
std::string text_form(const T& value);

namespace detail {

// An element as the range yields it; a proxy (std::vector<bool>'s) is shown
// as the value it stands for.
template <class Range, class Element>
std::string element_form(const Element& element) {
    if constexpr (std::is_reference_v<std::ranges::range_reference_t<const Range&>>) {
        return ::testrun::text_form(element);
    } else {
        return ::testrun::text_form(static_cast<std::ranges::range_value_t<const Range&>>(element));
    }
}

template <class Tuple, std::size_t... Index>
std::string tuple_form(const Tuple& tuple, std::index_sequence<Index...>) {
    std::string text = "(";
    ((text += (Index == 0 ? "" : ", ") + ::testrun::text_form(std::get<Index>(tuple))), ...);
    return text + ")";
}

template <class Range>
std::string range_form(const Range& range) {
    std::string text = MapLike<Range> ? "{" : "[";
    bool first = true;
    for (const auto& element : range) {
        if (!first) {
            text += ", ";
        }
        first = false;
        if constexpr (MapLike<Range>) {
            text += ::testrun::text_form(element.first) + ": " + ::testrun::text_form(element.second);
        } else {
            text += element_form<Range>(element);
        }
    }
    return text + (MapLike<Range> ? "}" : "]");
}

}  // namespace detail

// The text form of a value in a failed check: texts and characters quoted,
// numbers as they read back, pointers (and smart pointers) as addresses,
// nullptr when null,
// values with a to_string found by lookup or an operator<< as that text,
// pairs and tuples in parentheses, maps in braces, other ranges in square
// brackets, optionals and variants as the value they hold.
template <class T>
std::string text_form(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return "nullptr";
    } else if constexpr (std::is_same_v<T, char>) {
        return detail::character_form(value);
    } else if constexpr (detail::Textual<T>) {
        const std::optional<std::string_view> text = detail::text_view(value);
        return text ? ::testrun::quoted(*text) : std::string("nullptr");
    } else if constexpr (std::is_same_v<T, std::byte>) {
        constexpr char kDigits[] = "0123456789abcdef";
        const auto bits = static_cast<unsigned>(value);
        return std::string{'0', 'x', kDigits[bits >> 4], kDigits[bits & 0xFu]};
    } else if constexpr (std::is_enum_v<T>) {
        if constexpr (detail::HasToString<T>) {
            return std::string(std::string_view(to_string(value)));
        } else if constexpr (detail::Streamable<T>) {
            std::ostringstream out;
            out << value;
            return out.str();
        } else {
            return ::testrun::text_form(static_cast<std::underlying_type_t<T>>(value));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        return detail::floating_form(value);
    } else if constexpr (std::is_integral_v<T>) {
        // Character types other than char, and the one-byte integers, show
        // as the numbers they hold.
        return std::to_string(+value);
    } else if constexpr (std::is_pointer_v<T>) {
        return value == nullptr ? std::string("nullptr")
                                : detail::address_form(reinterpret_cast<std::uintptr_t>(value));
    } else if constexpr (std::is_member_pointer_v<T>) {
        return value == nullptr ? std::string("nullptr") : std::string("<member pointer>");
    } else if constexpr (detail::IsOptional<T>::value) {
        return value.has_value() ? ::testrun::text_form(*value) : std::string("std::nullopt");
    } else if constexpr (detail::IsVariant<T>::value) {
        if (value.valueless_by_exception()) {
            return "<valueless variant>";
        }
        return std::visit([](const auto& held) { return ::testrun::text_form(held); }, value);
    } else if constexpr (std::is_same_v<T, std::monostate>) {
        return "std::monostate";
    } else if constexpr (detail::IsPair<T>::value || detail::IsTuple<T>::value) {
        return detail::tuple_form(value, std::make_index_sequence<std::tuple_size_v<T>>());
    } else if constexpr (detail::HasToString<T>) {
        return std::string(std::string_view(to_string(value)));
    } else if constexpr (detail::PathLike<T>) {
        return ::testrun::quoted(value.string());
    } else if constexpr (detail::SmartPointer<T>) {
        return ::testrun::text_form(value.get());
    } else if constexpr (detail::Streamable<T>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else if constexpr (detail::ShownAsRange<T>) {
        return detail::range_form(value);
    } else {
        return "<value without a text form>";
    }
}

}  // namespace testrun
