/*
 * Builds, runs and describes matchers. The factory functions in the later part turn plain
 * arguments into matchers through as_matcher and keep them, by type, inside structs derived from
 * MatcherTag. A check goes through ThatFormatter, which first matches with a listener that has no
 * stream; on a mismatch it matches again into a buffer, to print the value and the explanation.
 * The free functions matches, describe and explained carry calls from an outer matcher to its
 * inner ones, and matcher_print_value supplies the text of values. One value may thus be matched
 * twice, so a matcher should answer the same both times.
 */
#pragma once

// GoogleMock's matchers over the GoogleTest layer (reached through
// <gmock/gmock.h>): EXPECT_THAT(value, matcher) and ASSERT_THAT, the
// matchers themselves, testing::Matcher<T>, and the MATCHER macros. A failure
// reads as GoogleMock's does, "Value of: ...\nExpected: ...\n  Actual: ...",
// with values printed the way GoogleTest prints them (which is not the
// runner's text form: the two are compared with GoogleMock's own build of the
// same suite).
//
// Every matcher here is a class with two members, testrun_match(value,
// listener) and testrun_describe(stream, negation), which take whatever type
// they are given; a matcher nested in another is kept as its own type, and
// only testing::Matcher<T> erases it. A plain value where a matcher is
// expected stands for Eq(value) (a C string for StrEq). Regular expressions
// (POSIX extended ones, as GoogleTest's on Linux) and the longer texts are out
// of line in gtest_matchers.cpp.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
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
#include <vector>

#include "testrun/gtest.hpp"

namespace testing {

// Where a matcher writes why a value matches or not (the text after the
// value on the "Actual:" line). A listener without a stream is not
// interested, and a matcher need not explain anything to it.
class MatchResultListener {
public:
    // The stream is borrowed and has to outlive the listener. A null pointer is a valid argument:
    // it makes the quiet listener that the code below uses whenever only the yes or no counts.
    explicit MatchResultListener(std::ostream* stream) : stream_(stream) {}
    virtual ~MatchResultListener() = default;
    // Copying is ruled out because the derived listener points its base at its own buffer: a
    // copied pointer would still lead to the buffer of the original.
    MatchResultListener(const MatchResultListener&) = delete;
    MatchResultListener& operator=(const MatchResultListener&) = delete;

    template <class T>
    MatchResultListener& operator<<(const T& value) {
        // With no stream the value is dropped, but the caller has already computed it. That is why
        // code with costly text to produce, such as printing a whole value, asks IsInterested()
        // first instead of relying on this test.
        if (stream_ != nullptr) {
            *stream_ << value;
        }
        return *this;
    }
    std::ostream* stream() { return stream_; }
    bool IsInterested() const { return stream_ != nullptr; }

private:
    std::ostream* stream_;
};

class StringMatchResultListener : public MatchResultListener {
public:
    // The base class is constructed before text_, so at this point the buffer does not exist yet.
    // This works because the base constructor does no more than store the address; it must not
    // write to the stream.
    StringMatchResultListener() : MatchResultListener(&text_) {}
    std::string str() const { return text_.str(); }
    void Clear() { text_.str(""); }

private:
    std::ostringstream text_;
};

namespace internal {

// ---------------------------------------------------------------------------
// Values as GoogleTest prints them.

// A character as GoogleTest shows it: 'a' (97, 0x61), '\n' (10, 0xA),
// '\xC8' (200), L'x' (120, 0x78), U+0005. code is its value as its own type
// reads it (a signed char's -3), bits the same value unsigned (0xFD).
void print_character(long long code, unsigned long long bits, std::string_view prefix, bool unicode, std::ostream& out);
// A text between double quotes with GoogleTest's escapes; as_text adds its
// "As Text:" line for a text of valid UTF-8 that needed escapes.
void print_text(std::string_view text, bool as_text, std::ostream& out);
// NULL, or the address "pointing to" the text.
void print_c_string(const char* text, std::ostream& out);
// "N-byte object <XX-XX XX-XX ...>", shortened in the middle when long.
void print_bytes(const unsigned char* bytes, std::size_t count, std::ostream& out);
// "NULL" or the address.
void print_address(const volatile void* address, std::ostream& out);

// A type's name as the C++ ABI's demangler writes it ("char const*",
// "unsigned long"), for the types GoogleMock shows.
std::string type_name_from_signature(std::string_view signature);
// Whether GoogleMock shows the name after a value: short, or plain.
bool readable_type_name(std::string_view name);

// The compiler's own signature text of this function contains the name of T, and
// type_name_from_signature cuts it out. The return type, the name of the function and the name of
// the template parameter are therefore part of the parsed input: changing one of them changes the
// text that is parsed.
template <class T>
std::string signature_type_name() {
    return type_name_from_signature(__PRETTY_FUNCTION__);
}

// Peels one dimension per call, outermost first, and ends with an empty text once T is no longer
// an array. For int[2][3] it gives "[2]", then "[3]", then "", so "[2][3]".
template <class T>
std::string array_extents() {
    if constexpr (std::is_array_v<T>) {
        return "[" + std::to_string(std::extent_v<T>) + "]" + array_extents<std::remove_extent_t<T>>();
    } else {
        return "";
    }
}

// Takes a type apart from the outside in and writes the qualifiers after the name. For const char*
// the pointer branch comes first, since the pointer itself is not const; it asks for the name of
// const char, which gives "char const", and adds "*" to make "char const*". Only what is left when
// no const, pointer or array remains goes to the compiler's signature.
template <class T>
std::string matcher_type_name() {
    if constexpr (std::is_const_v<T>) {
        return matcher_type_name<std::remove_const_t<T>>() + " const";
    } else if constexpr (std::is_pointer_v<T>) {
        return matcher_type_name<std::remove_pointer_t<T>>() + "*";
    } else if constexpr (std::is_array_v<T>) {
        // "int [2][3]": the element's name, then every extent.
        return matcher_type_name<std::remove_all_extents_t<T>>() + " " + array_extents<T>();
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        // A fixed text, so the result does not depend on how the compiler's signature spells the
        // type of nullptr.
        return "decltype(nullptr)";
    } else {
        return signature_type_name<T>();
    }
}

// Declared ahead of its definition because the element and tuple printers below call it while it
// calls them. A built-in type such as int has no namespace of its own to search later, so without
// this declaration those calls would not find it.
template <class T>
void matcher_print_value(const T& value, std::ostream& out);

// A PrintTo of the value's own namespace only (argument-dependent lookup),
// never the layer's own testing::PrintTo.
template <class T>
concept HasPrintTo = testrun_gtest_print_lookup::OwnPrintTo<T>;

// The types are compared exactly, so a const char would not count. The printer below meets this by
// deducing T from a const T& parameter, which leaves the const out of T.
template <class T>
concept MatcherCharacterType = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
    std::is_same_v<T, unsigned char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
struct MatcherIsSmartPointer : std::false_type {};
template <class T, class Deleter>
struct MatcherIsSmartPointer<std::unique_ptr<T, Deleter>> : std::true_type {};
template <class T>
struct MatcherIsSmartPointer<std::shared_ptr<T>> : std::true_type {};

// What GoogleTest prints element by element, and what the container
// matchers take.
template <class T>
concept MatcherContainer = std::ranges::forward_range<const T&> &&
    !std::is_same_v<std::remove_cvref_t<std::ranges::range_reference_t<const T&>>, T>;

// An element as its range yields it; a proxy (std::vector<bool>'s) as the
// value it stands for.
template <class Range, class Element>
decltype(auto) element_value(const Element& element) {
    // A range that yields real references hands back the very element, with no copy, which matters
    // to matchers that look at addresses. A range that yields temporaries or proxies gives a new
    // value of the range's value type, so callers have to bind the result or use it within the
    // same expression.
    if constexpr (std::is_reference_v<std::ranges::range_reference_t<const Range&>>) {
        return (element);
    } else {
        return static_cast<std::ranges::range_value_t<const Range&>>(element);
    }
}

// Prints "{ 1, 2 }" for two elements and "{}" for none. Elements go back through
// matcher_print_value, so nested containers print in the same form.
template <class Range>
void matcher_print_elements(const Range& range, std::ostream& out) {
    // GoogleTest shows the first 32 elements.
    constexpr std::size_t kShown = 32;
    std::size_t count = 0;
    out << '{';
    for (const auto& element : range) {
        out << (count == 0 ? " " : ", ");
        // The test stands after the separator and before the element. The 33rd element therefore
        // turns into ", ..." and ends the loop, while a range of exactly 32 elements prints in
        // full with no dots.
        if (count == kShown) {
            out << "...";
            break;
        }
        matcher_print_value(element_value<Range>(element), out);
        ++count;
    }
    out << (count == 0 ? "}" : " }");
}

// The fold over the comma operator runs from left to right, so fields come out in index order. A
// std::pair works as well, as only std::get is used on the value; an empty tuple prints as "()".
template <class Tuple, std::size_t... Index>
void matcher_print_tuple(const Tuple& tuple, std::ostream& out, std::index_sequence<Index...>) {
    out << '(';
    ((out << (Index == 0 ? "" : ", "), matcher_print_value(std::get<Index>(tuple), out)), ...);
    out << ')';
}

// The first branch that fits wins, so their order is part of the behaviour. A PrintTo of the
// value's own namespace beats the rest; bool and characters stand before the arithmetic types, or
// they would print as numbers; strings stand before containers, since a std::string is also a
// range of char; containers stand before streamable types. A new branch has to go above the more
// general ones that would also accept its type.
template <class T>
void matcher_print_value(const T& value, std::ostream& out) {
    if constexpr (HasPrintTo<T>) {
        testrun_gtest_print_lookup::own_print_to(value, &out);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        out << "(nullptr)";
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (MatcherCharacterType<T>) {
        using Bits = std::make_unsigned_t<T>;
        // Tells the character types shown as quoted characters from char8_t, char16_t and
        // char32_t, for which the negated value asks print_character for the Unicode form.
        const bool is_char = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                             std::is_same_v<T, unsigned char> || std::is_same_v<T, wchar_t>;
        // The cast to Bits, an unsigned type of the same size, comes before the widening to
        // unsigned long long. A signed char of -3 thus arrives as 253; widened directly, its sign
        // would fill the upper bits.
        print_character(static_cast<long long>(value), static_cast<Bits>(value), std::is_same_v<T, wchar_t> ? "L" : "",
                        !is_char, out);
    } else if constexpr (std::is_arithmetic_v<T>) {
        // Uses whatever precision the stream has at the moment. On a fresh string stream that is
        // six significant digits, so 0.1234567 prints as 0.123457.
        out << value;
    } else if constexpr (::testrun::detail::IsCharString<T>::value) {
        print_text(std::string_view(value.data(), value.size()), true, out);
    } else if constexpr (::testrun::detail::CharArray<T>) {
        // A character array whose last character is its NUL shows without it.
        const std::size_t size = std::extent_v<T>;
        // Only one NUL at the very end is dropped. {'a', 'b', '\0'} has size 3 and prints two
        // characters, {'a', 'b'} prints both, and a NUL in the middle stays. The size is tested
        // first so that value[size - 1] is not evaluated with a size of 0.
        print_text(std::string_view(value, size > 0 && value[size - 1] == '\0' ? size - 1 : size), false, out);
    } else if constexpr (::testrun::detail::CharPointer<T>) {
        print_c_string(value, out);
    } else if constexpr (std::is_pointer_v<T>) {
        // A function pointer does not convert to a pointer to void by itself, hence the explicit
        // cast in this branch; object pointers convert implicitly in the other.
        if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
            print_address(reinterpret_cast<const volatile void*>(value), out);
        } else {
            print_address(value, out);
        }
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
        out << "(nullopt)";
    } else if constexpr (::testrun::detail::IsOptional<T>::value) {
        if (value.has_value()) {
            out << '(';
            matcher_print_value(*value, out);
            out << ')';
        } else {
            out << "(nullopt)";
        }
    } else if constexpr (::testrun::detail::IsVariant<T>::value) {
        // Has to be asked before std::visit, which throws std::bad_variant_access when the variant
        // holds no value.
        if (value.valueless_by_exception()) {
            out << "(valueless)";
        } else {
            // The type name comes from the held value and the index from the variant, which tells
            // apart two alternatives of the same type. A variant of int and std::string holding 5
            // prints as ('int(index = 0)' with value 5).
            std::visit(
                [&](const auto& held) {
                    out << "('" << matcher_type_name<std::remove_cvref_t<decltype(held)>>()
                        << "(index = " << value.index() << ")' with value ";
                    matcher_print_value(held, out);
                    out << ')';
                },
                value);
        }
    } else if constexpr (MatcherIsSmartPointer<T>::value) {
        // The null test guards the dereference below. A pointer that is set prints its address and
        // then the object it manages, through the same printer as other values.
        if (value == nullptr) {
            out << "(nullptr)";
        } else {
            out << "(ptr = ";
            print_address(value.get(), out);
            out << ", value = ";
            matcher_print_value(*value, out);
            out << ')';
        }
    } else if constexpr (::testrun::detail::IsPair<T>::value || ::testrun::detail::IsTuple<T>::value) {
        matcher_print_tuple(value, out, std::make_index_sequence<std::tuple_size_v<T>>());
    } else if constexpr (MatcherContainer<T>) {
        matcher_print_elements(value, out);
    } else if constexpr (::testrun::detail::Streamable<T>) {
        out << value;
    } else {
        // The last resort for a type with no other printed form: its raw memory. That covers
        // sizeof(T) bytes with padding included, so two equal objects can print differently.
        // std::addressof is used because T may overload the & operator.
        print_bytes(reinterpret_cast<const unsigned char*>(std::addressof(value)), sizeof(T), out);
    }
}

template <class T>
std::string printed(const T& value) {
    std::ostringstream out;
    matcher_print_value(value, out);
    return out.str();
}

// A MATCHER_P's parameter in its description: as printed, but a C string
// without its address.
template <class T>
std::string printed_parameter(const T& value) {
    // Only character pointers need this branch, because printed() would show their address too.
    // Null is handled first, as no text view can be made from a null pointer.
    if constexpr (::testrun::detail::CharPointer<T>) {
        std::ostringstream out;
        if (value == nullptr) {
            out << "NULL";
        } else {
            print_text(value, false, out);
        }
        return out.str();
    } else {
        return printed(value);
    }
}

// " (of type int)" after a value, when GoogleMock shows its type's name.
template <class T>
void print_type_of(std::ostream& out) {
    // Printing nothing is a normal outcome: readable_type_name decides from the finished name, so
    // the name is built even when it is then left out.
    const std::string name = matcher_type_name<T>();
    if (readable_type_name(name)) {
        out << " (of type " << name << ')';
    }
}

// ---------------------------------------------------------------------------
// The matcher protocol.

// The base of the layer's matchers: GoogleMock's mark of a matcher class, and
// the layer's own.
struct MatcherTag {
    using is_gtest_matcher = void;
    using testrun_matcher = void;
};

// True for a class with the nested name testrun_matcher, which deriving from MatcherTag provides.
// Such a class also satisfies GtestMatcher, because MatcherTag carries both names, so code that
// tells the two protocols apart has to test this concept first.
template <class M>
concept OwnMatcher = requires {
    typename M::testrun_matcher;
};

// A matcher class of the user's in GoogleMock's form: MatchAndExplain(value,
// std::ostream*), DescribeTo(std::ostream*) and maybe DescribeNegationTo.
template <class M>
concept GtestMatcher = requires {
    typename M::is_gtest_matcher;
};

// The one place where a match call is sent to either protocol. A matcher of the layer gets the
// listener itself; a matcher of the user's gets only its stream, which is null when the listener
// is quiet, so its MatchAndExplain must be ready for a null stream.
template <class M, class T>
bool matches(const M& matcher, const T& value, MatchResultListener& listener) {
    if constexpr (OwnMatcher<M>) {
        return matcher.testrun_match(value, listener);
    } else {
        return static_cast<bool>(matcher.MatchAndExplain(value, listener.stream()));
    }
}

// The counterpart of matches for descriptions. A user's matcher without DescribeNegationTo still
// gets a negated text, made by wrapping its positive one: "is even" becomes "not (is even)".
template <class M>
void describe(const M& matcher, std::ostream& out, bool negation) {
    if constexpr (OwnMatcher<M>) {
        matcher.testrun_describe(out, negation);
    } else if (!negation) {
        matcher.DescribeTo(&out);
    } else if constexpr (requires { matcher.DescribeNegationTo(&out); }) {
        matcher.DescribeNegationTo(&out);
    } else {
        out << "not (";
        matcher.DescribeTo(&out);
        out << ')';
    }
}

template <class M>
std::string description(const M& matcher, bool negation) {
    std::ostringstream out;
    describe(matcher, out, negation);
    return out.str();
}

// The match and its explanation, for a matcher that shows an inner one's.
struct Explained {
    // The answer of the matcher. It holds whether or not an explanation was asked for.
    bool matched;
    // Empty when the matcher had nothing to say or when the outer listener was quiet, so an empty
    // text says nothing about the result.
    std::string why;
};

// Collects the inner explanation in a buffer of its own instead of passing the listener on, so
// that the caller can put its own words before it or drop it. The listener given here is only
// asked whether it is interested; nothing is written to it.
template <class M, class T>
Explained explained(const M& matcher, const T& value, const MatchResultListener& listener) {
    // When nobody reads the explanation, the inner matcher gets a quiet listener and no string
    // stream is built. The first, plain attempt of a check takes this path at each level of
    // nesting.
    if (!listener.IsInterested()) {
        MatchResultListener quiet(nullptr);
        return {matches(matcher, value, quiet), {}};
    }
    StringMatchResultListener inner;
    const bool matched = matches(matcher, value, inner);
    return {matched, inner.str()};
}

// ", <why>" when there is a why.
inline void print_if_not_empty(const std::string& why, MatchResultListener& listener) {
    if (!why.empty()) {
        listener << ", " << why;
    }
}

// The value, its type when GoogleMock shows it, and why the matcher matches
// it or not: the "Actual:" line, also a field's or a pointee's.
template <class T, class M>
bool match_print_and_explain(const T& value, const M& matcher, MatchResultListener& listener) {
    if (!listener.IsInterested()) {
        return matches(matcher, value, listener);
    }
    // The match runs before the value is printed although its explanation is shown after it.
    // Buffering the text in result makes this possible; giving the listener straight to the
    // matcher would put the explanation in front of the value.
    const Explained result = explained(matcher, value, listener);
    matcher_print_value(value, *listener.stream());
    print_type_of<T>(*listener.stream());
    print_if_not_empty(result.why, listener);
    return result.matched;
}

// What stands where a matcher is expected: a matcher as it is, a C string as
// StrEq of it (GoogleMock makes it a std::string's matcher), any other value
// as Eq of it.
template <class V>
auto as_matcher(const V& value);

// The return type of as_matcher is deduced, so this alias can only be resolved once the definition
// further down has been seen. The use above that definition is inside a template and is resolved
// at instantiation; non-template code placed there could not use it.
template <class V>
using MatcherFor = decltype(as_matcher(std::declval<const V&>()));

// ---------------------------------------------------------------------------
// Comparisons.

enum class Relation { equal, not_equal, less, less_equal, greater, greater_equal };

// Puts six relations on three helpers: not_equal negates equality, and the two "greater" relations
// swap the operands. The matched value is the left side, so Gt(3) applied to 5 calls
// holds<greater>(5, 3), which asks less_values(3, 5) and gives true.
template <Relation R, class Left, class Right>
bool holds(const Left& left, const Right& right) {
    if constexpr (R == Relation::equal) {
        return ::testrun::detail::equal_values(left, right);
    } else if constexpr (R == Relation::not_equal) {
        return !::testrun::detail::equal_values(left, right);
    } else if constexpr (R == Relation::less) {
        return ::testrun::detail::less_values(left, right);
    } else if constexpr (R == Relation::less_equal) {
        return ::testrun::detail::less_equal_values(left, right);
    } else if constexpr (R == Relation::greater) {
        return ::testrun::detail::less_values(right, left);
    } else {
        return ::testrun::detail::less_equal_values(right, left);
    }
}

// "is equal to ", "isn't < ", ...
std::string_view relation_words(Relation relation, bool negation);
// "are an equal pair", "aren't a pair where the first < the second", ...
std::string_view pair_relation_words(Relation relation, bool negation);

template <class V, Relation R>
struct ComparisonMatcher : MatcherTag {
    // Kept as the type it was given in. If V is a pointer, only the pointer is stored, and what it
    // points to has to outlive the matcher.
    V expected;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener&) const {
        return holds<R>(value, expected);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << relation_words(R, negation);
        matcher_print_value(expected, out);
    }
};

// Eq(), Lt(), ... without a value: a matcher of a pair of values (a tuple of
// two), for Pointwise.
template <Relation R>
struct PairRelationMatcher : MatcherTag {
    // Needs no particular pair type, as only std::get is used. Pointwise and UnorderedPointwise
    // pass a tuple of two references with the container's element first and the expected value
    // second.
    template <class T>
    bool testrun_match(const T& pair, MatchResultListener&) const {
        return holds<R>(std::get<0>(pair), std::get<1>(pair));
    }
    void testrun_describe(std::ostream& out, bool negation) const { out << pair_relation_words(R, negation); }
};

struct AnythingMatcher : MatcherTag {
    template <class T>
    bool testrun_match(const T&, MatchResultListener&) const {
        return true;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (negation ? "never matches" : "is anything");
    }
};

struct NullMatcher : MatcherTag {
    // True for IsNull and false for NotNull; one struct serves both.
    bool null;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener&) const {
        // Comparing the two flags covers both forms: for NotNull on a non-null pointer, (false) ==
        // false gives true. The value only has to be comparable with nullptr, so smart pointers
        // work too.
        return (value == nullptr) == null;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        // The flags differ exactly when the text should say "is NULL": IsNull in its plain form
        // (true, false) or NotNull negated (false, true). The truth matcher below picks its words
        // in the same way.
        out << (null != negation ? "is NULL" : "isn't NULL");
    }
};

struct TruthMatcher : MatcherTag {
    bool truth;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener&) const {
        // An explicit cast, so types whose conversion to bool is explicit, such as std::optional
        // and the smart pointers, are accepted too.
        return static_cast<bool>(value) == truth;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (truth != negation ? "is true" : "is false");
    }
};

// ---------------------------------------------------------------------------
// Texts.

enum class TextRelation { equal, equal_ignoring_case, substring, prefix, suffix, contains_regex, matches_regex };

bool text_holds(TextRelation relation, std::string_view text, std::string_view operand);
void describe_text(TextRelation relation, std::string_view operand, bool holds, std::ostream& out);

struct TextMatcher : MatcherTag {
    TextRelation relation;
    // An owned copy, so the matcher does not depend on the life of the text it was made from.
    std::string operand;
    // StrNe and StrCaseNe match where the relation does not hold.
    bool holds = true;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener&) const {
        static_assert(::testrun::detail::Textual<T>,
                      "the text matchers take texts (anything convertible to std::string_view); wide strings are "
                      "not offered by testrun::gtest");
        const std::optional<std::string_view> text = ::testrun::detail::text_view(value);
        // A null C string has no text: only the matchers of inequality take it.
        if (!text) {
            return !holds;
        }
        // Comparing with holds turns one relation into two matchers. StrNe("a") on "b": the
        // equality does not hold, false == false, so it matches; on "a", true == false, so it does
        // not.
        return text_holds(relation, *text, operand) == holds;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        // A matcher of inequality that is negated reads as the positive relation: for StrNe
        // negated, holds is false and negation true, so describe_text is told that the relation
        // holds.
        describe_text(relation, operand, holds != negation, out);
    }
};

// Copies the operand into a string. A null C string has no text view and becomes an empty operand,
// so StrEq made from a null pointer matches an empty text; a null value still does not match it,
// because testrun_match answers for null values before it compares.
template <class T>
std::string text_operand(const T& text) {
    static_assert(::testrun::detail::Textual<T>, "the text matchers take a text");
    return std::string(::testrun::detail::text_view(text).value_or(std::string_view()));
}

// ---------------------------------------------------------------------------
// Floating point.

template <class F>
struct FloatingMatcher : MatcherTag {
    static_assert(std::is_same_v<F, float> || std::is_same_v<F, double>,
                  "FloatEq and DoubleEq compare float or double");
    F expected;
    // Whether NaN matches NaN. Without it a NaN on either side is a mismatch.
    bool nan_sensitive;
    // Chooses the rule of comparison: empty means within four units in the last place, a value
    // means an absolute difference of at most that much.
    std::optional<F> max_error;

    // NaN is the one value for which both value >= value and value < value are false; for a
    // number, infinity included, the first is true.
    static bool is_nan(F value) { return !(value >= value) && !(value < value); }

    template <class T>
    bool testrun_match(const T& raw, MatchResultListener& listener) const {
        // The value is first converted to F, so FloatEq applied to a double compares the double
        // after rounding it to float.
        const F actual = static_cast<F>(raw);
        // NaN is settled before the arithmetic, since a difference with a NaN in it is NaN and
        // fails each ordered comparison that follows.
        if (is_nan(actual) || is_nan(expected)) {
            return nan_sensitive && is_nan(actual) && is_nan(expected);
        }
        if (!max_error) {
            return ::testrun::detail::within_four_ulps(actual, expected);
        }
        // Catches equal values before the subtraction. Two infinities of the same sign are equal,
        // but their difference is NaN, which would fail the test below.
        if (actual <= expected && expected <= actual) {
            return true;
        }
        const F difference = actual - expected;
        // The bound is inclusive: with expected 1.0 and max_error 0.5, a value of 1.5 has a
        // difference of 0.5 and still matches.
        if ((difference < 0 ? -difference : difference) <= *max_error) {
            return true;
        }
        listener << "which is " << difference << " from " << expected;
        return false;
    }

    // The precision is digits10 + 2, which is 17 for double and 8 for float. With the default six
    // digits, an expected value could look the same as a failing actual value close to it.
    void testrun_describe(std::ostream& out, bool negation) const {
        // Enough digits to tell the expected value from its neighbours.
        const std::streamsize precision = out.precision(std::numeric_limits<F>::digits10 + 2);
        if (is_nan(expected)) {
            // Without nan_sensitive an expected NaN can match nothing, so the text says "never
            // matches" and its negation "is anything". The error bound is left out here because it
            // plays no part when NaN is expected.
            out << (nan_sensitive ? (negation ? "isn't NaN" : "is NaN") : (negation ? "is anything" : "never matches"));
        } else {
            out << (negation ? "isn't approximately " : "is approximately ") << expected;
            if (max_error) {
                out << (negation ? " (absolute error > " : " (absolute error <= ") << *max_error << ')';
            }
        }
        // The stream belongs to the caller, who goes on writing to it, so its former precision is
        // put back.
        out.precision(precision);
    }
};

// ---------------------------------------------------------------------------
// Containers.

template <class T>
std::size_t count_of(const T& container) {
    // Takes the size the range offers, or walks from begin to end where it has none. Containers
    // without size() therefore work as well, at a cost linear in their length; the matchers that
    // call this and then loop read such a container twice.
    return static_cast<std::size_t>(std::ranges::distance(container));
}

// Called first in the container matchers, so that a wrong argument gives this readable message at
// compile time. A single-pass range is refused because the matchers count it and then read it
// again.
template <class T>
void require_container() {
    static_assert(MatcherContainer<T>, "this matcher takes a container (a range that can be read twice)");
}

// The matchers of ElementsAre and its kin, by index: a tuple of different
// matchers or a vector of one kind.
template <class... M>
struct MatcherTuple {
    std::tuple<M...> matchers;

    static constexpr std::size_t size() { return sizeof...(M); }

    // A tuple cannot be indexed at run time, so this walks over its matchers and calls f only
    // where the counter equals index. With three matchers and index 1, the counter takes the
    // values 0, 1, 2 and the second matcher is used. The call is compiled for each matcher type,
    // so f has to be generic, and an index past the end calls nothing.
    template <class F>
    void visit(std::size_t index, F&& f) const {
        std::apply(
            [&](const M&... each) {
                std::size_t at = 0;
                ((at++ == index ? (f(each), 0) : 0), ...);
            },
            matchers);
    }
};

// Offers the same size() and visit() as MatcherTuple, so that the matchers built on a list need
// not know which one they have. The index is not checked here: callers keep it below size().
template <class M>
struct MatcherVector {
    std::vector<M> matchers;

    std::size_t size() const { return matchers.size(); }

    template <class F>
    void visit(std::size_t index, F&& f) const {
        f(matchers[index]);
    }
};

template <class List>
std::vector<std::string> descriptions(const List& list, bool negation) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
        list.visit(index, [&](const auto& matcher) { texts.push_back(description(matcher, negation)); });
    }
    return texts;
}

// visit returns nothing, so the result is carried out through the captured variable. For an index
// below size() the callback runs exactly once; the initial "not matched" stands only when no
// matcher was visited.
template <class List, class T>
Explained explained_at(const List& list, std::size_t index, const T& value, const MatchResultListener& listener) {
    Explained result{false, {}};
    list.visit(index, [&](const auto& matcher) { result = explained(matcher, value, listener); });
    return result;
}

void describe_elements(const std::vector<std::string>& descriptions, bool negation, std::ostream& out);
// "1 element", "3 elements".
std::string elements(std::size_t count);

template <class List>
struct ElementsMatcher : MatcherTag {
    List list;

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        const std::size_t count = count_of(container);
        // Settles the length before the elements are read. The loop below uses index into list
        // without a test, which holds only because both have the same count from here on.
        if (count != list.size()) {
            // An empty container fails without a word of explanation; its printed form already
            // shows that it is empty.
            if (count != 0) {
                listener << "which has " << elements(count);
            }
            return false;
        }
        std::size_t index = 0;
        // Explanations of matching elements are held back until the loop is over. If a later
        // element fails, only that failure is reported and these are dropped.
        std::vector<std::pair<std::size_t, std::string>> whys;
        for (const auto& element : container) {
            const Explained result = explained_at(list, index, element_value<T>(element), listener);
            if (!result.matched) {
                listener << "whose element #" << index << " doesn't match";
                print_if_not_empty(result.why, listener);
                return false;
            }
            if (!result.why.empty()) {
                whys.emplace_back(index, result.why);
            }
            ++index;
        }
        const char* separator = "";
        // Joins the kept explanations, with element numbers counted from 0: "whose element #0
        // matches, X,\nand whose element #2 matches, Y". With a quiet listener the list is empty
        // and the loop does nothing.
        for (const auto& [at, why] : whys) {
            listener << separator << "whose element #" << at << " matches, " << why;
            separator = ",\nand ";
        }
        return true;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        describe_elements(descriptions(list, negation), negation, out);
    }
};

// Which elements must find a matcher and which matchers an element.
enum class Pairing { exact, subset, superset };

void describe_unordered(Pairing pairing, const std::vector<std::string>& descriptions,
                        const std::vector<std::string>& negations, bool negation, std::ostream& out);
// Whether the matrix (element by matcher: 1 where the element matches) pairs
// the elements with the matchers as pairing asks, explained in listener when
// it is interested; element_texts are then the elements as printed.
bool pair_up(const std::vector<char>& matrix, std::size_t element_count, std::size_t matcher_count, Pairing pairing,
             const std::vector<std::string>& element_texts, const std::vector<std::string>& matcher_descriptions,
             MatchResultListener& listener);

template <class List, Pairing P>
struct UnorderedMatcher : MatcherTag {
    List list;

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        const std::size_t count = count_of(container);
        // Only the exact pairing needs equal counts, and it can fail here before anything is
        // matched. A subset or superset may differ in length and leaves the decision to pair_up.
        if (P == Pairing::exact && count != list.size()) {
            if (count != 0) {
                listener << "which has " << elements(count);
            }
            return false;
        }
        // One row per element and one column per matcher, in a flat vector. With three matchers,
        // element 1 and matcher 2 meet at 1 * 3 + 2 = 5. The whole table is filled with no early
        // exit, because an element may match several matchers and the choice of partners needs to
        // see them all.
        std::vector<char> matrix(count * list.size(), 0);
        std::vector<std::string> element_texts;
        std::size_t row = 0;
        // The table needs only yes or no, so the matchers run without explaining, even when the
        // outer listener is interested.
        MatchResultListener quiet(nullptr);
        for (const auto& element : container) {
            for (std::size_t column = 0; column < list.size(); ++column) {
                list.visit(column, [&](const auto& matcher) {
                    matrix[row * list.size() + column] = matches(matcher, element_value<T>(element), quiet) ? 1 : 0;
                });
            }
            // Printing the elements is left out when nobody reads the explanation; element_texts
            // then stays empty, as do the descriptions passed to pair_up.
            if (listener.IsInterested()) {
                element_texts.push_back(printed(element_value<T>(element)));
            }
            ++row;
        }
        return pair_up(matrix, count, list.size(), P, element_texts,
                       listener.IsInterested() ? descriptions(list, false) : std::vector<std::string>(), listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        // Both the positive and the negated texts are built and handed over, and
        // describe_unordered chooses which to show.
        describe_unordered(P, descriptions(list, false), descriptions(list, true), negation, out);
    }
};

// Contains (Some) and Each: the first element that matches, or the first
// that does not, decides.
template <class M, bool Some>
struct QuantifiedMatcher : MatcherTag {
    M inner;

    // Contains(m).Times(n): as many elements as n says match.
    template <class Count>
    requires Some auto Times(const Count& count) const;

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        std::size_t index = 0;
        for (const auto& element : container) {
            const Explained result = explained(inner, element_value<T>(element), listener);
            // One comparison serves both kinds. Contains (Some is true) stops at the first match
            // and returns true; Each (Some is false) stops at the first mismatch and returns
            // false.
            if (result.matched == Some) {
                listener << "whose element #" << index << (Some ? " matches" : " doesn't match");
                print_if_not_empty(result.why, listener);
                return Some;
            }
            ++index;
        }
        // Reached when no element decided, or when there was none: Contains fails on an empty
        // container and Each succeeds on it.
        return !Some;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        // Negating the two kinds differs. Containing no such element keeps the inner text
        // positive, whereas "not each" means that some element fails, so there the inner matcher
        // is described negated.
        if constexpr (Some) {
            out << (negation ? "doesn't contain any element that " : "contains at least one element that ");
            describe(inner, out, false);
        } else {
            out << (negation ? "contains some element that " : "only contains elements that ");
            describe(inner, out, negation);
        }
    }
};

struct EmptyMatcher : MatcherTag {
    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        const std::size_t count = count_of(container);
        if (count == 0) {
            return true;
        }
        listener << "whose size is " << count;
        return false;
    }
    void testrun_describe(std::ostream& out, bool negation) const { out << (negation ? "isn't empty" : "is empty"); }
};

// SizeIs and BeginEndDistanceIs (which counts by iterating).
template <class M, bool Distance>
struct SizeMatcher : MatcherTag {
    M inner;

    // Ends in a space because the count or the inner description follows directly.
    static constexpr const char* kWhat = Distance ? "distance between begin() and end() " : "size ";

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        const std::size_t count = count_of(container);
        // The inner matcher sees a std::size_t, so SizeIs(3) compares an int with an unsigned
        // count, and SizeIs(Gt(2)) works the same way. Distance changes only the wording; the
        // number comes from count_of in both forms.
        const Explained result = explained(inner, count, listener);
        listener << "whose " << kWhat << count << (result.matched ? " matches" : " doesn't match");
        print_if_not_empty(result.why, listener);
        return result.matched;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << kWhat;
        describe(inner, out, negation);
    }
};

// Contains(m).Times(n): how many elements match.
template <class M, class Count>
struct CountedMatcher : MatcherTag {
    M inner;
    Count count;

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        // Keeps the positions and not just a total, because the explanation names the matching
        // elements.
        std::vector<std::size_t> matching;
        std::size_t index = 0;
        MatchResultListener quiet(nullptr);
        for (const auto& element : container) {
            if (matches(inner, element_value<T>(element), quiet)) {
                matching.push_back(index);
            }
            ++index;
        }
        // The count matcher is applied to the number of matches, while the elements themselves
        // were tested with a quiet listener. The explanation in result is thus about the quantity
        // and not about an element.
        const Explained result = explained(count, matching.size(), listener);
        if (listener.IsInterested()) {
            std::ostream& out = *listener.stream();
            if (matching.empty()) {
                out << "has no element that matches";
            } else if (matching.size() == 1) {
                out << "whose element #" << matching[0] << " matches";
            } else {
                out << "whose elements (";
                for (std::size_t at = 0; at < matching.size(); ++at) {
                    out << (at == 0 ? "" : ", ") << matching[at];
                }
                out << ") match";
            }
            // For {1, 5, 5} and Contains(5).Times(1) the text is "whose elements (1, 2) match but
            // whose match quantity of 2 does not match". With no matching element the word is
            // "and" even on a failure, since the first half already says that nothing matched.
            out << (result.matched || matching.empty() ? " and" : " but") << " whose match quantity of "
                << matching.size() << (result.matched ? " matches" : " does not match");
        }
        print_if_not_empty(result.why, listener);
        return result.matched;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << "quantity of elements that match ";
        describe(inner, out, false);
        out << ' ';
        describe(count, out, negation);
    }
};

// ContainerEq: the same elements in the same order; a failure names the
// elements of each side that the other lacks.
template <class Element>
struct ContainerEqMatcher : MatcherTag {
    // A copy of the expected elements in their order, so the container they came from need not
    // outlive the matcher. It also means that the expected side is described in the printed form
    // of a vector.
    std::vector<Element> expected;

    // A linear search by equality. It is used in both directions, for an actual element among the
    // expected ones and the reverse, so it needs neither an order nor a hash of the elements.
    template <class Range, class Value>
    static bool has(const Range& range, const Value& value) {
        for (const auto& element : range) {
            if (::testrun::detail::equal_values(element_value<Range>(element), value)) {
                return true;
            }
        }
        return false;
    }

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        // The count comes first. When it differs, the loop ends before its first comparison, which
        // keeps expected[index++] within bounds.
        bool same = count_of(container) == expected.size();
        std::size_t index = 0;
        for (const auto& element : container) {
            if (!same) {
                break;
            }
            same = ::testrun::detail::equal_values(element_value<T>(element), expected[index++]);
        }
        if (same || !listener.IsInterested()) {
            return same;
        }
        std::ostream& out = *listener.stream();
        // The separator starts as the introduction and becomes ", " after the first element
        // printed, so the introduction appears only if there is something to list.
        const char* separator = "which has these unexpected elements: ";
        for (const auto& element : container) {
            if (!has(expected, element_value<T>(element))) {
                out << separator;
                matcher_print_value(element_value<T>(element), out);
                separator = ", ";
            }
        }
        // A leading comma shows that at least one unexpected element was printed, which decides
        // whether the second list continues the sentence or starts it. If the sides differ only in
        // order or in how often an element occurs, as {1, 2} and {2, 1} do, neither list prints
        // and the mismatch has no explanation.
        const bool named_unexpected = separator[0] == ',';
        separator = named_unexpected ? ",\nand doesn't have these expected elements: "
                                     : "which doesn't have these expected elements: ";
        for (const Element& element : expected) {
            if (!has(container, element)) {
                out << separator;
                matcher_print_value(element, out);
                separator = ", ";
            }
        }
        return false;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (negation ? "does not equal " : "equals ");
        matcher_print_value(expected, out);
    }
};

// WhenSorted and WhenSortedBy: the inner matcher sees the elements sorted.
template <class Less, class M>
struct SortedMatcher : MatcherTag {
    // Has to be a strict ordering: for equal elements it must return false, or the sort below
    // would swap them. It is called on a const matcher, so a class with operator() needs a const
    // one.
    Less less;
    M inner;

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        // The elements are copied, so their type must be copyable, and the container under test is
        // left as it was. The inner matcher sees a std::vector, whatever the original container
        // was.
        std::vector<std::remove_cvref_t<std::ranges::range_value_t<const T&>>> sorted;
        for (const auto& element : container) {
            sorted.push_back(element_value<T>(element));
        }
        // Insertion sort keeps <algorithm> out of the header; the containers
        // of a test are small.
        for (std::size_t at = 1; at < sorted.size(); ++at) {
            // Moves the new element back while it is less than its neighbour; back > 0 is tested
            // first so that sorted[back - 1] exists. {3, 1, 2} becomes {1, 3, 2} and then {1, 2,
            // 3}. As equal elements are not swapped, they keep their original order.
            for (std::size_t back = at; back > 0 && less(sorted[back], sorted[back - 1]); --back) {
                std::swap(sorted[back], sorted[back - 1]);
            }
        }
        const Explained result = explained(inner, sorted, listener);
        if (listener.IsInterested()) {
            *listener.stream() << "which is ";
            matcher_print_value(sorted, *listener.stream());
            *listener.stream() << " when sorted";
        }
        print_if_not_empty(result.why, listener);
        return result.matched;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << "(when sorted) ";
        describe(inner, out, negation);
    }
};

struct Ascending {
    template <class Left, class Right>
    bool operator()(const Left& left, const Right& right) const {
        return ::testrun::detail::less_values(left, right);
    }
};

// Defined outside the class because it names CountedMatcher, which comes later than
// QuantifiedMatcher. The constraint makes Times available on Contains but not on Each.
template <class M, bool Some>
template <class Count>
requires Some auto QuantifiedMatcher<M, Some>::Times(const Count& count) const {
    // The Contains matcher is left as it is: its inner matcher is copied into a new one. The count
    // goes through as_matcher, so Times(2) means exactly two and Times(Ge(2)) at least two.
    return CountedMatcher<M, MatcherFor<Count>>{{}, inner, as_matcher(count)};
}

void describe_pointwise(std::size_t count, const std::string& expected, const std::string& relation, bool negation,
                        std::ostream& out);

template <class M, class Element>
struct PointwiseMatcher : MatcherTag {
    M relation;
    std::vector<Element> expected;

    template <class T>
    bool testrun_match(const T& container, MatchResultListener& listener) const {
        require_container<T>();
        const std::size_t count = count_of(container);
        // Equal counts are required before the loop, which then reads expected[index] without a
        // bounds test.
        if (count != expected.size()) {
            listener << "which contains " << count << " values";
            return false;
        }
        std::size_t index = 0;
        for (const auto& element : container) {
            // Binding to a const reference keeps alive the temporary that element_value returns
            // for proxy ranges, so the pair below can refer to it until the end of this iteration.
            const auto& value = element_value<T>(element);
            const std::tuple<const std::remove_cvref_t<decltype(value)>&, const Element&> pair(value, expected[index]);
            // The element under test is the first of the pair and the expected one the second.
            // Pointwise(Lt(), {2, 3}) on {1, 5} accepts (1, 2), rejects (5, 3) and reports "where
            // the value pair (5, 3) at index #1 don't match".
            const Explained result = explained(relation, pair, listener);
            if (!result.matched) {
                listener << "where the value pair ";
                // The value printer needs a real stream, which a quiet listener does not have; the
                // plain texts around it are simply dropped by operator<<.
                if (listener.IsInterested()) {
                    matcher_print_value(pair, *listener.stream());
                }
                listener << " at index #" << index << " don't match";
                print_if_not_empty(result.why, listener);
                return false;
            }
            ++index;
        }
        return true;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        describe_pointwise(expected.size(), printed(expected), description(relation, negation), negation, out);
    }
};

// UnorderedPointwise's matcher of one element: the pair it makes with one
// expected value matches the relation.
template <class M, class Element>
struct BoundPairMatcher : MatcherTag {
    M relation;
    Element expected;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        // The pair holds references and exists only for this call, so the relation must not keep
        // it.
        return matches(relation, std::tuple<const T&, const Element&>(value, expected), listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << "and ";
        matcher_print_value(expected, out);
        out << ' ';
        describe(relation, out, negation);
    }
};

// ---------------------------------------------------------------------------
// Parts of a value: pairs, fields, properties, pointees, optionals,
// variants.

template <class First, class Second>
struct PairMatcher : MatcherTag {
    First first;
    Second second;

    template <class T>
    bool testrun_match(const T& pair, MatchResultListener& listener) const {
        // The fields are tested in order. When the first fails, the second matcher is not run and
        // the explanation names the first field alone.
        const Explained first_result = explained(first, pair.first, listener);
        if (!first_result.matched) {
            listener << "whose first field does not match";
            print_if_not_empty(first_result.why, listener);
            return false;
        }
        const Explained second_result = explained(second, pair.second, listener);
        if (!second_result.matched) {
            listener << "whose second field does not match";
            print_if_not_empty(second_result.why, listener);
            return false;
        }
        // On success the explanations of the fields are added if they have any, for example "whose
        // both fields match, where the first field is a value X, and the second field is a value
        // Y". If only the second has one, it takes the "where" itself.
        listener << "whose both fields match";
        if (!first_result.why.empty()) {
            listener << ", where the first field is a value " << first_result.why;
        }
        if (!second_result.why.empty()) {
            listener << (first_result.why.empty() ? ", where " : ", and ") << "the second field is a value "
                     << second_result.why;
        }
        return true;
    }
    // Negation turns "and" into "or" along with both inner texts, since a pair fails as soon as
    // one of its fields does.
    void testrun_describe(std::ostream& out, bool negation) const {
        out << "has a first field that ";
        describe(first, out, negation);
        out << (negation ? ", or has a second field that " : ", and has a second field that ");
        describe(second, out, negation);
    }
};

template <class M>
struct KeyMatcher : MatcherTag {
    M inner;

    template <class T>
    bool testrun_match(const T& pair, MatchResultListener& listener) const {
        const Explained result = explained(inner, pair.first, listener);
        // The explanation of the inner matcher is the only text given; when it has none, a
        // mismatch of the key stays without explanation.
        if (!result.why.empty()) {
            listener << "whose first field is a value " << result.why;
        }
        return result.matched;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (negation ? "doesn't have a key that " : "has a key that ");
        describe(inner, out, false);
    }
};

// Field and Property: a part of an object, or of the object a pointer
// points to, named by the matcher ("whose field `x`") or not ("whose given
// field").
template <class Part, class M, bool IsProperty>
struct PartMatcher : MatcherTag {
    // A pointer to a data member for Field or to a member function for Property. It is applied
    // with .* to the object under test.
    Part part;
    M inner;
    // Set by the overloads that take a name; without it the texts say "given field" or "given
    // property".
    std::optional<std::string> name;

    void print_whose(std::ostream& out) const {
        const char* kind = IsProperty ? "property" : "field";
        if (name) {
            out << "whose " << kind << " `" << *name << "` ";
        } else {
            out << "whose given " << kind << " ";
        }
    }

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        // A pointer is followed and the object handled by the same function again, so the texts
        // join up as "which points to an object whose field `x` is 5". A null pointer does not
        // match and explains nothing.
        if constexpr (std::is_pointer_v<T>) {
            if (value == nullptr) {
                return false;
            }
            listener << "which points to an object ";
            return testrun_match(*value, listener);
        } else {
            if (listener.IsInterested()) {
                print_whose(*listener.stream());
                *listener.stream() << "is ";
            }
            // Chosen at compile time, since only one of the two forms compiles for a given member
            // pointer. The object is const here, so a getter used with Property has to be callable
            // on a const object.
            if constexpr (IsProperty) {
                return match_print_and_explain((value.*part)(), inner, listener);
            } else {
                return match_print_and_explain(value.*part, inner, listener);
            }
        }
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << "is an object ";
        print_whose(out);
        describe(inner, out, negation);
    }
};

template <class M>
struct PointeeMatcher : MatcherTag {
    M inner;

    template <class T>
    bool testrun_match(const T& pointer, MatchResultListener& listener) const {
        // Null is a mismatch whatever the inner matcher accepts; even Pointee(_) fails on it.
        // Smart pointers work as well, as only the comparison with nullptr and the dereference are
        // used.
        if (pointer == nullptr) {
            return false;
        }
        listener << "which points to ";
        return match_print_and_explain(*pointer, inner, listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (negation ? "does not point to a value that " : "points to a value that ");
        // The negation is already in the words before it, so the inner matcher is described in its
        // positive form; negating it too would cancel the meaning.
        describe(inner, out, false);
    }
};

// "whose value 3 matches" / "doesn't match", and why.
template <class M, class T>
bool match_held_value(const M& matcher, const T& value, MatchResultListener& listener) {
    const Explained result = explained(matcher, value, listener);
    if (listener.IsInterested()) {
        *listener.stream() << "whose value ";
        matcher_print_value(value, *listener.stream());
        *listener.stream() << (result.matched ? " matches" : " doesn't match");
    }
    print_if_not_empty(result.why, listener);
    return result.matched;
}

template <class M>
struct OptionalMatcher : MatcherTag {
    M inner;

    template <class T>
    bool testrun_match(const T& optional, MatchResultListener& listener) const {
        // An empty optional is a mismatch without asking the inner matcher, which keeps the
        // dereference below to engaged ones.
        if (!optional) {
            listener << "which is not engaged";
            return false;
        }
        return match_held_value(inner, *optional, listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << "value ";
        describe(inner, out, negation);
    }
};

template <class Alternative, class M>
struct VariantMatcher : MatcherTag {
    M inner;

    template <class T>
    bool testrun_match(const T& variant, MatchResultListener& listener) const {
        // Tested before std::get, which would throw for a variant holding another type. Both calls
        // require Alternative to occur exactly once among the types of the variant.
        if (!std::holds_alternative<Alternative>(variant)) {
            listener << "whose value is not of type '" << matcher_type_name<Alternative>() << "'";
            return false;
        }
        return match_held_value(inner, std::get<Alternative>(variant), listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << "is a variant<> with value of type " << (negation ? "other than '" : "'")
            << matcher_type_name<Alternative>() << (negation ? "' or the value " : "' and the value ");
        describe(inner, out, negation);
    }
};

// ResultOf: what a callable makes of the value.
template <class Callable, class M>
struct ResultMatcher : MatcherTag {
    Callable callable;
    M inner;
    std::optional<std::string> name;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        if (name) {
            listener << "whose " << *name << " is ";
        } else {
            listener << "which is mapped by the given callable to ";
        }
        // The callable runs once for each match, and so a second time when a failed check is
        // explained. It is called through a const matcher, and its result lives until the inner
        // match and the printing are over.
        return match_print_and_explain(callable(value), inner, listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        if (name) {
            out << "whose " << *name << ' ';
        } else {
            out << "is mapped by the given callable to a value that ";
        }
        describe(inner, out, negation);
    }
};

// The fields of a tuple, a pair or an aggregate, as a tuple of references:
// as many as the matcher has.
#define TESTRUN_GMOCK_DETAIL_FIELDS(count, ...) \
    if constexpr (Count == count) {             \
        const auto& [__VA_ARGS__] = value;      \
        return std::tie(__VA_ARGS__);           \
    } else
// Returns references into value, so the tuple is valid only as long as value is. The structured
// binding needs Count to be exactly the number of fields; a different number does not compile.
template <std::size_t Count, class T>
auto fields_of(const T& value) {
    // Each of these macros opens an "if constexpr" and ends in an "else" that the next line
    // completes; the last one takes the block in braces. The branches not chosen are discarded, so
    // a binding with the wrong number of names is not instantiated.
    TESTRUN_GMOCK_DETAIL_FIELDS(1, a)
    TESTRUN_GMOCK_DETAIL_FIELDS(2, a, b)
    TESTRUN_GMOCK_DETAIL_FIELDS(3, a, b, c)
    TESTRUN_GMOCK_DETAIL_FIELDS(4, a, b, c, d)
    TESTRUN_GMOCK_DETAIL_FIELDS(5, a, b, c, d, e)
    TESTRUN_GMOCK_DETAIL_FIELDS(6, a, b, c, d, e, f)
    TESTRUN_GMOCK_DETAIL_FIELDS(7, a, b, c, d, e, f, g)
    TESTRUN_GMOCK_DETAIL_FIELDS(8, a, b, c, d, e, f, g, h) {
        // Reached for counts that no branch above covers. More than eight fields stop the build
        // with this message, while zero passes and yields an empty tuple.
        static_assert(Count <= 8, "FieldsAre takes at most 8 fields in testrun::gtest");
        return std::tuple<>();
    }
}
#undef TESTRUN_GMOCK_DETAIL_FIELDS

template <class... M>
struct FieldsMatcher : MatcherTag {
    std::tuple<M...> matchers;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        const auto fields = fields_of<sizeof...(M)>(value);
        return match_fields(fields, listener, std::index_sequence_for<M...>());
    }
    template <class Fields, std::size_t... Index>
    bool match_fields(const Fields& fields, MatchResultListener& listener, std::index_sequence<Index...>) const {
        bool matched = true;
        std::string whys;
        (
            [&] {
                // A fold cannot be left early, so after the first failure the remaining steps
                // return at once and their matchers do not run.
                if (!matched) {
                    return;
                }
                const Explained result = explained(std::get<Index>(matchers), std::get<Index>(fields), listener);
                if (!result.matched) {
                    matched = false;
                    listener << "whose field #" << Index << " does not match";
                    print_if_not_empty(result.why, listener);
                } else if (!result.why.empty()) {
                    // Kept until the end because it is shown only when the whole value matches.
                    // The first entry starts with ", where field #0 is a value ..." and later ones
                    // with ", and field #...".
                    whys += (whys.empty() ? ", where field #" : ", and field #") + std::to_string(Index) +
                            " is a value " + result.why;
                }
            }(),
            ...);
        if (matched) {
            listener << "whose all elements match" << whys;
        }
        return matched;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        std::size_t index = 0;
        std::apply(
            [&](const M&... each) {
                ((out << (index == 0 ? ""
                          : negation ? ", or "
                                     : ", and ")
                      << "has field #" << index << " that ",
                  describe(each, out, negation), ++index),
                 ...);
            },
            matchers);
    }
};

// Ref: the value is that variable itself.
template <class T>
struct RefMatcher : MatcherTag {
    const T* variable;

    template <class U>
    bool testrun_match(const U& value, MatchResultListener& listener) const {
        // Compares addresses and not values, so it depends on the value coming here by reference
        // through matches and explained. A copy on the way would have another address and could
        // not match.
        const void* address = std::addressof(value);
        listener << "which is located @" << address;
        return address == static_cast<const void*>(variable);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (negation ? "does not reference the variable @" : "references the variable @")
            << static_cast<const void*>(variable) << ' ';
        matcher_print_value(*variable, out);
    }
};

// Address: the value's address matches.
template <class M>
struct AddressMatcher : MatcherTag {
    M inner;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        listener << "which has address ";
        // The inner matcher gets a pointer to the value, so pointer matchers such as Pointee can
        // be nested here.
        return match_print_and_explain(std::addressof(value), inner, listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (negation ? "does not have address that " : "has address that ");
        describe(inner, out, false);
    }
};

struct NanMatcher : MatcherTag {
    template <class T>
    bool testrun_match(const T& value, MatchResultListener&) const {
        static_assert(std::is_floating_point_v<T>, "IsNan takes a floating-point value");
        return !(value >= value) && !(value < value);
    }
    void testrun_describe(std::ostream& out, bool negation) const { out << (negation ? "isn't NaN" : "is NaN"); }
};

// ---------------------------------------------------------------------------
// Logic.

template <class M>
struct NotMatcher : MatcherTag {
    // The explanation of the inner matcher is passed on as it is, while only the result is
    // inverted.
    M inner;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        return !matches(inner, value, listener);
    }
    // Flips the flag instead of adding words, so Not(Not(m)) reads just like m.
    void testrun_describe(std::ostream& out, bool negation) const { describe(inner, out, !negation); }
};

// AllOf (all) and AnyOf: AllOf explains the first matcher that fails or
// every explanation when all match, AnyOf the first that matches or every
// explanation when none does.
template <bool All, class List>
struct JunctionMatcher : MatcherTag {
    List list;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        std::string whys;
        for (std::size_t index = 0; index < list.size(); ++index) {
            Explained result = explained_at(list, index, value, listener);
            // AllOf stops at the first mismatch and AnyOf at the first match, and each returns the
            // opposite of All at that point. AllOf(Gt(1), Lt(5)) on 7 passes the first matcher,
            // fails the second and returns false with the explanation of the second alone.
            if (result.matched != All) {
                listener << result.why;
                return !All;
            }
            if (!result.why.empty()) {
                whys += whys.empty() ? "" : ", and ";
                whys += result.why;
            }
        }
        listener << whys;
        // The result when no matcher decided. It also fixes the empty lists: AllOf() matches each
        // value and AnyOf() matches none.
        return All;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        // Negation swaps the joining word as well as the inner texts: "(a) and (b)" becomes "(not
        // a) or (not b)", and the reverse for AnyOf.
        const char* joint = (All != negation) ? ") and (" : ") or (";
        out << '(';
        for (std::size_t index = 0; index < list.size(); ++index) {
            out << (index == 0 ? "" : joint);
            list.visit(index, [&](const auto& matcher) { describe(matcher, out, negation); });
        }
        out << ')';
    }
};

// Conditional(condition, m1, m2): m1 where the condition holds, m2 where not.
template <class First, class Second>
struct ConditionalMatcher : MatcherTag {
    // Fixed when the matcher is made; it does not depend on the value under test. Both matchers
    // are kept because their types may differ.
    bool condition;
    First first;
    Second second;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        return condition ? matches(first, value, listener) : matches(second, value, listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        condition ? describe(first, out, negation) : describe(second, out, negation);
    }
};

template <class Predicate>
struct TrulyMatcher : MatcherTag {
    Predicate predicate;

    template <class T>
    bool testrun_match(const T& value, MatchResultListener& listener) const {
        // The predicate gets the value as const and is called on a const matcher. It runs again
        // when a failure is explained, so it should not depend on how often it is called.
        if (static_cast<bool>(predicate(value))) {
            return true;
        }
        listener << "didn't satisfy the given predicate";
        return false;
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        out << (negation ? "doesn't satisfy the given predicate" : "satisfies the given predicate");
    }
};

// The matcher test covers both protocols, since matchers of the layer carry the GoogleMock mark
// too. Character pointers and arrays come next, so that "abc" is compared as text and not by
// address; the text is copied into the matcher.
template <class V>
auto as_matcher(const V& value) {
    if constexpr (GtestMatcher<V>) {
        return value;
    } else if constexpr (::testrun::detail::CharPointer<V> || ::testrun::detail::CharArray<V>) {
        // The leading {} here, and in the other brace lists that build matchers, initializes the
        // MatcherTag base. These structs have no constructors, so the remaining values follow in
        // the order in which the members are declared.
        return TextMatcher{{}, TextRelation::equal, text_operand(value), true};
    } else {
        return ComparisonMatcher<V, Relation::equal>{{}, value};
    }
}

// What a pair of iterators stands for (std::ranges::subrange, which Clang 14
// cannot build with GCC 12's library).
template <class Iterator>
struct IteratorRange {
    // Holds only the two iterators and not the elements, so the source has to live until
    // matcher_vector has copied them, which happens within the factory call.
    Iterator first;
    Iterator last;
    IteratorRange(Iterator a_first, Iterator a_last) : first(a_first), last(a_last) {}
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
};

// The value type of what ElementsAreArray and its kin take.
template <class Range>
using ElementOf = std::remove_cvref_t<std::ranges::range_value_t<const Range&>>;

// Each element becomes a matcher of its own, in order, and plain values are copied into it, so the
// range may be gone afterwards. As the result is a vector, the elements share one matcher type.
template <class Range>
MatcherVector<MatcherFor<ElementOf<Range>>> matcher_vector(const Range& range) {
    MatcherVector<MatcherFor<ElementOf<Range>>> list;
    for (const auto& element : range) {
        list.matchers.push_back(as_matcher(element));
    }
    return list;
}

// ---------------------------------------------------------------------------
// EXPECT_THAT's predicate-formatter.

template <class M>
class ThatFormatter {
public:
    explicit ThatFormatter(M matcher) : matcher_(std::move(matcher)) {}

    template <class T>
    AssertionResult operator()(const char* value_text, const T& value) const {
        MatchResultListener quiet(nullptr);
        // The usual case: a success is found without building any text. Only on a failure is the
        // value matched again, this time with a listener that records the explanation.
        if (matches(matcher_, value, quiet)) [[likely]] {
            return AssertionSuccess();
        }
        std::ostringstream out;
        out << "Value of: " << value_text << "\nExpected: ";
        describe(matcher_, out, false);
        StringMatchResultListener listener;
        // A matcher that depends on changing state can pass on the second run. The check still
        // fails, as the first run decided it, and the note explains why the text may describe a
        // match.
        if (match_print_and_explain(value, matcher_, listener)) {
            out << "\n  The matcher failed on the initial attempt; but passed when rerun to generate the "
                   "explanation.";
        }
        // The printed value and explanation were gathered in a listener of their own, which allows
        // the note about a passing rerun to stand before the "Actual:" line.
        out << "\n  Actual: " << listener.str();
        return AssertionFailure() << out.str();
    }

private:
    M matcher_;
};

template <class M>
ThatFormatter<MatcherFor<M>> that_formatter(const M& matcher) {
    return ThatFormatter<MatcherFor<M>>(as_matcher(matcher));
}

// MATCHER's description: the one written, or the matcher's name in words
// ("IsDivisibleBy" as "is divisible by") with its parameters, "not (...)"
// when negated.
void describe_custom(std::ostream& out, bool negation, const std::string& written, const char* name,
                     std::initializer_list<const char*> parameter_names,
                     std::initializer_list<std::string> parameter_values);

}  // namespace internal

// ---------------------------------------------------------------------------
// testing::Matcher<T>: a matcher of one type, whatever it is made of.

template <class T>
class MatcherInterface {
public:
    // Matcher<T> deletes implementations through a pointer to this base, so the destructor has to
    // be virtual for the derived part to be destroyed.
    virtual ~MatcherInterface() = default;
    virtual bool MatchAndExplain(T value, MatchResultListener* listener) const = 0;
    virtual void DescribeTo(std::ostream* out) const = 0;
    // A default for implementations that do not write their own negation; it wraps the positive
    // text.
    virtual void DescribeNegationTo(std::ostream* out) const {
        *out << "not (";
        DescribeTo(out);
        *out << ')';
    }
};

// Deriving from MatcherTag makes this class a matcher like the others, so it can be nested in
// them. Copies share one const implementation through the shared_ptr, which makes copying cheap
// whatever the matcher contains.
template <class T>
class Matcher : public internal::MatcherTag {
public:
    using Argument = const std::remove_cvref_t<T>&;

    // A matcher that matches nothing until assigned.
    Matcher() : Matcher(internal::NotMatcher<internal::AnythingMatcher>{}) {}
    // Takes over ownership: the object has to come from new and must be given to one Matcher only,
    // since each Matcher made from the raw pointer would delete it. Copying an existing Matcher is
    // the way to share it.
    explicit Matcher(const MatcherInterface<T>* implementation) : implementation_(implementation) {}
    // Eq(value), or StrEq(value) for a std::string's matcher.
    Matcher(std::remove_cvref_t<T> value) : Matcher(internal::as_matcher(value)) {}
    // Lets a string literal convert straight to a matcher of strings. Without it the literal would
    // need two user-defined conversions, first to the string and then to the matcher, and C++
    // applies only one implicitly.
    Matcher(const char* text) requires std::is_same_v<std::remove_cvref_t<T>, std::string> ||
        std::is_same_v<std::remove_cvref_t<T>, std::string_view> : Matcher(internal::as_matcher(text)) {}

    // Any matcher of either protocol is wrapped in a Holder. Matcher itself is excluded, so that
    // copying one uses the copy constructor and does not wrap it in another layer.
    template <class M>
    requires internal::GtestMatcher<M> &&(!std::is_base_of_v<Matcher, M>)Matcher(M matcher)
        : implementation_(std::make_shared<const Holder<M>>(std::move(matcher))) {}

    bool Matches(Argument value) const {
        MatchResultListener quiet(nullptr);
        return implementation_->MatchAndExplain(value, &quiet);
    }
    // The listener has to be a real object, because Holder dereferences it. To ask without an
    // explanation, pass a listener with a null stream, as Matches does.
    bool MatchAndExplain(Argument value, MatchResultListener* listener) const {
        return implementation_->MatchAndExplain(value, listener);
    }
    void DescribeTo(std::ostream* out) const { implementation_->DescribeTo(out); }
    void DescribeNegationTo(std::ostream* out) const { implementation_->DescribeNegationTo(out); }

    // The value is converted to T where the types differ, and the matcher then sees the converted
    // value.
    template <class U>
    bool testrun_match(const U& value, MatchResultListener& listener) const {
        return implementation_->MatchAndExplain(value, &listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        negation ? implementation_->DescribeNegationTo(&out) : implementation_->DescribeTo(&out);
    }

private:
    template <class M>
    struct Holder final : MatcherInterface<T> {
        explicit Holder(M a_matcher) : matcher(std::move(a_matcher)) {}
        // Here the value arrives as a T: for a plain type that is a copy, for a const reference it
        // is the caller's own object. The distinction matters to matchers that compare addresses.
        bool MatchAndExplain(T value, MatchResultListener* listener) const override {
            // The cast to a const reference lets the inner matcher deduce the plain type, even if
            // T is a reference or not const.
            return internal::matches(matcher, static_cast<Argument>(value), *listener);
        }
        void DescribeTo(std::ostream* out) const override { internal::describe(matcher, *out, false); }
        void DescribeNegationTo(std::ostream* out) const override { internal::describe(matcher, *out, true); }
        M matcher;
    };

    std::shared_ptr<const MatcherInterface<T>> implementation_;
};

template <class T>
Matcher<T> MakeMatcher(const MatcherInterface<T>* implementation) {
    return Matcher<T>(implementation);
}

// A plain value goes through as_matcher first, so MatcherCast<long>(5) gives a matcher that
// compares a long with 5. Whether the inner matcher can take a T at all shows up at compile time,
// when its Holder is instantiated.
template <class T, class M>
Matcher<T> MatcherCast(const M& matcher) {
    return Matcher<T>(internal::as_matcher(matcher));
}
template <class T, class M>
Matcher<T> SafeMatcherCast(const M& matcher) {
    return MatcherCast<T>(matcher);
}

// A matcher of any type from a class with MatchAndExplain(const T&,
// MatchResultListener*) for every T it takes, DescribeTo and
// DescribeNegationTo.
template <class Implementation>
class PolymorphicMatcher : public internal::MatcherTag {
public:
    explicit PolymorphicMatcher(const Implementation& implementation) : implementation_(implementation) {}
    Implementation& mutable_impl() { return implementation_; }
    const Implementation& impl() const { return implementation_; }

    template <class U>
    bool testrun_match(const U& value, MatchResultListener& listener) const {
        // The value is passed on with its own type and no conversion, so the implementation can
        // offer a template or a set of overloads. It gets a pointer that is not null but may lead
        // to a listener without a stream.
        return implementation_.MatchAndExplain(value, &listener);
    }
    void testrun_describe(std::ostream& out, bool negation) const {
        negation ? implementation_.DescribeNegationTo(&out) : implementation_.DescribeTo(&out);
    }

private:
    Implementation implementation_;
};

template <class Implementation>
PolymorphicMatcher<Implementation> MakePolymorphicMatcher(const Implementation& implementation) {
    return PolymorphicMatcher<Implementation>(implementation);
}

// Whether value matches, and the matcher's explanation in listener.
template <class T, class M>
bool ExplainMatchResult(const M& matcher, const T& value, MatchResultListener* listener) {
    // Meant for use inside another matcher's body: the caller's listener goes straight on to the
    // inner matcher. It is dereferenced, so it must not be null.
    return internal::matches(internal::as_matcher(matcher), value, *listener);
}
template <class T, class M>
bool Value(const T& value, const M& matcher) {
    MatchResultListener quiet(nullptr);
    return internal::matches(internal::as_matcher(matcher), value, quiet);
}
template <class M>
auto Matches(const M& matcher) {
    // The predicate owns its copy of the matcher and takes a value of any type the matcher
    // accepts, so it can be stored or passed to an algorithm.
    return [matcher = internal::as_matcher(matcher)](const auto& value) {
        MatchResultListener quiet(nullptr);
        return internal::matches(matcher, value, quiet);
    };
}
// T may be named by the caller but does not affect the text, because the matchers here describe
// themselves without knowing the type of the value.
template <class T = void, class M>
std::string DescribeMatcher(const M& matcher, bool negation = false) {
    return internal::description(internal::as_matcher(matcher), negation);
}

// ---------------------------------------------------------------------------
// The matchers.

inline constexpr internal::AnythingMatcher _{};
template <class T>
internal::AnythingMatcher A() {
    return {};
}
template <class T>
internal::AnythingMatcher An() {
    return {};
}

// Eq(value), ... and Eq(), ... of a pair (for Pointwise).
#define TESTRUN_GMOCK_DETAIL_COMPARISON(name, relation)                          \
    template <class V>                                                           \
    internal::ComparisonMatcher<V, internal::Relation::relation> name(V value) { \
        return {{}, std::move(value)};                                           \
    }                                                                            \
    inline internal::PairRelationMatcher<internal::Relation::relation> name() { return {}; }
// The operand is taken by value, so an array decays: Eq("abc") stores a const char* in a
// ComparisonMatcher, whereas a plain "abc" in the place of a matcher becomes a TextMatcher with
// its own copy of the text.
TESTRUN_GMOCK_DETAIL_COMPARISON(Eq, equal)
TESTRUN_GMOCK_DETAIL_COMPARISON(Ne, not_equal)
TESTRUN_GMOCK_DETAIL_COMPARISON(Lt, less)
TESTRUN_GMOCK_DETAIL_COMPARISON(Le, less_equal)
TESTRUN_GMOCK_DETAIL_COMPARISON(Gt, greater)
TESTRUN_GMOCK_DETAIL_COMPARISON(Ge, greater_equal)
#undef TESTRUN_GMOCK_DETAIL_COMPARISON

inline internal::NullMatcher IsNull() { return {{}, true}; }
inline internal::NullMatcher NotNull() { return {{}, false}; }
inline internal::TruthMatcher IsTrue() { return {{}, true}; }
inline internal::TruthMatcher IsFalse() { return {{}, false}; }

// The third argument is the truth value the relation must have. StrEq and StrNe share the relation
// equal and differ only in this flag, as do the two that ignore case.
#define TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(name, relation, holds)                               \
    template <class T>                                                                         \
    internal::TextMatcher name(const T& operand) {                                             \
        return {{}, internal::TextRelation::relation, internal::text_operand(operand), holds}; \
    }
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(StrEq, equal, true)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(StrNe, equal, false)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(StrCaseEq, equal_ignoring_case, true)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(StrCaseNe, equal_ignoring_case, false)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(HasSubstr, substring, true)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(StartsWith, prefix, true)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(EndsWith, suffix, true)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(ContainsRegex, contains_regex, true)
TESTRUN_GMOCK_DETAIL_TEXT_MATCHER(MatchesRegex, matches_regex, true)
#undef TESTRUN_GMOCK_DETAIL_TEXT_MATCHER

inline internal::FloatingMatcher<double> DoubleEq(double expected) { return {{}, expected, false, std::nullopt}; }
inline internal::FloatingMatcher<float> FloatEq(float expected) { return {{}, expected, false, std::nullopt}; }
inline internal::FloatingMatcher<double> NanSensitiveDoubleEq(double expected) {
    return {{}, expected, true, std::nullopt};
}
inline internal::FloatingMatcher<float> NanSensitiveFloatEq(float expected) {
    return {{}, expected, true, std::nullopt};
}
// The bound is inclusive, and its sign is not checked: with a negative max_error only equal values
// match.
inline internal::FloatingMatcher<double> DoubleNear(double expected, double max_error) {
    return {{}, expected, false, max_error};
}
inline internal::FloatingMatcher<float> FloatNear(float expected, float max_error) {
    return {{}, expected, false, max_error};
}
inline internal::FloatingMatcher<double> NanSensitiveDoubleNear(double expected, double max_error) {
    return {{}, expected, true, max_error};
}
inline internal::FloatingMatcher<float> NanSensitiveFloatNear(float expected, float max_error) {
    return {{}, expected, true, max_error};
}

template <class... M>
internal::ElementsMatcher<internal::MatcherTuple<internal::MatcherFor<M>...>> ElementsAre(const M&... matchers) {
    // The arguments may be a mix of matchers and plain values, and each keeps its own type in the
    // tuple. With no argument the list is empty, and the matcher accepts only an empty container.
    return {{}, {{internal::as_matcher(matchers)...}}};
}
template <class Range>
internal::ElementsMatcher<internal::MatcherVector<internal::MatcherFor<internal::ElementOf<Range>>>> ElementsAreArray(
    const Range& range) {
    return {{}, internal::matcher_vector(range)};
}
// A list in braces has no type from which Range could be deduced, so it needs this overload. The
// elements must share one type.
template <class T>
internal::ElementsMatcher<internal::MatcherVector<internal::MatcherFor<T>>> ElementsAreArray(
    std::initializer_list<T> values) {
    return {{}, internal::matcher_vector(values)};
}
template <class Iterator>
auto ElementsAreArray(Iterator first, Iterator last) {
    return ElementsAreArray(internal::IteratorRange(first, last));
}
// Chosen for a pointer and a count, as the overload above needs two arguments of the same type. At
// least count elements have to be readable from first; they are copied before the call returns.
template <class T>
auto ElementsAreArray(const T* first, std::size_t count) {
    return ElementsAreArray(internal::IteratorRange(first, first + count));
}

template <class... M>
internal::UnorderedMatcher<internal::MatcherTuple<internal::MatcherFor<M>...>, internal::Pairing::exact>
UnorderedElementsAre(const M&... matchers) {
    return {{}, {{internal::as_matcher(matchers)...}}};
}

// UnorderedElementsAreArray, IsSubsetOf and IsSupersetOf: of a container,
// an initializer list or a pair of iterators.
#define TESTRUN_GMOCK_DETAIL_UNORDERED_ARRAY(name, pairing)                                                        \
    template <class Range>                                                                                         \
    internal::UnorderedMatcher<internal::MatcherVector<internal::MatcherFor<internal::ElementOf<Range>>>, pairing> \
    name(const Range& range) {                                                                                     \
        return {{}, internal::matcher_vector(range)};                                                              \
    }                                                                                                              \
    template <class T>                                                                                             \
    internal::UnorderedMatcher<internal::MatcherVector<internal::MatcherFor<T>>, pairing> name(                    \
        std::initializer_list<T> values) {                                                                         \
        return {{}, internal::matcher_vector(values)};                                                             \
    }                                                                                                              \
    template <class Iterator>                                                                                      \
    auto name(Iterator first, Iterator last) {                                                                     \
        return name(internal::IteratorRange(first, last));                                                         \
    }
// The three matchers share one body and differ in the pairing alone. Of these, only the exact one
// compares the counts up front, so the other two accept containers that are shorter or longer than
// the list.
TESTRUN_GMOCK_DETAIL_UNORDERED_ARRAY(UnorderedElementsAreArray, internal::Pairing::exact)
TESTRUN_GMOCK_DETAIL_UNORDERED_ARRAY(IsSubsetOf, internal::Pairing::subset)
TESTRUN_GMOCK_DETAIL_UNORDERED_ARRAY(IsSupersetOf, internal::Pairing::superset)
#undef TESTRUN_GMOCK_DETAIL_UNORDERED_ARRAY

template <class M>
internal::QuantifiedMatcher<internal::MatcherFor<M>, true> Contains(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
template <class M>
internal::QuantifiedMatcher<internal::MatcherFor<M>, false> Each(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
inline constexpr internal::EmptyMatcher IsEmpty() { return {}; }
template <class M>
internal::SizeMatcher<internal::MatcherFor<M>, false> SizeIs(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
template <class M>
internal::SizeMatcher<internal::MatcherFor<M>, true> BeginEndDistanceIs(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
// The expected elements are copied, so the argument may be a temporary.
template <class Range>
internal::ContainerEqMatcher<internal::ElementOf<Range>> ContainerEq(const Range& expected) {
    return {{}, {std::ranges::begin(expected), std::ranges::end(expected)}};
}
template <class M>
internal::SortedMatcher<internal::Ascending, internal::MatcherFor<M>> WhenSorted(const M& matcher) {
    return {{}, {}, internal::as_matcher(matcher)};
}
// The ordering is stored in the matcher along with the inner one. WhenSortedBy with a "greater
// than" ordering lets the inner matcher see the elements from the largest to the smallest.
template <class Less, class M>
internal::SortedMatcher<Less, internal::MatcherFor<M>> WhenSortedBy(const Less& less, const M& matcher) {
    return {{}, less, internal::as_matcher(matcher)};
}

template <class M, class Range>
internal::PointwiseMatcher<internal::MatcherFor<M>, internal::ElementOf<Range>> Pointwise(const M& relation,
                                                                                          const Range& expected) {
    return {{}, internal::as_matcher(relation), {std::ranges::begin(expected), std::ranges::end(expected)}};
}
template <class M, class T>
internal::PointwiseMatcher<internal::MatcherFor<M>, T> Pointwise(const M& relation, std::initializer_list<T> expected) {
    return {{}, internal::as_matcher(relation), std::vector<T>(expected)};
}

// Turns each expected value into a matcher of one element that pairs it with the relation, and
// then leaves the rest to the exact unordered matching. UnorderedPointwise(Eq(), {2, 1}) accepts
// {1, 2}, because the element 1 finds the second matcher and the element 2 the first.
template <class M, class Range>
auto UnorderedPointwise(const M& relation, const Range& expected) {
    using Bound = internal::BoundPairMatcher<internal::MatcherFor<M>, internal::ElementOf<Range>>;
    internal::UnorderedMatcher<internal::MatcherVector<Bound>, internal::Pairing::exact> matcher;
    for (const auto& element : expected) {
        matcher.list.matchers.push_back(Bound{{}, internal::as_matcher(relation), element});
    }
    return matcher;
}
template <class M, class T>
auto UnorderedPointwise(const M& relation, std::initializer_list<T> expected) {
    // The list is copied into a vector so that the overload above can deduce its range type.
    return UnorderedPointwise(relation, std::vector<T>(expected));
}

template <class First, class Second>
internal::PairMatcher<internal::MatcherFor<First>, internal::MatcherFor<Second>> Pair(const First& first,
                                                                                      const Second& second) {
    return {{}, internal::as_matcher(first), internal::as_matcher(second)};
}
template <class M>
internal::KeyMatcher<internal::MatcherFor<M>> Key(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}

template <class Class, class FieldType, class M>
internal::PartMatcher<FieldType Class::*, internal::MatcherFor<M>, false> Field(FieldType Class::*field,
                                                                                const M& matcher) {
    return {{}, field, internal::as_matcher(matcher), std::nullopt};
}
template <class Class, class FieldType, class M>
internal::PartMatcher<FieldType Class::*, internal::MatcherFor<M>, false> Field(const std::string& name,
                                                                                FieldType Class::*field,
                                                                                const M& matcher) {
    return {{}, field, internal::as_matcher(matcher), name};
}
// Taking the whole member pointer type as Getter avoids an overload for each combination of const
// and noexcept. The constraint keeps pointers to data members out; those belong to Field.
template <class Getter, class M>
requires std::is_member_function_pointer_v<Getter> internal::PartMatcher < Getter, internal::MatcherFor<M>,
true > Property(Getter getter, const M& matcher) { return {{}, getter, internal::as_matcher(matcher), std::nullopt}; }
template <class Getter, class M>
requires std::is_member_function_pointer_v<Getter> internal::PartMatcher < Getter, internal::MatcherFor<M>,
true > Property(const std::string& name, Getter getter, const M& matcher) {
    return {{}, getter, internal::as_matcher(matcher), name};
}

template <class M>
internal::PointeeMatcher<internal::MatcherFor<M>> Pointee(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
template <class M>
internal::OptionalMatcher<internal::MatcherFor<M>> Optional(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
template <class Alternative, class M>
internal::VariantMatcher<Alternative, internal::MatcherFor<M>> VariantWith(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}

// The callable is taken by value and moved into the matcher; a function passed by name is stored
// as a pointer.
template <class Callable, class M>
internal::ResultMatcher<Callable, internal::MatcherFor<M>> ResultOf(Callable callable, const M& matcher) {
    return {{}, std::move(callable), internal::as_matcher(matcher), std::nullopt};
}
template <class Callable, class M>
internal::ResultMatcher<Callable, internal::MatcherFor<M>> ResultOf(const std::string& name, Callable callable,
                                                                    const M& matcher) {
    return {{}, std::move(callable), internal::as_matcher(matcher), name};
}
template <class... M>
internal::FieldsMatcher<internal::MatcherFor<M>...> FieldsAre(const M&... matchers) {
    return {{}, {internal::as_matcher(matchers)...}};
}
template <class T>
internal::RefMatcher<T> Ref(const T& variable) {
    // Only the address is kept, so the variable has to live as long as the matcher. Its current
    // value is read when the matcher is described, not when it is made.
    return {{}, std::addressof(variable)};
}
template <class M>
internal::AddressMatcher<internal::MatcherFor<M>> Address(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
// The conversion to T happens once, when the matcher is made: TypedEq<int>(3.7) compares with 3.
template <class T, class V>
internal::ComparisonMatcher<T, internal::Relation::equal> TypedEq(const V& value) {
    return {{}, static_cast<T>(value)};
}
inline internal::NanMatcher IsNan() { return {}; }

template <class... M>
internal::JunctionMatcher<true, internal::MatcherTuple<internal::MatcherFor<M>...>> AllOf(const M&... matchers) {
    return {{}, {{internal::as_matcher(matchers)...}}};
}
template <class... M>
internal::JunctionMatcher<false, internal::MatcherTuple<internal::MatcherFor<M>...>> AnyOf(const M&... matchers) {
    return {{}, {{internal::as_matcher(matchers)...}}};
}
// AllOfArray and AnyOfArray: of a container or an initializer list of
// matchers (or values).
#define TESTRUN_GMOCK_DETAIL_JUNCTION_ARRAY(name, all)                                                              \
    template <class Range>                                                                                          \
    internal::JunctionMatcher<all, internal::MatcherVector<internal::MatcherFor<internal::ElementOf<Range>>>> name( \
        const Range& range) {                                                                                       \
        return {{}, internal::matcher_vector(range)};                                                               \
    }                                                                                                               \
    template <class T>                                                                                              \
    internal::JunctionMatcher<all, internal::MatcherVector<internal::MatcherFor<T>>> name(                          \
        std::initializer_list<T> values) {                                                                          \
        return {{}, internal::matcher_vector(values)};                                                              \
    }
TESTRUN_GMOCK_DETAIL_JUNCTION_ARRAY(AllOfArray, true)
TESTRUN_GMOCK_DETAIL_JUNCTION_ARRAY(AnyOfArray, false)
#undef TESTRUN_GMOCK_DETAIL_JUNCTION_ARRAY
template <class First, class Second>
internal::ConditionalMatcher<internal::MatcherFor<First>, internal::MatcherFor<Second>> Conditional(
    bool condition, const First& first, const Second& second) {
    return {{}, condition, internal::as_matcher(first), internal::as_matcher(second)};
}
template <class M>
internal::NotMatcher<internal::MatcherFor<M>> Not(const M& matcher) {
    return {{}, internal::as_matcher(matcher)};
}
template <class Predicate>
internal::TrulyMatcher<Predicate> Truly(Predicate predicate) {
    return {{}, std::move(predicate)};
}

}  // namespace testing

// ---------------------------------------------------------------------------
// EXPECT_THAT(value, matcher) and ASSERT_THAT: the layer's
// EXPECT_PRED_FORMAT1 and ASSERT_PRED_FORMAT1 with the matcher's
// predicate-formatter. Object-like, as every check, so that a failure names
// the check's first character under both compilers.

#undef EXPECT_THAT
#undef ASSERT_THAT
// The matcher is taken as variadic arguments, so one with commas outside parentheses, such as a
// template argument list, still arrives whole. The value is a single macro argument and needs
// parentheses around it if it contains such a comma.
#define TESTRUN_GMOCK_DETAIL_THAT_ARGS(value, ...) \
    TESTRUN_GTEST_DETAIL_FORMAT1_ARGS(::testing::internal::that_formatter(__VA_ARGS__), value)
// Takes no arguments itself. The expansion ends in the name of a macro that does, and the
// parentheses written after EXPECT_THAT then supply its arguments when the preprocessor scans the
// result again.
#define EXPECT_THAT TESTRUN_GTEST_DETAIL_NONFATAL.formatted TESTRUN_GMOCK_DETAIL_THAT_ARGS
#define ASSERT_THAT TESTRUN_GTEST_DETAIL_FATAL.formatted TESTRUN_GMOCK_DETAIL_THAT_ARGS

// ---------------------------------------------------------------------------
// MATCHER(name, description) { body }, and MATCHER_P..._P4 with parameters:
// a matcher name() (or name(p0, ...)) whose body sees arg, arg_type,
// result_listener and the parameters (p0 and p0_type, ...). The description
// may use negation; an empty one is made of the name and the parameters.

#define TESTRUN_GMOCK_DETAIL_STRIP(...) __VA_ARGS__

// Lists with commas are passed in parentheses so that each counts as one macro argument, and STRIP
// removes the parentheses at the place of use; MATCHER passes empty ones. The description is
// evaluated inside testrun_describe, which is why it can use negation and the parameters.
// gmock_match is only declared here: its definition is the body that the user writes after the
// macro.
#define TESTRUN_GMOCK_DETAIL_MATCHER_CLASS(class_name, name, description, names, values, members, constructor) \
    class class_name : public ::testing::internal::MatcherTag {                                                \
    public:                                                                                                    \
        TESTRUN_GMOCK_DETAIL_STRIP constructor void testrun_describe(std::ostream& testrun_out,                \
                                                                     [[maybe_unused]] bool negation) const {   \
            ::testing::internal::describe_custom(testrun_out, negation, std::string(description), #name,       \
                                                 {TESTRUN_GMOCK_DETAIL_STRIP names},                           \
                                                 {TESTRUN_GMOCK_DETAIL_STRIP values});                         \
        }                                                                                                      \
        template <class arg_type>                                                                              \
        bool testrun_match(const arg_type& arg, ::testing::MatchResultListener& testrun_listener) const {      \
            return gmock_match(arg, &testrun_listener);                                                        \
        }                                                                                                      \
        TESTRUN_GMOCK_DETAIL_STRIP members private                                                             \
            : template <class arg_type>                                                                        \
              bool                                                                                             \
              gmock_match(const arg_type& arg, ::testing::MatchResultListener* result_listener) const;         \
    }

// Both parameters are marked maybe_unused because a body may well ignore one of them, as one that
// explains nothing ignores result_listener.
#define TESTRUN_GMOCK_DETAIL_BODY_PARAMETERS \
    [[maybe_unused]] const arg_type &arg, [[maybe_unused]] ::testing::MatchResultListener *result_listener

// The expansion ends with the head of gmock_match, so the braces that follow become its body,
// which must return a bool. The macro has to stand outside functions, since a class local to a
// function cannot have member templates.
#define MATCHER(name, description)                                                        \
    TESTRUN_GMOCK_DETAIL_MATCHER_CLASS(name##Matcher, name, description, (), (), (), ()); \
    inline name##Matcher name() { return {}; }                                            \
    template <class arg_type>                                                             \
    bool name##Matcher::gmock_match(TESTRUN_GMOCK_DETAIL_BODY_PARAMETERS) const

// The definition of gmock_match needs two template heads, one for the parameter types of the class
// and one for the type of the value. The factory function between them deduces the parameter types
// from its arguments, so users need not spell them.
#define TESTRUN_GMOCK_DETAIL_MATCHER_P(class_name, name, description, types, parameters, forwards, names, values, \
                                       members, constructor, arguments)                                           \
    template <TESTRUN_GMOCK_DETAIL_STRIP types>                                                                   \
    TESTRUN_GMOCK_DETAIL_MATCHER_CLASS(class_name, name, description, names, values, members, constructor);       \
    template <TESTRUN_GMOCK_DETAIL_STRIP types>                                                                   \
    class_name<TESTRUN_GMOCK_DETAIL_STRIP arguments> name(TESTRUN_GMOCK_DETAIL_STRIP parameters) {                \
        return class_name<TESTRUN_GMOCK_DETAIL_STRIP arguments>(TESTRUN_GMOCK_DETAIL_STRIP forwards);             \
    }                                                                                                             \
    template <TESTRUN_GMOCK_DETAIL_STRIP types>                                                                   \
    template <class arg_type>                                                                                     \
    bool class_name<TESTRUN_GMOCK_DETAIL_STRIP arguments>::gmock_match(TESTRUN_GMOCK_DETAIL_BODY_PARAMETERS) const

// MATCHER_P(IsDivisibleBy, n, "") makes the class template IsDivisibleByMatcherP with a const
// member n of type n_type, and a function IsDivisibleBy(n). Parameters are taken by value, so a
// string literal is stored as a const char*. The const members allow copying a matcher but not
// assigning to it.
#define MATCHER_P(name, p0, description)                                                                              \
    TESTRUN_GMOCK_DETAIL_MATCHER_P(name##MatcherP, name, description, (class p0##_type), (p0##_type p0), (p0), (#p0), \
                                   (::testing::internal::printed_parameter(p0)), (p0##_type const p0;),               \
                                   (explicit name##MatcherP(p0##_type gmock_p0)                                       \
                                    : p0(std::move(gmock_p0)){}),                                                     \
                                   (p0##_type))
// The names and the printed values are matched up by position in the description, so both lists
// have to follow the order of the parameters. The same holds for the types, the members and the
// constructor's initializers.
#define MATCHER_P2(name, p0, p1, description)                                                                 \
    TESTRUN_GMOCK_DETAIL_MATCHER_P(                                                                           \
        name##MatcherP2, name, description, (class p0##_type, class p1##_type), (p0##_type p0, p1##_type p1), \
        (p0, p1), (#p0, #p1),                                                                                 \
        (::testing::internal::printed_parameter(p0), ::testing::internal::printed_parameter(p1)),             \
        (p0##_type const p0; p1##_type const p1;),                                                            \
        (name##MatcherP2(p0##_type gmock_p0, p1##_type gmock_p1)                                              \
         : p0(std::move(gmock_p0)), p1(std::move(gmock_p1)){}),                                               \
        (p0##_type, p1##_type))
#define MATCHER_P3(name, p0, p1, p2, description)                                                \
    TESTRUN_GMOCK_DETAIL_MATCHER_P(                                                              \
        name##MatcherP3, name, description, (class p0##_type, class p1##_type, class p2##_type), \
        (p0##_type p0, p1##_type p1, p2##_type p2), (p0, p1, p2), (#p0, #p1, #p2),               \
        (::testing::internal::printed_parameter(p0), ::testing::internal::printed_parameter(p1), \
         ::testing::internal::printed_parameter(p2)),                                            \
        (p0##_type const p0; p1##_type const p1; p2##_type const p2;),                           \
        (name##MatcherP3(p0##_type gmock_p0, p1##_type gmock_p1, p2##_type gmock_p2)             \
         : p0(std::move(gmock_p0)), p1(std::move(gmock_p1)), p2(std::move(gmock_p2)){}),         \
        (p0##_type, p1##_type, p2##_type))
// The widest form offered here. It follows the same pattern as the narrower ones, with one more
// entry at the end of each list, so a change to the shape of these lists has to be made in all
// four macros.
#define MATCHER_P4(name, p0, p1, p2, p3, description)                                                             \
    TESTRUN_GMOCK_DETAIL_MATCHER_P(                                                                               \
        name##MatcherP4, name, description, (class p0##_type, class p1##_type, class p2##_type, class p3##_type), \
        (p0##_type p0, p1##_type p1, p2##_type p2, p3##_type p3), (p0, p1, p2, p3), (#p0, #p1, #p2, #p3),         \
        (::testing::internal::printed_parameter(p0), ::testing::internal::printed_parameter(p1),                  \
         ::testing::internal::printed_parameter(p2), ::testing::internal::printed_parameter(p3)),                 \
        (p0##_type const p0; p1##_type const p1; p2##_type const p2; p3##_type const p3;),                        \
        (name##MatcherP4(p0##_type gmock_p0, p1##_type gmock_p1, p2##_type gmock_p2, p3##_type gmock_p3)          \
         : p0(std::move(gmock_p0)), p1(std::move(gmock_p1)), p2(std::move(gmock_p2)), p3(std::move(gmock_p3)){}), \
        (p0##_type, p1##_type, p2##_type, p3##_type))
