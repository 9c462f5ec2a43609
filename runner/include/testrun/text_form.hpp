#pragma once

// The text form of a value, as a failed check shows it. Every value has one:
// what cannot be shown otherwise is shown as "<value without a text form>",
// and nothing is iterated into itself.
//
// Only declarations are included here: number texts and the stream that a
// value's operator<< writes into are the library's, so that a file of checks
// parses without <sstream>, <ostream> or <ranges>, and a check that passes
// makes no stream. (libstdc++'s <string> declares std::ranges' access and
// concepts, which the forms of ranges use.)

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#if !defined(__GLIBCXX__)
#include <ranges>
#endif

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
// The decimal text of an integer.
std::string integer_form(long long value);
std::string integer_form(unsigned long long value);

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

template <class T>
struct IsCharString : std::false_type {};
template <class Traits, class Allocator>
struct IsCharString<std::basic_string<char, Traits, Allocator>> : std::true_type {};
template <class Traits>
struct IsCharString<std::basic_string_view<char, Traits>> : std::true_type {};

class StreamProbe;

// What std::ostream's own operator<< takes (numbers, characters, C strings,
// pointers, manipulators, and what converts to them), found by the same
// overloads as the stream's: where <ostream> is not included, those are
// written through the library's stream.
template <class T>
concept StreamsAsBuiltIn = requires(const StreamProbe& probe, const T& value) {
    probe << value;
};

// A text built with <<, as the stream writes it: what an ostream shows (with
// its manipulators), or the text form of values that have no operator<<.
// The stream is the library's, made at the first write.
class Message {
public:
    Message() = default;
    Message(Message&& other) noexcept : out_(std::exchange(other.out_, nullptr)) {}
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    template <class T>
    Message& operator<<(const T& value);
    Message& operator<<(std::ostream& (*manipulator)(std::ostream&));
    Message& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    // What has been written; empty when nothing has.
    std::string text() const;

    // The library's stream, made on the first call.
    std::ostream& stream();

    // Each as std::ostream's own operator<< writes the value.
    void put(bool value);
    void put(short value);
    void put(unsigned short value);
    void put(int value);
    void put(unsigned int value);
    void put(long value);
    void put(unsigned long value);
    void put(long long value);
    void put(unsigned long long value);
    void put(float value);
    void put(double value);
    void put(long double value);
    void put(const void* value);
    void put(std::nullptr_t value);
    void put(std::streambuf* value);
    void put(char value);
    void put(signed char value);
    void put(unsigned char value);
    void put(const char* value);
    void put(const signed char* value);
    void put(const unsigned char* value);
    void put(std::string_view value);
    void put(std::ios_base& (*manipulator)(std::ios_base&));
    void put(std::basic_ios<char>& (*manipulator)(std::basic_ios<char>&));
    void put(std::ostream& (*manipulator)(std::ostream&));

private:
    std::ostream* out_ = nullptr;
};

class StreamProbe {
public:
    explicit StreamProbe(Message& message) : message_(message) {}

    void operator<<(bool value) const { message_.put(value); }
    void operator<<(short value) const { message_.put(value); }
    void operator<<(unsigned short value) const { message_.put(value); }
    void operator<<(int value) const { message_.put(value); }
    void operator<<(unsigned int value) const { message_.put(value); }
    void operator<<(long value) const { message_.put(value); }
    void operator<<(unsigned long value) const { message_.put(value); }
    void operator<<(long long value) const { message_.put(value); }
    void operator<<(unsigned long long value) const { message_.put(value); }
    void operator<<(float value) const { message_.put(value); }
    void operator<<(double value) const { message_.put(value); }
    void operator<<(long double value) const { message_.put(value); }
    void operator<<(const void* value) const { message_.put(value); }
    void operator<<(std::nullptr_t value) const { message_.put(value); }
    void operator<<(std::streambuf* value) const { message_.put(value); }
    void operator<<(char value) const { message_.put(value); }
    void operator<<(signed char value) const { message_.put(value); }
    void operator<<(unsigned char value) const { message_.put(value); }
    void operator<<(const char* value) const { message_.put(value); }
    void operator<<(const signed char* value) const { message_.put(value); }
    void operator<<(const unsigned char* value) const { message_.put(value); }
    void operator<<(std::ios_base& (*manipulator)(std::ios_base&)) const { message_.put(manipulator); }
    void operator<<(std::basic_ios<char>& (*manipulator)(std::basic_ios<char>&)) const { message_.put(manipulator); }
    void operator<<(std::ostream& (*manipulator)(std::ostream&)) const { message_.put(manipulator); }
    // As the stream, which takes no other character types.
    void operator<<(wchar_t) const = delete;
    void operator<<(char8_t) const = delete;
    void operator<<(char16_t) const = delete;
    void operator<<(char32_t) const = delete;
    void operator<<(const wchar_t*) const = delete;
    void operator<<(const char8_t*) const = delete;
    void operator<<(const char16_t*) const = delete;
    void operator<<(const char32_t*) const = delete;

private:
    Message& message_;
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
        } else if constexpr (detail::Streamable<T> || detail::StreamsAsBuiltIn<T>) {
            return (detail::Message() << value).text();
        } else {
            return ::testrun::text_form(static_cast<std::underlying_type_t<T>>(value));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        return detail::floating_form(value);
    } else if constexpr (std::is_integral_v<T>) {
        // Character types other than char, and the one-byte integers, show
        // as the numbers they hold.
        if constexpr (std::is_signed_v<T>) {
            return detail::integer_form(static_cast<long long>(value));
        } else {
            return detail::integer_form(static_cast<unsigned long long>(value));
        }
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
    } else if constexpr (detail::Streamable<T> || detail::StreamsAsBuiltIn<T>) {
        return (detail::Message() << value).text();
    } else if constexpr (detail::ShownAsRange<T>) {
        return detail::range_form(value);
    } else {
        return "<value without a text form>";
    }
}

namespace detail {

// A std::string (or view) goes to the stream as the view, since its own
// operator<< needs the stream's definition; what else has an operator<< of
// its own writes itself; what the stream takes goes through the probe.
template <class T>
Message& Message::operator<<(const T& value) {
    if constexpr (IsCharString<T>::value) {
        put(std::string_view(value.data(), value.size()));
    } else if constexpr (Streamable<T>) {
        stream() << value;
    } else if constexpr (StreamsAsBuiltIn<T>) {
        StreamProbe(*this) << value;
    } else {
        put(std::string_view(::testrun::text_form(value)));
    }
    return *this;
}

}  // namespace detail

}  // namespace testrun
