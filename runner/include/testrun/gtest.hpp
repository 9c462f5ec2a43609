#pragma once

// GoogleTest's vocabulary over the runner's own checks and cases, so that a
// suite written for GoogleTest builds unchanged against testrun::gtest (which
// makes this header reachable as <gtest/gtest.h>) and runs here: one case at
// a time in GoogleTest's order unless the suite says its cases are
// independent (TESTRUN_GTEST_CASES_ARE_INDEPENDENT), with each case's output
// captured, under this runner's command line and GoogleTest's, and this
// runner's reports.
//
//   TEST(Suite, Name)                       the case Suite::Name
//   TEST_F(Fixture, Name)                   Fixture::Name, on a fresh Fixture
//   TEST_P + INSTANTIATE_TEST_SUITE_P       Prefix/Suite::Name/0, /1, ...
//   TYPED_TEST_SUITE + TYPED_TEST           Suite/0::Name, Suite/1::Name, ...
//   ..._P forms of the typed cases          Prefix/Suite/0::Name, ...
//   ASSERT_*                                fatal: the runner's fatal checks (CHECK_*),
//                                           or without exceptions a return
//   EXPECT_*                                the runner's non-fatal checks
//
// A fixture's SetUp and TearDown run around the body through the runner's
// fixture support; the cases of a suite whose fixture has SetUpTestSuite or
// TearDownTestSuite form a serial group (see testrun::CaseGroup), inside one
// serial group for every suite whose fixture has the same suite-wide
// functions (they share static state), and global environments a group
// around every case. GoogleMock's matchers come with <gmock/gmock.h> (see
// gtest_matchers.hpp). Death tests run their statement in a child process
// (see EXPECT_DEATH). What GoogleTest offers and this layer does not (mocks,
// event listeners, ...) fails to compile with a message that says so.
//
// The runner's short names (CHECK, INFO, EXPECT) are left out of a file that
// includes this header first, so that a suite's own CHECK (glog's, say) stays
// its own; write the runner's checks by their long names there
// (TESTRUN_CHECK_CONTAINS), or include testrun/check.hpp before this header.

#if !defined(TESTRUN_NO_SHORT_MACROS)
#define TESTRUN_NO_SHORT_MACROS
#define TESTRUN_GTEST_DETAIL_LEFT_OUT_SHORT_NAMES
#endif

// What the layer needs, and what GoogleTest's <gtest/gtest.h> brings along,
// since test files use it without including it themselves (std::cout,
// std::numeric_limits, assert, std::map, std::function, std::mutex, memcpy,
// getpid, ...): every header GoogleTest 1.12's includes on Linux, so that a
// file that compiles against GoogleTest compiles here.
#include <any>
#include <array>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <iosfwd>
#include <iostream>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <ctype.h>
#include <float.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#if __has_include(<unistd.h>)
#include <pthread.h>
#include <regex.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "testrun/check.hpp"
#include "testrun/descriptor.hpp"
#include "testrun/fixture.hpp"
#include "testrun/markers.hpp"
#include "testrun/registry.hpp"
#include "testrun/source_position.hpp"
#include "testrun/text_form.hpp"

#if defined(TESTRUN_GTEST_DETAIL_LEFT_OUT_SHORT_NAMES)
#undef TESTRUN_NO_SHORT_MACROS
#undef TESTRUN_GTEST_DETAIL_LEFT_OUT_SHORT_NAMES
#endif

// What GoogleTest says of its platform, for code that asks: the same where
// it holds here.
#if defined(__cpp_exceptions)
#define GTEST_HAS_EXCEPTIONS 1
#else
#define GTEST_HAS_EXCEPTIONS 0
#endif
#if defined(__cpp_rtti) || defined(__GXX_RTTI)
#define GTEST_HAS_RTTI 1
#else
#define GTEST_HAS_RTTI 0
#endif
#if defined(__linux__)
#define GTEST_OS_LINUX 1
#endif
#if __has_include(<pthread.h>)
#define GTEST_HAS_PTHREAD 1
#endif
#define GTEST_HAS_STD_WSTRING 1
#define GTEST_HAS_TYPED_TEST 1
#define GTEST_HAS_TYPED_TEST_P 1
#define GTEST_HAS_SEH 0
#define GTEST_IS_THREADSAFE 1
#define GTEST_HAS_DEATH_TEST 1

namespace testing {

// The names GoogleTest still offers from before std::tuple.
using std::get;
using std::make_tuple;
using std::tuple;
using std::tuple_element;
using std::tuple_size;

class Test;

namespace internal {

template <class...>
inline constexpr bool always_false = false;

template <class TestClass>
class CaseOf;

template <class Unused>
struct ListenerNotOffered;
template <class Unused>
struct RunInfoNotOffered;

}  // namespace internal

// A text built with <<, as GoogleTest's assertions and SCOPED_TRACE take it:
// what the runner's streamed text shows (values without operator<< by their
// text form), and copyable.
class Message {
public:
    Message() = default;
    Message(const Message& other) { text_ << other.GetString(); }
    Message& operator=(const Message& other) {
        if (this != &other) {
            text_ = ::testrun::detail::Message();
            text_ << other.GetString();
        }
        return *this;
    }
    explicit Message(const char* text) { text_ << text; }

    template <class T>
    Message& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    Message& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        text_ << manipulator;
        return *this;
    }

    std::string GetString() const { return text_.text(); }

private:
    ::testrun::detail::Message text_;
};

inline std::ostream& operator<<(std::ostream& out, const Message& message) { return out << message.GetString(); }

// What a predicate-formatter (EXPECT_PRED_FORMAT*) or a function checked with
// EXPECT_TRUE answers: success or failure, and a text that says why.
class AssertionResult {
public:
    explicit AssertionResult(bool success) : success_(success) {}

    explicit operator bool() const { return success_; }
    AssertionResult operator!() const {
        AssertionResult negated(!success_);
        negated.message_ = message_;
        return negated;
    }
    const char* message() const { return message_.c_str(); }
    const char* failure_message() const { return message(); }

    template <class T>
    AssertionResult& operator<<(const T& value) {
        message_ += (Message() << value).GetString();
        return *this;
    }

private:
    bool success_;
    std::string message_;
};

inline AssertionResult AssertionSuccess() { return AssertionResult(true); }
inline AssertionResult AssertionFailure() { return AssertionResult(false); }
inline AssertionResult AssertionFailure(const Message& message) { return AssertionFailure() << message; }

namespace internal {

// A value as GoogleTest prints it (PrintToString, a parameter's text in the
// listing and in TestInfo::value_param()), since suites compare those texts
// and CTest names are made of them: a PrintTo(value, std::ostream*) of the
// value's own namespace first, then GoogleTest's forms for characters,
// strings, pointers, containers, tuples, optionals, variants and smart
// pointers, then operator<<, then the value's bytes.

// What the generic testing::PrintTo answers, so that a PrintTo of the
// value's own (which returns void) can be told from it.
struct GenericPrint {};

// "'a' (97, 0x61)": code is the character's bits, number the value it shows.
std::string char_form(std::uint32_t code, long long number, std::string_view prefix);
// "U+0078", for char8_t, char16_t and char32_t.
std::string unicode_char_form(std::uint32_t code);
// A string quoted with GoogleTest's escapes, after prefix (L, u or U).
std::string string_form(std::basic_string_view<std::uint32_t> codes, std::string_view prefix);
std::string string_form(std::string_view bytes);
// "N-byte object <01-00 ...>".
std::string bytes_form(const unsigned char* bytes, std::size_t count);
std::string address_text(const volatile void* address);
// A type's name as the compiler's demangler gives it, "std::" for the
// standard library's inline namespaces at its start; "<type>" without RTTI.
std::string demangled_type_name(const char* mangled);

template <class T>
std::string type_name() {
#if GTEST_HAS_RTTI
    return demangled_type_name(typeid(T).name());
#else
    return "<type>";
#endif
}

template <class T>
struct IsSmartPointer : std::false_type {};
template <class T, class Deleter>
struct IsSmartPointer<std::unique_ptr<T, Deleter>> : std::true_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};

// A container as GoogleTest tells one: it names its iterators.
// A container as GoogleTest tells one: it names its iterators. One whose
// elements are of its own type (a filesystem path) is not shown element by
// element, which would never end.
template <class T>
concept Container = requires {
    typename T::iterator;
    typename T::const_iterator;
}
&&!std::is_same_v<std::remove_cvref_t<std::ranges::range_value_t<const T&>>, T>;

// The character type of a standard string or string view, else void.
template <class T>
struct CharactersOf {
    using type = void;
};
template <class Char, class Traits, class Allocator>
struct CharactersOf<std::basic_string<Char, Traits, Allocator>> {
    using type = Char;
};
template <class Char, class Traits>
struct CharactersOf<std::basic_string_view<Char, Traits>> {
    using type = Char;
};

template <class T>
concept CharacterType = std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

template <class T>
void print_value(const T& value, std::ostream& out);

template <class Char>
std::string characters_form(std::basic_string_view<Char> text) {
    if constexpr (std::is_same_v<Char, char>) {
        return string_form(text);
    } else {
        std::basic_string<std::uint32_t> codes;
        for (const Char character : text) {
            codes += static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(character));
        }
        constexpr std::string_view prefix = std::is_same_v<Char, wchar_t>    ? "L"
                                            : std::is_same_v<Char, char16_t> ? "u"
                                            : std::is_same_v<Char, char32_t> ? "U"
                                                                             : "u8";
        return string_form(codes, prefix);
    }
}

template <class Char>
void print_character(Char value, std::ostream& out) {
    if constexpr (std::is_same_v<Char, char> || std::is_same_v<Char, unsigned char>) {
        const auto code = static_cast<unsigned char>(value);
        out << char_form(code, code, "");
    } else if constexpr (std::is_same_v<Char, signed char>) {
        out << char_form(static_cast<unsigned char>(value), value, "");
    } else if constexpr (std::is_same_v<Char, wchar_t>) {
        const auto code = static_cast<std::uint32_t>(value);
        out << char_form(code, code, "L");
    } else {
        out << unicode_char_form(static_cast<std::uint32_t>(value));
    }
}

template <class Range>
void print_elements(const Range& range, std::ostream& out) {
    constexpr std::size_t kMost = 32;
    out << '{';
    std::size_t count = 0;
    for (auto&& element : range) {
        if (count > 0) {
            out << ',';
            if (count == kMost) {
                out << " ...";
                break;
            }
        }
        out << ' ';
        // A proxy element (std::vector<bool>'s) shows as the value it stands for.
        if constexpr (std::is_reference_v<std::ranges::range_reference_t<const Range&>>) {
            print_value(static_cast<const std::remove_cvref_t<decltype(element)>&>(element), out);
        } else {
            print_value(static_cast<std::ranges::range_value_t<const Range&>>(element), out);
        }
        ++count;
    }
    out << (count > 0 ? " }" : "}");
}

template <class Element, std::size_t Size>
void print_array(const Element (&array)[Size], std::ostream& out) {
    if constexpr (CharacterType<Element> && !std::is_same_v<Element, signed char> &&
                  !std::is_same_v<Element, unsigned char>) {
        // A character array is a string, to its last NUL.
        const bool terminated = Size > 0 && array[Size - 1] == Element{};
        out << characters_form(std::basic_string_view<Element>(array, terminated ? Size - 1 : Size));
        if (!terminated) {
            out << " (no terminating NUL)";
        }
    } else {
        constexpr std::size_t kWhole = 18;
        constexpr std::size_t kEnds = 8;
        auto some = [&](std::size_t from, std::size_t count) {
            for (std::size_t index = from; index < from + count; ++index) {
                out << (index == from ? "" : ", ");
                print_value(array[index], out);
            }
        };
        if (Size == 0) {
            out << "{}";
        } else if (Size <= kWhole) {
            out << "{ ";
            some(0, Size);
            out << " }";
        } else {
            out << "{ ";
            some(0, kEnds);
            out << ", ..., ";
            some(Size - kEnds, kEnds);
            out << " }";
        }
    }
}

template <class Tuple, std::size_t... Index>
void print_tuple(const Tuple& tuple, std::ostream& out, std::index_sequence<Index...>) {
    out << '(';
    ((out << (Index == 0 ? "" : ", "), print_value(std::get<Index>(tuple), out)), ...);
    out << ')';
}

}  // namespace internal
}  // namespace testing

// Where only a PrintTo of the value's own namespace is found (argument-
// dependent lookup): the one here stops ordinary lookup.
namespace testrun_gtest_print_lookup {
void PrintTo();
template <class T>
concept OwnPrintTo = requires(const T& value, std::ostream* out) {
    { PrintTo(value, out) } -> std::same_as<void>;
};
template <class T>
void own_print_to(const T& value, std::ostream* out) {
    PrintTo(value, out);
}
}  // namespace testrun_gtest_print_lookup

namespace testing {
namespace internal {

template <class T>
void print_value(const T& value, std::ostream& out) {
    if constexpr (std::is_array_v<T>) {
        print_array(value, out);
    } else if constexpr (testrun_gtest_print_lookup::OwnPrintTo<T>) {
        testrun_gtest_print_lookup::own_print_to(value, &out);
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (CharacterType<T>) {
        print_character(value, out);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        out << "(nullptr)";
    } else if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if (value == nullptr) {
            out << "NULL";
        } else if constexpr (CharacterType<Pointee> && !std::is_same_v<Pointee, signed char> &&
                             !std::is_same_v<Pointee, unsigned char>) {
            out << characters_form(std::basic_string_view<Pointee>(value));
        } else if constexpr (std::is_function_v<Pointee>) {
            out << address_text(reinterpret_cast<const volatile void*>(value));
        } else {
            out << address_text(value);
        }
    } else if constexpr (!std::is_void_v<typename CharactersOf<T>::type>) {
        out << characters_form(std::basic_string_view<typename CharactersOf<T>::type>(value));
    } else if constexpr (Container<T>) {
        print_elements(value, out);
    } else if constexpr (::testrun::detail::IsPair<T>::value || ::testrun::detail::IsTuple<T>::value) {
        print_tuple(value, out, std::make_index_sequence<std::tuple_size_v<T>>());
    } else if constexpr (::testrun::detail::IsOptional<T>::value) {
        if (value.has_value()) {
            out << '(';
            print_value(*value, out);
            out << ')';
        } else {
            out << "(nullopt)";
        }
    } else if constexpr (::testrun::detail::IsVariant<T>::value) {
        out << '(';
        std::visit(
            [&](const auto& held) {
                out << '\'' << type_name<std::remove_cvref_t<decltype(held)>>() << "(index = " << value.index()
                    << ")' with value ";
                print_value(held, out);
            },
            value);
        out << ')';
    } else if constexpr (IsSmartPointer<T>::value) {
        if (value == nullptr) {
            out << "(nullptr)";
        } else {
            out << "(ptr = " << address_text(value.get()) << ", value = ";
            print_value(*value, out);
            out << ')';
        }
    } else if constexpr (::testrun::detail::Streamable<T>) {
        out << value;
    } else if constexpr (std::is_convertible_v<const T&, long long>) {
        out << static_cast<long long>(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out << string_form(std::string_view(value));
    } else {
        out << bytes_form(reinterpret_cast<const unsigned char*>(&value), sizeof(T));
    }
}

}  // namespace internal

// A value as GoogleTest prints it (see internal::print_value), also the
// default name of a case's parameter with PrintToStringParamName.
template <class T>
std::string PrintToString(const T& value) {
    std::ostringstream out;
    internal::print_value(value, out);
    return out.str();
}

template <class T>
internal::GenericPrint PrintTo(const T& value, std::ostream* out) {
    internal::print_value(value, *out);
    return {};
}

namespace internal {
template <class T>
void UniversalPrint(const T& value, std::ostream* out) {
    print_value(value, *out);
}
}  // namespace internal

// The base of every fixture. Each case gets a fresh object on its own
// thread: the constructor, SetUp(), the body, TearDown(), the destructor.
// The body is skipped when SetUp() fails fatally or skips; TearDown() runs
// whenever the object was built.
class Test {
public:
    virtual ~Test() = default;
    Test(const Test&) = delete;
    Test& operator=(const Test&) = delete;

    // Run once per suite, around its cases, which then run one at a time.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    static void SetUpTestCase() {}
    static void TearDownTestCase() {}

    // Whether the calling thread's case has failed so far (fatally or not),
    // or has skipped itself.
    static bool HasFailure() { return ::testrun::case_has_failed(); }
    static bool IsSkipped() { return ::testrun::case_skip_reason().has_value(); }

    static bool HasFatalFailure();
    static bool HasNonfatalFailure();

    // Accepted, as GoogleTest accepts them, and kept nowhere: the reports
    // have no place for properties. A key GoogleTest reserves for its own
    // attributes fails the case, as there.
    static void RecordProperty(const std::string& key, const std::string& value,
                               ::testrun::SourcePosition where = ::testrun::SourcePosition::current());
    template <class T, std::enable_if_t<std::is_convertible_v<T, std::int64_t>, bool> = true>
    static void RecordProperty(const std::string& key, const T& value,
                               ::testrun::SourcePosition where = ::testrun::SourcePosition::current()) {
        RecordProperty(key, std::to_string(static_cast<std::int64_t>(value)), where);
    }

protected:
    Test() = default;
    virtual void SetUp() {}
    virtual void TearDown() {}

private:
    virtual void TestBody() = 0;

    template <class TestClass>
    friend class internal::CaseOf;
};

// Set up before the first case of the program that runs and torn down after
// the last (AddGlobalTestEnvironment).
class Environment {
public:
    virtual ~Environment() = default;
    virtual void SetUp() {}
    virtual void TearDown() {}
};

// What a case is, as UnitTest::current_test_info() tells it: its suite's
// and its own name as GoogleTest names them (Prefix/Suite, Name/0), its
// parameter and its type parameter as GoogleTest prints them (none for a
// case without one), and where it is declared.
class TestInfo {
public:
    TestInfo(std::string suite, std::string name, std::optional<std::string> value_param,
             std::optional<std::string> type_param, const char* file, int line)
        : suite_(std::move(suite)),
          name_(std::move(name)),
          value_param_(std::move(value_param)),
          type_param_(std::move(type_param)),
          file_(file),
          line_(line) {}
    TestInfo(TestInfo&&) = default;
    TestInfo(const TestInfo&) = delete;
    TestInfo& operator=(const TestInfo&) = delete;

    const char* test_suite_name() const { return suite_.c_str(); }
    const char* test_case_name() const { return test_suite_name(); }
    const char* name() const { return name_.c_str(); }
    const char* value_param() const { return value_param_ ? value_param_->c_str() : nullptr; }
    const char* type_param() const { return type_param_ ? type_param_->c_str() : nullptr; }
    const char* file() const { return file_; }
    int line() const { return line_; }

    template <class Unused = void>
    const void* result() const {
        static_assert(internal::always_false<Unused>,
                      "TestInfo::result() is not offered by testrun::gtest: a case does not see the run's records; "
                      "use HasFailure()");
        return nullptr;
    }

private:
    std::string suite_;
    std::string name_;
    std::optional<std::string> value_param_;
    std::optional<std::string> type_param_;
    const char* file_;
    int line_;
};

// The program's run, as far as a case asks about it.
class UnitTest {
public:
    static UnitTest* GetInstance();

    // The case running on the calling thread (or on the thread that started
    // it, when it is the only case running), none outside a case.
    const TestInfo* current_test_info() const;
    // GoogleTest's seed of the run, between 1 and 99999: --gtest_random_seed
    // when it is given (not 0), else one drawn from the clock at the start.
    int random_seed() const;
    // The program's cases, and those of them that are disabled.
    int total_test_count() const;
    int disabled_test_count() const;
    const char* original_working_dir() const;

    template <class Unused = void>
    internal::ListenerNotOffered<Unused>& listeners() {
        static_assert(internal::always_false<Unused>,
                      "UnitTest::listeners() is not offered by testrun::gtest: the reports are this runner's; "
                      "choose one with --format");
        return *static_cast<internal::ListenerNotOffered<Unused>*>(nullptr);
    }
    template <class Unused = void>
    const internal::RunInfoNotOffered<Unused>* current_test_suite() const {
        static_assert(internal::always_false<Unused>,
                      "UnitTest::current_test_suite() is not offered by testrun::gtest: use "
                      "current_test_info()->test_suite_name()");
        return nullptr;
    }

private:
    UnitTest() = default;
};

// Takes ownership of the environment; where is the call's place, where an
// exception its SetUp() or TearDown() throws is reported.
Environment* AddGlobalTestEnvironment(Environment* environment,
                                      ::testrun::SourcePosition where = ::testrun::SourcePosition::current());

namespace internal {

// The parameter of the case running on this thread (set by its entry).
inline thread_local const void* t_parameter = nullptr;

[[noreturn]] void throw_without_parameter();

}  // namespace internal

template <class T>
class WithParamInterface {
public:
    using ParamType = T;
    virtual ~WithParamInterface() = default;

    // The case's parameter, on the case's own thread; elsewhere it throws a
    // std::logic_error, which fails the case at its name.
    static const ParamType& GetParam() {
        if (internal::t_parameter == nullptr) {
            internal::throw_without_parameter();
        }
        return *static_cast<const ParamType*>(internal::t_parameter);
    }
};

template <class T>
class TestWithParam : public Test, public WithParamInterface<T> {};

template <class ParamType>
struct TestParamInfo {
    TestParamInfo(const ParamType& a_param, std::size_t an_index) : param(a_param), index(an_index) {}
    ParamType param;
    std::size_t index;
};

// A name generator: the case's parameter as PrintToString shows it.
struct PrintToStringParamName {
    template <class ParamType>
    std::string operator()(const TestParamInfo<ParamType>& info) const {
        return PrintToString(info.param);
    }
};

template <class... T>
struct Types {};

namespace internal {

// The parameters of an instantiation, as values of the fixture's ParamType.
template <class T>
class ParamGenerator {
public:
    using value_type = T;
    explicit ParamGenerator(std::vector<T> values) : values_(std::move(values)) {}

    template <class Param>
    std::vector<Param> values_as() const {
        if constexpr (std::is_same_v<Param, T>) {
            return values_;
        } else {
            std::vector<Param> converted;
            converted.reserve(values_.size());
            for (const T& value : values_) {
                converted.push_back(static_cast<Param>(value));
            }
            return converted;
        }
    }

    typename std::vector<T>::const_iterator begin() const { return values_.begin(); }
    typename std::vector<T>::const_iterator end() const { return values_.end(); }

private:
    std::vector<T> values_;
};

// Values(a, b, c): each value converted to the fixture's ParamType.
template <class... Value>
class ValueArray {
public:
    explicit ValueArray(Value... values) : values_(std::move(values)...) {}

    template <class Param>
    std::vector<Param> values_as() const {
        return std::apply([](const Value&... value) { return std::vector<Param>{static_cast<Param>(value)...}; },
                          values_);
    }
    template <class Param>
    operator ParamGenerator<Param>() const {
        return ParamGenerator<Param>(values_as<Param>());
    }

private:
    std::tuple<Value...> values_;
};

// Combine(g1, g2, ...): every tuple of one value of each, the last varying
// fastest.
template <class... Generator>
class CartesianProduct {
public:
    explicit CartesianProduct(Generator... generators) : generators_(std::move(generators)...) {}

    template <class Param>
    std::vector<Param> values_as() const {
        static_assert(TupleOfSize<Param>::value,
                      "Combine() makes tuples: the fixture's ParamType is a std::tuple with one type per generator");
        return product<Param>(std::index_sequence_for<Generator...>());
    }
    template <class Param>
    operator ParamGenerator<Param>() const {
        return ParamGenerator<Param>(values_as<Param>());
    }

private:
    template <class Param>
    struct TupleOfSize : std::false_type {};
    template <class... Part>
    struct TupleOfSize<std::tuple<Part...>> : std::bool_constant<sizeof...(Part) == sizeof...(Generator)> {};

    template <class Param, std::size_t... Index>
    std::vector<Param> product(std::index_sequence<Index...>) const {
        const auto parts =
            std::make_tuple(std::get<Index>(generators_).template values_as<std::tuple_element_t<Index, Param>>()...);
        const std::array<std::size_t, sizeof...(Index)> sizes{std::get<Index>(parts).size()...};
        std::size_t count = 1;
        for (const std::size_t size : sizes) {
            count *= size;
        }
        std::vector<Param> tuples;
        tuples.reserve(count);
        for (std::size_t ordinal = 0; ordinal < count; ++ordinal) {
            std::array<std::size_t, sizeof...(Index)> at{};
            std::size_t rest = ordinal;
            for (std::size_t slot = sizes.size(); slot-- > 0;) {
                at[slot] = rest % sizes[slot];
                rest /= sizes[slot];
            }
            tuples.push_back(Param(std::get<Index>(parts)[at[Index]]...));
        }
        return tuples;
    }

    std::tuple<Generator...> generators_;
};

}  // namespace internal

template <class... Value>
internal::ValueArray<Value...> Values(Value... values) {
    return internal::ValueArray<Value...>(std::move(values)...);
}

template <class Iterator>
internal::ParamGenerator<typename std::iterator_traits<Iterator>::value_type> ValuesIn(Iterator begin, Iterator end) {
    using Value = typename std::iterator_traits<Iterator>::value_type;
    return internal::ParamGenerator<Value>(std::vector<Value>(begin, end));
}
template <class T, std::size_t N>
internal::ParamGenerator<T> ValuesIn(const T (&values)[N]) {
    return ValuesIn(values, values + N);
}
template <class Container>
internal::ParamGenerator<typename Container::value_type> ValuesIn(const Container& container) {
    return ValuesIn(container.begin(), container.end());
}

// start, start + step, ... while below end.
template <class T, class Step>
internal::ParamGenerator<T> Range(T start, T end, Step step) {
    std::vector<T> values;
    for (T value = start; value < end; value = static_cast<T>(value + step)) {
        values.push_back(value);
    }
    return internal::ParamGenerator<T>(std::move(values));
}
template <class T>
internal::ParamGenerator<T> Range(T start, T end) {
    return Range(start, end, 1);
}

inline internal::ParamGenerator<bool> Bool() { return internal::ParamGenerator<bool>({false, true}); }

template <class... Generator>
internal::CartesianProduct<Generator...> Combine(const Generator&... generators) {
    return internal::CartesianProduct<Generator...>(generators...);
}

// A note on every failure inside its scope: "info: <file>:<line>: <message>".
class ScopedTrace {
public:
    template <class T>
    ScopedTrace(const char* file, int line, const T& message)
        : note_(std::string(file) + ":" + std::to_string(line) + ": " + (Message() << message).GetString()) {}

private:
    ::testrun::ScopedNote note_;
};

template <class T1, class T2>
constexpr bool StaticAssertTypeEq() noexcept {
    static_assert(std::is_same_v<T1, T2>, "StaticAssertTypeEq: the types differ");
    return true;
}

// The directory for a case's temporary files, as GoogleTest chooses it:
// TEST_TMPDIR, else TMPDIR (the first of them set and not empty), with a
// slash at its end, or /tmp/.
std::string TempDir();

// How a death test starts its child (--gtest_death_test_style,
// GTEST_DEATH_TEST_STYLE, GTEST_FLAG_SET(death_test_style, ...)):
// "threadsafe", the default, starts the program anew and runs only that
// statement of that case, since the process that runs a case has other
// threads (the runner's, and the case's own) whose locks a plain fork would
// copy held; "fast" forks. A case that sets it sets it for itself only.
extern std::string FLAGS_gtest_death_test_style;

// Predicates of a death test's exit status (EXPECT_EXIT): the child exited
// with the code, or a signal ended it.
class ExitedWithCode {
public:
    explicit ExitedWithCode(int exit_code) : exit_code_(exit_code) {}
    bool operator()(int exit_status) const;

private:
    int exit_code_;
};

class KilledBySignal {
public:
    explicit KilledBySignal(int signum) : signum_(signum) {}
    bool operator()(int exit_status) const;

private:
    int signum_;
};

// Predicate-formatters for EXPECT_PRED_FORMAT2: left <= right, or the two
// within 4 ULPs.
AssertionResult FloatLE(const char* left_text, const char* right_text, float left, float right);
AssertionResult DoubleLE(const char* left_text, const char* right_text, double left, double right);

// For suites with a main of their own. InitGoogleTest takes GoogleTest's
// flags (--gtest_filter=..., and the others of GoogleTest 1.12) out of the
// command line, as GoogleTest does, and leaves the rest, the runner's own
// options among them, for the program's main and for RUN_ALL_TESTS; a flag
// it cannot take ends the program with "error: " and the reason. Without
// arguments it reads the process's own command line.
void InitGoogleTest(int* argc, char** argv);
void InitGoogleTest();

namespace internal {

// A fatal failure once its streamed text is complete. Each writes the
// failure's report and notes it for the case (HasFatalFailure()) and for the
// calling thread; then the first unwinds with the runner's failed check,
// while the second returns, for a fatal check to return with it.
struct UnwindingFailure {
    const ::testrun::detail::Failure& failure;
    [[noreturn]] void operator=(const ::testrun::detail::Message& message) const;
};
struct ReturningFailure {
    const ::testrun::detail::Failure& failure;
    void operator=(const ::testrun::detail::Message& message) const;
};

// The fatal failures noted so far on the calling thread.
std::size_t thread_fatal_failures();

// What EXPECT_DEATH asks of its child's exit status: anything but exit(0).
bool exited_unsuccessfully(int exit_status);

// How a death test's child ended, as its parent saw it; Skipped in a child
// started for another death test of the case, which runs only that one.
struct DeathRun {
    enum class Ending : std::uint8_t { Skipped, Died, Lived, Threw };
    Ending ending = Ending::Skipped;
    int status = 0;
    std::string error_output;
};

// Runs the statement (call(statement)) in a child process, as the case's
// death test style says, and waits for it; what the child writes to
// standard output becomes the case's, its standard error is the run's.
DeathRun run_death_test(void (*call)(void* statement), void* statement, ::testrun::SourcePosition where);

// GoogleTest's report of a death test that did not end as expected, none
// when it did: its status held and its standard error matched the pattern
// (a POSIX extended regular expression, found anywhere in it).
std::optional<std::string> death_test_failure(const char* written, const DeathRun& run, bool status_holds,
                                              std::string_view pattern);

// The one flag a case may set and read (GTEST_FLAG_SET, GTEST_FLAG_GET): a
// template, so that another flag's name is looked up only where the
// static_assert that says why it is not offered has already failed.
constexpr bool settable_flag(std::string_view name) { return name == "death_test_style"; }
template <class Unused>
struct SettableFlags {
    static std::string& death_test_style() { return FLAGS_gtest_death_test_style; }
};

// What a wide-string check takes: wchar_t strings, arrays and views.
template <class T>
concept WideText = std::is_convertible_v<const T&, std::wstring_view> && !std::is_same_v<T, std::nullptr_t>;

// A wide text as a failure shows it: L and the text quoted, its characters
// in UTF-8 (one that is no character as U+FFFD).
std::string wide_text_form(std::wstring_view text);

// The layer's checks beyond the runner's own, in the same shape as
// testrun::detail::CheckSite (see check.hpp): each answers what it found.
class Site {
public:
    constexpr Site(::testrun::SourcePosition where, bool fatal) : where_(where), fatal_(fatal) {}

    // EXPECT_TRUE: a condition, or an AssertionResult whose text is shown.
    template <class Condition>
    ::testrun::detail::Verdict truth(const Condition& condition, const char* written) const {
        if constexpr (std::is_same_v<Condition, AssertionResult>) {
            if (condition) [[likely]] {
                return {};
            }
            std::string message = std::string("assertion failed: ") + written;
            if (*condition.message() != '\0') {
                message += "\n reason: ";
                message += condition.message();
            }
            return failed(std::move(message));
        } else {
            return static_cast<bool>(condition) ? ::testrun::detail::Verdict()
                                                : failed(std::string("assertion failed: ") + written);
        }
    }

    // EXPECT_PRED_FORMAT*: what the formatter answered.
    ::testrun::detail::Verdict formatted(const AssertionResult& result) const {
        if (result) [[likely]] {
            return {};
        }
        return failed(*result.message() != '\0' ? std::string(result.message()) : std::string("failed"));
    }

    // EXPECT_PRED*: the predicate holds for the values.
    template <class Predicate, class... Value>
    ::testrun::detail::Verdict predicate(const char* predicate_text, std::initializer_list<const char*> written,
                                         const Predicate& holds, const Value&... values) const {
        if (static_cast<bool>(holds(values...))) [[likely]] {
            return {};
        }
        std::string message = std::string("assertion failed: ") + predicate_text + "(";
        std::string shown;
        auto at = written.begin();
        // Each value as written and, unless it is written as its value (a
        // literal), as it is.
        auto add = [&](const auto& value) {
            message += at == written.begin() ? "" : ", ";
            message += *at;
            const std::string text = ::testrun::text_form(value);
            if (text != *at) {
                shown += "\n  ";
                shown += *at;
                shown += ": ";
                shown += text;
            }
            ++at;
        };
        (add(values), ...);
        return failed(message + ")" + shown);
    }

    // EXPECT_STREQ and its kin: two C strings (or texts), where a null one
    // equals only another null one; EXPECT_STREQ and EXPECT_STRNE also two
    // wide ones, as in GoogleTest.
    template <class Left, class Right, bool Equal, bool IgnoreCase>
    ::testrun::detail::Verdict c_strings(const Left& left, const Right& right, std::bool_constant<Equal>,
                                         std::bool_constant<IgnoreCase>) const {
        constexpr bool wide = WideText<Left> || WideText<Right>;
        bool same = false;
        if constexpr (wide) {
            static_assert((WideText<Left> || std::is_same_v<Left, std::nullptr_t>)&&(
                              WideText<Right> || std::is_same_v<Right, std::nullptr_t>),
                          "EXPECT_STREQ and EXPECT_STRNE compare two wide strings or two narrow ones");
            static_assert(!IgnoreCase,
                          "EXPECT_STRCASEEQ and EXPECT_STRCASENE compare narrow strings, as in GoogleTest");
            same = wide_text(left) == wide_text(right);
        } else {
            const std::optional<std::string_view> left_text = c_string(left);
            const std::optional<std::string_view> right_text = c_string(right);
            same = left_text.has_value() == right_text.has_value();
            if (same && left_text) {
                same = IgnoreCase ? equal_ignoring_case(*left_text, *right_text) : *left_text == *right_text;
            }
        }
        if (same == Equal) [[likely]] {
            return {};
        }
        return failed(std::string("assertion `left ") + (Equal ? "==" : "!=") + " right` failed (as " +
                      (wide ? "wide " : "") + "C strings" + (IgnoreCase ? ", ignoring case)" : ")") +
                      "\n  left: " + shown(left) + "\n right: " + shown(right));
    }

    // EXPECT_EXIT, EXPECT_DEATH: the statement, run in a child process, ends
    // it with a status that holds, saying what matches the pattern on its
    // standard error.
    template <class Statement, class Predicate, class Pattern>
    ::testrun::detail::Verdict death(const char* written, Statement statement, const Predicate& holds,
                                     const Pattern& pattern) const {
        const DeathRun run = run_death_test([](void* raw) { (*static_cast<Statement*>(raw))(); }, &statement, where_);
        if (run.ending == DeathRun::Ending::Skipped) {
            return {};
        }
        const bool status_holds = run.ending == DeathRun::Ending::Died && static_cast<bool>(holds(run.status));
        std::optional<std::string> message =
            death_test_failure(written, run, status_holds, std::string_view(pattern));
        return message ? failed(std::move(*message)) : ::testrun::detail::Verdict();
    }

    // EXPECT_NO_FATAL_FAILURE: the statement ends without a fatal failure
    // (whose own report has been written; it ends here instead of the case).
    template <class Statement>
    ::testrun::detail::Verdict no_fatal_failure(Statement&& statement, const char* written) const {
#if defined(__cpp_exceptions)
        try {
            statement();
        } catch (const ::testrun::CheckFailure&) {
            return failed(std::string("assertion failed: ") + written + " has no fatal failure");
        }
#else
        // A fatal failure returned from where it stood, on this thread.
        const std::size_t before = thread_fatal_failures();
        statement();
        if (thread_fatal_failures() != before) {
            return failed(std::string("assertion failed: ") + written + " has no fatal failure");
        }
#endif
        return {};
    }

private:
    template <class T>
    static std::optional<std::string_view> c_string(const T& value) {
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return std::nullopt;
        } else {
            static_assert(::testrun::detail::Textual<T>, "EXPECT_STREQ and its kin compare C strings (or texts)");
            return ::testrun::detail::text_view(value);
        }
    }

    // A wide text, or none for a null one, which is never read.
    template <class T>
    static std::optional<std::wstring_view> wide_text(const T& value) {
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return std::nullopt;
        } else if constexpr (std::is_pointer_v<T>) {
            return value == nullptr ? std::nullopt : std::optional<std::wstring_view>(value);
        } else if constexpr (std::is_array_v<T>) {
            const std::wstring_view whole(value, std::extent_v<T>);
            return whole.substr(0, whole.find(L'\0'));
        } else {
            return std::wstring_view(value);
        }
    }

    // A value as the failure shows it: a wide text as L"...".
    template <class T>
    static std::string shown(const T& value) {
        if constexpr (WideText<T>) {
            const std::optional<std::wstring_view> text = wide_text(value);
            return text ? wide_text_form(*text) : std::string("nullptr");
        } else {
            return ::testrun::text_form(value);
        }
    }

    static bool equal_ignoring_case(std::string_view left, std::string_view right) {
        if (left.size() != right.size()) {
            return false;
        }
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (std::tolower(static_cast<unsigned char>(left[index])) !=
                std::tolower(static_cast<unsigned char>(right[index]))) {
                return false;
            }
        }
        return true;
    }

    ::testrun::detail::Verdict failed(std::string message) const {
        return ::testrun::detail::Verdict(::testrun::detail::Failure{std::move(message), where_, fatal_});
    }

    ::testrun::SourcePosition where_;
    bool fatal_;
};

// A macro that takes no arguments and stands for a failure (FAIL(),
// ADD_FAILURE()) is function-like, so that a name such as FAIL stays free
// for other uses. Inside one, GCC's position is the macro's name and Clang's
// its closing parenthesis: written as `FAIL()`, the name is length - 1
// columns before it.
constexpr ::testrun::SourcePosition macro_name_position(::testrun::SourcePosition where, std::uint32_t length) {
#if defined(__clang__)
    where.column -= length - 1;
#else
    (void)length;
#endif
    return where;
}

// GTEST_SKIP()'s streamed reason, once it is complete.
struct SkipRequest {
    void operator=(const ::testrun::detail::Message& reason) const { ::testrun::skip_case(reason.text()); }
};

// How a case of the layer runs: a fresh fixture (the generated class of
// TEST, TEST_F, ...) run by the runner's fixture support, whose parts are
// GoogleTest's.
template <class TestClass>
class CaseOf final : public TestClass {
public:
    void set_up() { static_cast<Test&>(*this).SetUp(); }
    void tear_down() { static_cast<Test&>(*this).TearDown(); }
    // The body runs unless SetUp() failed fatally or skipped, as in
    // GoogleTest.
    void testrun_body() {
        if (!::testrun::case_skip_reason().has_value() && !Test::HasFatalFailure()) {
            static_cast<Test&>(*this).TestBody();
        }
    }
};

// A fixture's own SetUpTestSuite / TearDownTestSuite (or the older
// ...TestCase names), when it has them; reached from a class derived from
// the fixture, as they are often protected.
struct SuiteFunctions {
    void (*set_up)() = nullptr;
    void (*tear_down)() = nullptr;
};

template <class TestClass>
struct SuiteApi : TestClass {
    static SuiteFunctions functions() {
        SuiteFunctions found;
        if (&TestClass::SetUpTestSuite != &Test::SetUpTestSuite) {
            found.set_up = &TestClass::SetUpTestSuite;
        } else if (&TestClass::SetUpTestCase != &Test::SetUpTestCase) {
            found.set_up = &TestClass::SetUpTestCase;
        }
        if (&TestClass::TearDownTestSuite != &Test::TearDownTestSuite) {
            found.tear_down = &TestClass::TearDownTestSuite;
        } else if (&TestClass::TearDownTestCase != &Test::TearDownTestCase) {
            found.tear_down = &TestClass::TearDownTestCase;
        }
        return found;
    }
};

// Where a case's declaration stands: the macro's place, the length of the
// macro's name and "(", and the arguments as written ("Suite, Name"), whose
// place the case's name is given.
struct CasePlace {
    ::testrun::SourcePosition marker;
    std::uint32_t marker_length = 0;
    std::string_view written;

    ::testrun::detail::NamePlace name_place() const {
        return {::testrun::SourcePosition{marker.file, marker.line, marker.column + marker_length},
                static_cast<std::uint32_t>(written.size())};
    }
};

// How a case of a fixture class runs once the layer has let it start: its
// fixture's parts and body (see CaseOf); where is its name's place.
using Body = ::testrun::TestResult (*)(::testrun::SourcePosition where);

template <class TestClass>
::testrun::TestResult case_body(::testrun::SourcePosition where) {
    return ::testrun::detail::run_fixture_case<CaseOf<TestClass>>(where);
}

// What a case's entry is bound to: where its name stands (for the reports of
// its fixture's parts), its group, its parameter when it has one, and its
// body. The entry itself is the library's, which notes the case as running
// around the body in a function that unwinds properly whatever the case's own
// file was compiled with.
struct CaseContext {
    ::testrun::SourcePosition where;
    const ::testrun::CaseGroup* group;
    const void* parameter;
    Body body;
    TestInfo info;
    // Its place in GoogleTest's order: its suite's, and its own among all.
    std::size_t suite_order;
    std::size_t order;
};

// What a case of a parameterised or typed suite carries beyond its names:
// its parameter, and the texts of its parameter and type parameter.
struct CaseNotes {
    const void* parameter = nullptr;
    std::optional<std::string> value_param;
    std::optional<std::string> type_param;
};

// The group of a suite's cases: a serial group of its own when the fixture
// has suite-wide set-up or tear-down (named by the suite's whole name, so
// each instantiation of a parameterised or typed suite has one, and set up
// one after the other), the group of the global environments otherwise.
const ::testrun::CaseGroup* suite_group(std::string_view suite, SuiteFunctions functions, const CasePlace& place);

template <class TestClass>
const ::testrun::CaseGroup* group_for(std::string_view suite, const CasePlace& place) {
    return suite_group(suite, SuiteApi<TestClass>::functions(), place);
}

// Adds the case suite::name (a name of a part that begins with DISABLED_ is
// ignored, as GoogleTest disables it). The context is kept for the program.
void add_case(std::string_view suite, std::string_view name, const CasePlace& place, Body body,
              const ::testrun::CaseGroup* group, CaseNotes notes = {});

// TEST, TEST_F: the case suite::name at static initialisation.
template <class TestClass>
bool register_case(std::string_view suite, std::string_view name, const CasePlace& place) {
    add_case(suite, name, place, &case_body<TestClass>, group_for<TestClass>(suite, place));
    return true;
}

// Typed cases: the types and the names of their suites.
struct DefaultTypeNames {
    template <class T>
    static std::string GetName(int index) {
        return std::to_string(index);
    }
};

template <class T>
struct TypeListOf {
    using type = Types<T>;
};
template <class... T>
struct TypeListOf<Types<T...>> {
    using type = Types<T...>;
};

template <class TypeList, class Names = DefaultTypeNames>
struct TypedSuite {
    using types = typename TypeListOf<TypeList>::type;
    using names = Names;
};

template <template <class> class... Test>
struct Templates {};

// TYPED_TEST: Suite/<type's name>::Name for each type of the suite.
template <class Typed, template <class> class TestClass, class... T>
void register_each_type(std::string_view suite, std::string_view name, const CasePlace& place, Types<T...>) {
    int index = 0;
    (
        [&] {
            const std::string typed_suite = std::string(suite) + "/" + Typed::names::template GetName<T>(index);
            add_case(typed_suite, name, place, &case_body<TestClass<T>>, group_for<TestClass<T>>(typed_suite, place),
                     CaseNotes{nullptr, std::nullopt, type_name<T>()});
            ++index;
        }(),
        ...);
}

template <class Typed, template <class> class TestClass>
bool register_typed(std::string_view suite, std::string_view name, const CasePlace& place) {
    register_each_type<Typed, TestClass>(suite, name, place, typename Typed::types{});
    return true;
}

// INSTANTIATE_TYPED_TEST_SUITE_P: Prefix/Suite/<type's name>::Name for each
// type and each registered TYPED_TEST_P.
template <class Typed, class T, template <class> class... TestClass>
void register_pattern_type(const std::string& typed_suite, Templates<TestClass...>) {
    (add_case(typed_suite, TestClass<T>::testrun_name, TestClass<T>::testrun_place(), &case_body<TestClass<T>>,
              group_for<TestClass<T>>(typed_suite, TestClass<T>::testrun_place()),
              CaseNotes{nullptr, std::nullopt, type_name<T>()}),
     ...);
}

template <class Tests, class Typed, class... T>
void register_pattern_types(std::string_view prefix, std::string_view suite, Types<T...>) {
    int index = 0;
    (
        [&] {
            std::string typed_suite = prefix.empty() ? std::string() : std::string(prefix) + "/";
            typed_suite += std::string(suite) + "/" + Typed::names::template GetName<T>(index);
            register_pattern_type<Typed, T>(typed_suite, Tests{});
            ++index;
        }(),
        ...);
}

template <class Tests, class Typed>
bool register_typed_patterns(std::string_view prefix, std::string_view suite) {
    register_pattern_types<Tests, Typed>(prefix, suite, typename Typed::types{});
    return true;
}

// Value-parameterised cases. A TEST_P adds a pattern to its suite; an
// INSTANTIATE_TEST_SUITE_P adds an instantiation, whose generator is called
// once the program's static initialisation is over (it may read containers
// of other files), when the cases are first asked for: then each
// instantiation adds Prefix/Suite::Pattern/<label> for each pattern of its
// suite and each parameter.
struct ParamPattern {
    std::string_view name;
    CasePlace place;
    Body body;
    const void* parameter_type;  // the address of a variable per type
};

struct Instantiation;
using Expand = void (*)(const Instantiation& instantiation, const std::vector<ParamPattern>& patterns);

struct Instantiation {
    std::string_view prefix;
    std::string_view suite;
    Expand expand;
};

void add_pattern(std::string_view suite, const ParamPattern& pattern);
void add_instantiation(const Instantiation& instantiation);

// Notes TESTRUN_GTEST_CASES_ARE_INDEPENDENT.
bool declare_independent_cases();

// Storage for what the expansions make, kept for the program.
void keep(std::shared_ptr<const void> values);

template <class T>
inline constexpr char parameter_type_tag = 0;

template <class TestClass>
bool register_pattern(std::string_view suite, std::string_view name, const CasePlace& place) {
    add_pattern(suite,
                ParamPattern{name, place, &case_body<TestClass>, &parameter_type_tag<typename TestClass::ParamType>});
    return true;
}

// The default label of a parameter: its index.
struct DefaultParamName {
    template <class ParamType>
    std::string operator()(const TestParamInfo<ParamType>& info) const {
        return std::to_string(info.index);
    }
};

template <class Generator, class Namer>
struct InstantiationArguments {
    Generator generator;
    Namer namer;
};

template <class Generator>
InstantiationArguments<Generator, DefaultParamName> instantiation_arguments(Generator generator) {
    return {std::move(generator), DefaultParamName{}};
}
template <class Generator, class Namer>
InstantiationArguments<Generator, Namer> instantiation_arguments(Generator generator, Namer namer) {
    return {std::move(generator), std::move(namer)};
}

// A case whose TEST_P and INSTANTIATE_TEST_SUITE_P name different fixture
// classes of one name (two files' anonymous namespaces) cannot be given its
// parameter: it fails and says why.
::testrun::TestResult mismatched_fixture(::testrun::SourcePosition where);

template <class Fixture, auto Arguments>
void expand_instantiation(const Instantiation& instantiation, const std::vector<ParamPattern>& patterns) {
    using Param = typename Fixture::ParamType;
    const auto arguments = Arguments();
    // A deque, whose elements have addresses also for bool.
    const std::vector<Param> generated = arguments.generator.template values_as<Param>();
    auto values = std::make_shared<const std::deque<Param>>(generated.begin(), generated.end());
    std::string suite = instantiation.prefix.empty() ? std::string() : std::string(instantiation.prefix) + "/";
    suite += instantiation.suite;
    for (const ParamPattern& pattern : patterns) {
        const bool same_type = pattern.parameter_type == &parameter_type_tag<Param>;
        const ::testrun::CaseGroup* group = group_for<Fixture>(suite, pattern.place);
        for (std::size_t index = 0; index < values->size(); ++index) {
            const std::string label = arguments.namer(TestParamInfo<Param>((*values)[index], index));
            add_case(suite, std::string(pattern.name) + "/" + label, pattern.place,
                     same_type ? pattern.body : &mismatched_fixture, group,
                     CaseNotes{&(*values)[index], PrintToString((*values)[index]), std::nullopt});
        }
    }
    keep(std::move(values));
}

template <class Fixture, auto Arguments>
bool register_instantiation(std::string_view prefix, std::string_view suite) {
    add_instantiation(Instantiation{prefix, suite, &expand_instantiation<Fixture, Arguments>});
    return true;
}

// What is not offered: a name that fails to compile, with the reason, when
// it is used.
template <class Unused = void>
struct ListenerNotOffered {
    static_assert(always_false<Unused>,
                  "event listeners (TestEventListener, EmptyTestEventListener, TestEventListeners) are not offered "
                  "by testrun::gtest: choose a report format with --format instead");
};
template <class Unused = void>
struct RunInfoNotOffered {
    static_assert(always_false<Unused>,
                  "TestSuite, TestCase, TestResult and TestPartResult are not offered by testrun::gtest: a case "
                  "does not see the run's records");
};

}  // namespace internal

using TestEventListener = internal::ListenerNotOffered<>;
using EmptyTestEventListener = internal::ListenerNotOffered<>;
using TestEventListeners = internal::ListenerNotOffered<>;
using TestSuite = internal::RunInfoNotOffered<>;
using TestCase = internal::RunInfoNotOffered<>;
using TestResult = internal::RunInfoNotOffered<>;
using TestPartResult = internal::RunInfoNotOffered<>;

template <class... Unused>
void RegisterTest(const Unused&...) {
    static_assert(internal::always_false<Unused...>,
                  "RegisterTest is not offered by testrun::gtest: declare cases with TEST, TEST_F, TEST_P or a "
                  "typed suite");
}

}  // namespace testing

// Runs the program's cases under this runner's command line and GoogleTest's
// flags (given to InitGoogleTest, or read from the process when it was not
// called), lists them (--gtest_list_tests) or repeats the run
// (--gtest_repeat), and ends the process with the run's exit status: it does
// not return.
[[noreturn]] int RUN_ALL_TESTS();

// ---------------------------------------------------------------------------
// Declaring cases. Each declaration macro is object-like, as the runner's
// markers are (see markers.hpp): it begins the declaration of the place
// where it stands, and a function-like helper takes the names.

#define TESTRUN_GTEST_DETAIL_PLACE(suite, name, marker)                                                    \
    ::testing::internal::CasePlace {                                                                       \
        testrun_place_##suite##_##name.position(), sizeof(marker) - 1, std::string_view(#suite ", " #name) \
    }

#define TESTRUN_GTEST_DETAIL_CASE(suite, name, parent, marker)                                                      \
    testrun_place_##suite##_##name{::testrun::SourcePosition::current().file};                                      \
    class suite##_##name##_Test : public parent {                                                                   \
    public:                                                                                                         \
        void TestBody() override;                                                                                   \
    };                                                                                                              \
    [[maybe_unused]] static const bool testrun_registered_##suite##_##name =                                        \
        ::testing::internal::register_case<suite##_##name##_Test>(#suite, #name,                                    \
                                                                  TESTRUN_GTEST_DETAIL_PLACE(suite, name, marker)); \
    void suite##_##name##_Test::TestBody()

#define GTEST_TEST TESTRUN_DETAIL_MARKER_PLACE TESTRUN_GTEST_DETAIL_GTEST_TEST
#define TESTRUN_GTEST_DETAIL_GTEST_TEST(suite, name) \
    TESTRUN_GTEST_DETAIL_CASE(suite, name, ::testing::Test, "GTEST_TEST(")
#if !defined(GTEST_DONT_DEFINE_TEST)
#define TEST TESTRUN_DETAIL_MARKER_PLACE TESTRUN_GTEST_DETAIL_TEST
#define TESTRUN_GTEST_DETAIL_TEST(suite, name) TESTRUN_GTEST_DETAIL_CASE(suite, name, ::testing::Test, "TEST(")
#endif

#define TEST_F TESTRUN_DETAIL_MARKER_PLACE TESTRUN_GTEST_DETAIL_TEST_F
#define TESTRUN_GTEST_DETAIL_TEST_F(fixture, name) TESTRUN_GTEST_DETAIL_CASE(fixture, name, fixture, "TEST_F(")

// A pattern of the suite's parameterised cases.
#define TEST_P TESTRUN_DETAIL_MARKER_PLACE TESTRUN_GTEST_DETAIL_TEST_P
#define TESTRUN_GTEST_DETAIL_TEST_P(suite, name)                                \
    testrun_place_##suite##_##name{::testrun::SourcePosition::current().file};  \
    class suite##_##name##_Test : public suite {                                \
    public:                                                                     \
        void TestBody() override;                                               \
    };                                                                          \
    [[maybe_unused]] static const bool testrun_registered_##suite##_##name =    \
        ::testing::internal::register_pattern<suite##_##name##_Test>(           \
            #suite, #name, TESTRUN_GTEST_DETAIL_PLACE(suite, name, "TEST_P(")); \
    void suite##_##name##_Test::TestBody()

// INSTANTIATE_TEST_SUITE_P(Prefix, Suite, generator[, name generator]); the
// arguments are evaluated once static initialisation is over.
#define INSTANTIATE_TEST_SUITE_P(prefix, suite, ...)                                                             \
    static auto testrun_instantiation_arguments_##prefix##_##suite() {                                           \
        return ::testing::internal::instantiation_arguments(__VA_ARGS__);                                        \
    }                                                                                                            \
    [[maybe_unused]] static const bool testrun_instantiated_##prefix##_##suite =                                 \
        ::testing::internal::register_instantiation<suite, &testrun_instantiation_arguments_##prefix##_##suite>( \
            #prefix, #suite)
#define INSTANTIATE_TEST_CASE_P INSTANTIATE_TEST_SUITE_P
#define GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(suite) static_assert(true, "")

// Typed cases: TYPED_TEST_SUITE(Suite, Types[, NameGenerator]), then
// TYPED_TEST(Suite, Name), whose body sees TypeParam and TestFixture.
#define TYPED_TEST_SUITE(suite, ...) using testrun_typed_suite_##suite = ::testing::internal::TypedSuite<__VA_ARGS__>
#define TYPED_TEST_CASE TYPED_TEST_SUITE

#define TYPED_TEST TESTRUN_DETAIL_MARKER_PLACE TESTRUN_GTEST_DETAIL_TYPED_TEST
#define TESTRUN_GTEST_DETAIL_TYPED_TEST(suite, name)                                             \
    testrun_place_##suite##_##name{::testrun::SourcePosition::current().file};                   \
    template <class gtest_TypeParam_>                                                            \
    class suite##_##name##_Test : public suite<gtest_TypeParam_> {                               \
    public:                                                                                      \
        using TestFixture = suite<gtest_TypeParam_>;                                             \
        using TypeParam = gtest_TypeParam_;                                                      \
        void TestBody() override;                                                                \
    };                                                                                           \
    [[maybe_unused]] static const bool testrun_registered_##suite##_##name =                     \
        ::testing::internal::register_typed<testrun_typed_suite_##suite, suite##_##name##_Test>( \
            #suite, #name, TESTRUN_GTEST_DETAIL_PLACE(suite, name, "TYPED_TEST("));              \
    template <class gtest_TypeParam_>                                                            \
    void suite##_##name##_Test<gtest_TypeParam_>::TestBody()

// Type-parameterised cases: TYPED_TEST_SUITE_P(Suite), TYPED_TEST_P(Suite,
// Name) for each, REGISTER_TYPED_TEST_SUITE_P(Suite, Names...), then
// INSTANTIATE_TYPED_TEST_SUITE_P(Prefix, Suite, Types[, NameGenerator]).
#define TYPED_TEST_SUITE_P(suite) static_assert(true, "")
#define TYPED_TEST_CASE_P TYPED_TEST_SUITE_P

#define TYPED_TEST_P TESTRUN_DETAIL_MARKER_PLACE TESTRUN_GTEST_DETAIL_TYPED_TEST_P
#define TESTRUN_GTEST_DETAIL_TYPED_TEST_P(suite, name)                           \
    testrun_place_##suite##_##name{::testrun::SourcePosition::current().file};   \
    namespace testrun_typed_patterns_##suite {                                   \
        template <class gtest_TypeParam_>                                        \
        class name : public suite<gtest_TypeParam_> {                            \
        public:                                                                  \
            using TestFixture = suite<gtest_TypeParam_>;                         \
            using TypeParam = gtest_TypeParam_;                                  \
            static constexpr std::string_view testrun_name = #name;              \
            static constexpr ::testing::internal::CasePlace testrun_place() {    \
                return TESTRUN_GTEST_DETAIL_PLACE(suite, name, "TYPED_TEST_P("); \
            }                                                                    \
            void TestBody() override;                                            \
        };                                                                       \
    }                                                                            \
    template <class gtest_TypeParam_>                                            \
    void testrun_typed_patterns_##suite::name<gtest_TypeParam_>::TestBody()

#define REGISTER_TYPED_TEST_SUITE_P(suite, ...)                                 \
    namespace testrun_typed_patterns_##suite {                                  \
        using testrun_registered = ::testing::internal::Templates<__VA_ARGS__>; \
    }                                                                           \
    static_assert(true, "")
#define REGISTER_TYPED_TEST_CASE_P REGISTER_TYPED_TEST_SUITE_P

#define INSTANTIATE_TYPED_TEST_SUITE_P(prefix, suite, ...)                                               \
    [[maybe_unused]] static const bool testrun_typed_instantiated_##prefix##_##suite =                   \
        ::testing::internal::register_typed_patterns<testrun_typed_patterns_##suite::testrun_registered, \
                                                     ::testing::internal::TypedSuite<__VA_ARGS__>>(#prefix, #suite)
#define INSTANTIATE_TYPED_TEST_CASE_P INSTANTIATE_TYPED_TEST_SUITE_P

// The program's cases run one at a time, in GoogleTest's order, as
// GoogleTest runs them: what a suite written for GoogleTest may lean on
// (process-wide state set in a fixture, a fixed port or path). A suite whose
// cases are independent of each other says so once, in any of its files, at
// namespace scope:
//
//   TESTRUN_GTEST_CASES_ARE_INDEPENDENT();
//
// and its cases run in parallel, on the processors available. --test-threads
// N or TESTRUN_THREADS=N, when given, decide either way.
#define TESTRUN_GTEST_CASES_ARE_INDEPENDENT()                                                           \
    [[maybe_unused]] static const bool TESTRUN_DETAIL_CONCAT(testrun_independent_cases_, __COUNTER__) = \
        ::testing::internal::declare_independent_cases()

// Befriends the class a TEST(Suite, Name) or TEST_F declares, as in
// GoogleTest (also in <gtest/gtest_prod.h>).
#if !defined(FRIEND_TEST)
#define FRIEND_TEST(suite, name) friend class suite##_##name##_Test
#endif

// ---------------------------------------------------------------------------
// Checks. EXPECT_* are the runner's non-fatal checks; every check takes a
// streamed text (`<< "why"`) and reports the position of its first
// character. The names GoogleTest shares with the runner's short names
// (EXPECT_EQ, ...) are defined with the same replacement, so both may be in
// one file.
//
// ASSERT_* are fatal: in a file compiled with exceptions a fatal failure
// ends the case as the runner's fatal checks do (it unwinds); without them
// it returns from the function it stands in, as GoogleTest's do, so that it
// stands only in a function that returns void there, as in GoogleTest.
// Either way the case notes it (HasFatalFailure()).

#define TESTRUN_GTEST_DETAIL_FATAL \
    for (auto&& testrun_failure : ::testing::internal::Site(::testrun::SourcePosition::current(), true)
#define TESTRUN_GTEST_DETAIL_NONFATAL \
    for (auto&& testrun_failure : ::testing::internal::Site(::testrun::SourcePosition::current(), false)
#if defined(__cpp_exceptions)
#define TESTRUN_GTEST_DETAIL_FATAL_REPORT \
    ) ::testing::internal::UnwindingFailure{testrun_failure} = ::testrun::detail::Message()
#else
#define TESTRUN_GTEST_DETAIL_FATAL_REPORT \
    ) return ::testing::internal::ReturningFailure{testrun_failure} = ::testrun::detail::Message()
#endif

#define TESTRUN_GTEST_DETAIL_TRUTH_ARGS(...) ((__VA_ARGS__), #__VA_ARGS__) TESTRUN_DETAIL_REPORT
#define TESTRUN_GTEST_DETAIL_FATAL_TRUTH_ARGS(...) ((__VA_ARGS__), #__VA_ARGS__) TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define ASSERT_TRUE TESTRUN_GTEST_DETAIL_FATAL.truth TESTRUN_GTEST_DETAIL_FATAL_TRUTH_ARGS
#define EXPECT_TRUE TESTRUN_GTEST_DETAIL_NONFATAL.truth TESTRUN_GTEST_DETAIL_TRUTH_ARGS
#define TESTRUN_GTEST_DETAIL_FATAL_FALSE_ARGS(...) \
    (!static_cast<bool>(__VA_ARGS__), "assertion failed: !(" #__VA_ARGS__ ")") TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define ASSERT_FALSE TESTRUN_DETAIL_FATAL_CHECK.truth TESTRUN_GTEST_DETAIL_FATAL_FALSE_ARGS
#define EXPECT_FALSE TESTRUN_EXPECT_FALSE

#define TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS(left, ...) ((left), (__VA_ARGS__)) TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define GTEST_ASSERT_EQ TESTRUN_DETAIL_FATAL_CHECK.equal TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#define GTEST_ASSERT_NE TESTRUN_DETAIL_FATAL_CHECK.not_equal TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#define GTEST_ASSERT_LT TESTRUN_DETAIL_FATAL_CHECK.less TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#define GTEST_ASSERT_LE TESTRUN_DETAIL_FATAL_CHECK.less_equal TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#define GTEST_ASSERT_GT TESTRUN_DETAIL_FATAL_CHECK.greater TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#define GTEST_ASSERT_GE TESTRUN_DETAIL_FATAL_CHECK.greater_equal TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#if !defined(GTEST_DONT_DEFINE_ASSERT_EQ)
#define ASSERT_EQ GTEST_ASSERT_EQ
#endif
#if !defined(GTEST_DONT_DEFINE_ASSERT_NE)
#define ASSERT_NE GTEST_ASSERT_NE
#endif
#if !defined(GTEST_DONT_DEFINE_ASSERT_LT)
#define ASSERT_LT GTEST_ASSERT_LT
#endif
#if !defined(GTEST_DONT_DEFINE_ASSERT_LE)
#define ASSERT_LE GTEST_ASSERT_LE
#endif
#if !defined(GTEST_DONT_DEFINE_ASSERT_GT)
#define ASSERT_GT GTEST_ASSERT_GT
#endif
#if !defined(GTEST_DONT_DEFINE_ASSERT_GE)
#define ASSERT_GE GTEST_ASSERT_GE
#endif
#define EXPECT_EQ TESTRUN_EXPECT_EQ
#define EXPECT_NE TESTRUN_EXPECT_NE
#define EXPECT_LT TESTRUN_EXPECT_LT
#define EXPECT_LE TESTRUN_EXPECT_LE
#define EXPECT_GT TESTRUN_EXPECT_GT
#define EXPECT_GE TESTRUN_EXPECT_GE

#define TESTRUN_GTEST_DETAIL_STRINGS_ARGS(equal, ignore_case, left, ...) \
    ((left), (__VA_ARGS__), ::std::bool_constant<equal>(), ::std::bool_constant<ignore_case>()) TESTRUN_DETAIL_REPORT
#define TESTRUN_GTEST_DETAIL_FATAL_STRINGS_ARGS(equal, ignore_case, left, ...)                  \
    ((left), (__VA_ARGS__), ::std::bool_constant<equal>(), ::std::bool_constant<ignore_case>()) \
        TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define TESTRUN_GTEST_DETAIL_STREQ_ARGS(...) TESTRUN_GTEST_DETAIL_STRINGS_ARGS(true, false, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_STRNE_ARGS(...) TESTRUN_GTEST_DETAIL_STRINGS_ARGS(false, false, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_STRCASEEQ_ARGS(...) TESTRUN_GTEST_DETAIL_STRINGS_ARGS(true, true, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_STRCASENE_ARGS(...) TESTRUN_GTEST_DETAIL_STRINGS_ARGS(false, true, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_STREQ_ARGS(...) TESTRUN_GTEST_DETAIL_FATAL_STRINGS_ARGS(true, false, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_STRNE_ARGS(...) TESTRUN_GTEST_DETAIL_FATAL_STRINGS_ARGS(false, false, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_STRCASEEQ_ARGS(...) TESTRUN_GTEST_DETAIL_FATAL_STRINGS_ARGS(true, true, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_STRCASENE_ARGS(...) TESTRUN_GTEST_DETAIL_FATAL_STRINGS_ARGS(false, true, __VA_ARGS__)
#define ASSERT_STREQ TESTRUN_GTEST_DETAIL_FATAL.c_strings TESTRUN_GTEST_DETAIL_FATAL_STREQ_ARGS
#define EXPECT_STREQ TESTRUN_GTEST_DETAIL_NONFATAL.c_strings TESTRUN_GTEST_DETAIL_STREQ_ARGS
#define ASSERT_STRNE TESTRUN_GTEST_DETAIL_FATAL.c_strings TESTRUN_GTEST_DETAIL_FATAL_STRNE_ARGS
#define EXPECT_STRNE TESTRUN_GTEST_DETAIL_NONFATAL.c_strings TESTRUN_GTEST_DETAIL_STRNE_ARGS
#define ASSERT_STRCASEEQ TESTRUN_GTEST_DETAIL_FATAL.c_strings TESTRUN_GTEST_DETAIL_FATAL_STRCASEEQ_ARGS
#define EXPECT_STRCASEEQ TESTRUN_GTEST_DETAIL_NONFATAL.c_strings TESTRUN_GTEST_DETAIL_STRCASEEQ_ARGS
#define ASSERT_STRCASENE TESTRUN_GTEST_DETAIL_FATAL.c_strings TESTRUN_GTEST_DETAIL_FATAL_STRCASENE_ARGS
#define EXPECT_STRCASENE TESTRUN_GTEST_DETAIL_NONFATAL.c_strings TESTRUN_GTEST_DETAIL_STRCASENE_ARGS

#define ASSERT_FLOAT_EQ TESTRUN_DETAIL_FATAL_CHECK.float_equal TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#define EXPECT_FLOAT_EQ TESTRUN_EXPECT_FLOAT_EQ
#define ASSERT_DOUBLE_EQ TESTRUN_DETAIL_FATAL_CHECK.double_equal TESTRUN_GTEST_DETAIL_FATAL_PAIR_ARGS
#define EXPECT_DOUBLE_EQ TESTRUN_EXPECT_DOUBLE_EQ
#define TESTRUN_GTEST_DETAIL_FATAL_NEAR_ARGS(left, right, ...) \
    ((left), (right), (__VA_ARGS__)) TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define ASSERT_NEAR TESTRUN_DETAIL_FATAL_CHECK.near TESTRUN_GTEST_DETAIL_FATAL_NEAR_ARGS
#define EXPECT_NEAR TESTRUN_EXPECT_NEAR

// Without exceptions these do not compile, as GoogleTest's do not.
#define TESTRUN_GTEST_DETAIL_FATAL_THROWS_ARGS(...) \
    (TESTRUN_DETAIL_STATEMENT(__VA_ARGS__), #__VA_ARGS__) TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define TESTRUN_GTEST_DETAIL_FATAL_THROWS_AS_ARGS(statement, ...)                                              \
    (::testrun::detail::TypeTag<__VA_ARGS__>{}, TESTRUN_DETAIL_STATEMENT(statement), #statement, #__VA_ARGS__) \
        TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define ASSERT_THROW TESTRUN_DETAIL_FATAL_CHECK.throws_as TESTRUN_GTEST_DETAIL_FATAL_THROWS_AS_ARGS
#define EXPECT_THROW TESTRUN_EXPECT_THROWS_AS
#define ASSERT_ANY_THROW TESTRUN_DETAIL_FATAL_CHECK.throws TESTRUN_GTEST_DETAIL_FATAL_THROWS_ARGS
#define EXPECT_ANY_THROW TESTRUN_EXPECT_THROWS
#define ASSERT_NO_THROW TESTRUN_DETAIL_FATAL_CHECK.does_not_throw TESTRUN_GTEST_DETAIL_FATAL_THROWS_ARGS
#define EXPECT_NO_THROW TESTRUN_EXPECT_NOTHROW

#define TESTRUN_GTEST_DETAIL_NO_FATAL_ARGS(...) \
    (TESTRUN_DETAIL_STATEMENT(__VA_ARGS__), #__VA_ARGS__) TESTRUN_DETAIL_REPORT
#define TESTRUN_GTEST_DETAIL_FATAL_NO_FATAL_ARGS(...) \
    (TESTRUN_DETAIL_STATEMENT(__VA_ARGS__), #__VA_ARGS__) TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define ASSERT_NO_FATAL_FAILURE TESTRUN_GTEST_DETAIL_FATAL.no_fatal_failure TESTRUN_GTEST_DETAIL_FATAL_NO_FATAL_ARGS
#define EXPECT_NO_FATAL_FAILURE TESTRUN_GTEST_DETAIL_NONFATAL.no_fatal_failure TESTRUN_GTEST_DETAIL_NO_FATAL_ARGS

// EXPECT_EXIT(statement, predicate, pattern): the statement, run in a child
// process (see FLAGS_gtest_death_test_style), ends it with an exit status
// for which predicate holds (ExitedWithCode, KilledBySignal or a function of
// the status), and its standard error matches the pattern. EXPECT_DEATH:
// any status but exit(0). The _DEBUG_ forms only run the statement, in the
// case's own process, where NDEBUG is defined.
#define TESTRUN_GTEST_DETAIL_EXIT_ARGS(statement, predicate, ...) \
    (#statement, TESTRUN_DETAIL_STATEMENT(statement), (predicate), (__VA_ARGS__)) TESTRUN_DETAIL_REPORT
#define TESTRUN_GTEST_DETAIL_FATAL_EXIT_ARGS(statement, predicate, ...) \
    (#statement, TESTRUN_DETAIL_STATEMENT(statement), (predicate), (__VA_ARGS__)) TESTRUN_GTEST_DETAIL_FATAL_REPORT
#define TESTRUN_GTEST_DETAIL_DEATH_ARGS(statement, ...) \
    TESTRUN_GTEST_DETAIL_EXIT_ARGS(statement, ::testing::internal::exited_unsuccessfully, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_DEATH_ARGS(statement, ...) \
    TESTRUN_GTEST_DETAIL_FATAL_EXIT_ARGS(statement, ::testing::internal::exited_unsuccessfully, __VA_ARGS__)
#define EXPECT_EXIT TESTRUN_GTEST_DETAIL_NONFATAL.death TESTRUN_GTEST_DETAIL_EXIT_ARGS
#define ASSERT_EXIT TESTRUN_GTEST_DETAIL_FATAL.death TESTRUN_GTEST_DETAIL_FATAL_EXIT_ARGS
#define EXPECT_DEATH TESTRUN_GTEST_DETAIL_NONFATAL.death TESTRUN_GTEST_DETAIL_DEATH_ARGS
#define ASSERT_DEATH TESTRUN_GTEST_DETAIL_FATAL.death TESTRUN_GTEST_DETAIL_FATAL_DEATH_ARGS
#define EXPECT_DEATH_IF_SUPPORTED EXPECT_DEATH
#define ASSERT_DEATH_IF_SUPPORTED ASSERT_DEATH
#if defined(NDEBUG)
#define TESTRUN_GTEST_DETAIL_DEBUG_DEATH(statement, ...) \
    if (true) {                                         \
        TESTRUN_DETAIL_STATEMENT(statement)();          \
    } else                                              \
        ::testrun::detail::Message()
#define EXPECT_DEBUG_DEATH TESTRUN_GTEST_DETAIL_DEBUG_DEATH
#define ASSERT_DEBUG_DEATH TESTRUN_GTEST_DETAIL_DEBUG_DEATH
#else
#define EXPECT_DEBUG_DEATH EXPECT_DEATH
#define ASSERT_DEBUG_DEATH ASSERT_DEATH
#endif

// EXPECT_PRED1(pred, v1) ... EXPECT_PRED5: the predicate called with the
// values holds; the failure shows each value.
#define TESTRUN_GTEST_DETAIL_PRED1(report, pred, v1) (#pred, {#v1}, (pred), (v1)) report
#define TESTRUN_GTEST_DETAIL_PRED2(report, pred, v1, v2) (#pred, {#v1, #v2}, (pred), (v1), (v2)) report
#define TESTRUN_GTEST_DETAIL_PRED3(report, pred, v1, v2, v3) (#pred, {#v1, #v2, #v3}, (pred), (v1), (v2), (v3)) report
#define TESTRUN_GTEST_DETAIL_PRED4(report, pred, v1, v2, v3, v4) \
    (#pred, {#v1, #v2, #v3, #v4}, (pred), (v1), (v2), (v3), (v4)) report
#define TESTRUN_GTEST_DETAIL_PRED5(report, pred, v1, v2, v3, v4, v5) \
    (#pred, {#v1, #v2, #v3, #v4, #v5}, (pred), (v1), (v2), (v3), (v4), (v5)) report
#define TESTRUN_GTEST_DETAIL_PRED1_ARGS(...) TESTRUN_GTEST_DETAIL_PRED1(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_PRED2_ARGS(...) TESTRUN_GTEST_DETAIL_PRED2(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_PRED3_ARGS(...) TESTRUN_GTEST_DETAIL_PRED3(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_PRED4_ARGS(...) TESTRUN_GTEST_DETAIL_PRED4(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_PRED5_ARGS(...) TESTRUN_GTEST_DETAIL_PRED5(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_PRED1_ARGS(...) \
    TESTRUN_GTEST_DETAIL_PRED1(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_PRED2_ARGS(...) \
    TESTRUN_GTEST_DETAIL_PRED2(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_PRED3_ARGS(...) \
    TESTRUN_GTEST_DETAIL_PRED3(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_PRED4_ARGS(...) \
    TESTRUN_GTEST_DETAIL_PRED4(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_PRED5_ARGS(...) \
    TESTRUN_GTEST_DETAIL_PRED5(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define ASSERT_PRED1 TESTRUN_GTEST_DETAIL_FATAL.predicate TESTRUN_GTEST_DETAIL_FATAL_PRED1_ARGS
#define EXPECT_PRED1 TESTRUN_GTEST_DETAIL_NONFATAL.predicate TESTRUN_GTEST_DETAIL_PRED1_ARGS
#define ASSERT_PRED2 TESTRUN_GTEST_DETAIL_FATAL.predicate TESTRUN_GTEST_DETAIL_FATAL_PRED2_ARGS
#define EXPECT_PRED2 TESTRUN_GTEST_DETAIL_NONFATAL.predicate TESTRUN_GTEST_DETAIL_PRED2_ARGS
#define ASSERT_PRED3 TESTRUN_GTEST_DETAIL_FATAL.predicate TESTRUN_GTEST_DETAIL_FATAL_PRED3_ARGS
#define EXPECT_PRED3 TESTRUN_GTEST_DETAIL_NONFATAL.predicate TESTRUN_GTEST_DETAIL_PRED3_ARGS
#define ASSERT_PRED4 TESTRUN_GTEST_DETAIL_FATAL.predicate TESTRUN_GTEST_DETAIL_FATAL_PRED4_ARGS
#define EXPECT_PRED4 TESTRUN_GTEST_DETAIL_NONFATAL.predicate TESTRUN_GTEST_DETAIL_PRED4_ARGS
#define ASSERT_PRED5 TESTRUN_GTEST_DETAIL_FATAL.predicate TESTRUN_GTEST_DETAIL_FATAL_PRED5_ARGS
#define EXPECT_PRED5 TESTRUN_GTEST_DETAIL_NONFATAL.predicate TESTRUN_GTEST_DETAIL_PRED5_ARGS

// EXPECT_PRED_FORMAT1(formatter, v1) ...: the formatter, called with the
// values' texts and the values, answers an AssertionResult.
#define TESTRUN_GTEST_DETAIL_FORMAT1(report, format, v1) ((format)(#v1, v1)) report
#define TESTRUN_GTEST_DETAIL_FORMAT2(report, format, v1, v2) ((format)(#v1, #v2, v1, v2)) report
#define TESTRUN_GTEST_DETAIL_FORMAT3(report, format, v1, v2, v3) ((format)(#v1, #v2, #v3, v1, v2, v3)) report
#define TESTRUN_GTEST_DETAIL_FORMAT4(report, format, v1, v2, v3, v4) \
    ((format)(#v1, #v2, #v3, #v4, v1, v2, v3, v4)) report
#define TESTRUN_GTEST_DETAIL_FORMAT5(report, format, v1, v2, v3, v4, v5) \
    ((format)(#v1, #v2, #v3, #v4, #v5, v1, v2, v3, v4, v5)) report
#define TESTRUN_GTEST_DETAIL_FORMAT1_ARGS(...) TESTRUN_GTEST_DETAIL_FORMAT1(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FORMAT2_ARGS(...) TESTRUN_GTEST_DETAIL_FORMAT2(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FORMAT3_ARGS(...) TESTRUN_GTEST_DETAIL_FORMAT3(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FORMAT4_ARGS(...) TESTRUN_GTEST_DETAIL_FORMAT4(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FORMAT5_ARGS(...) TESTRUN_GTEST_DETAIL_FORMAT5(TESTRUN_DETAIL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_FORMAT1_ARGS(...) \
    TESTRUN_GTEST_DETAIL_FORMAT1(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_FORMAT2_ARGS(...) \
    TESTRUN_GTEST_DETAIL_FORMAT2(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_FORMAT3_ARGS(...) \
    TESTRUN_GTEST_DETAIL_FORMAT3(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_FORMAT4_ARGS(...) \
    TESTRUN_GTEST_DETAIL_FORMAT4(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define TESTRUN_GTEST_DETAIL_FATAL_FORMAT5_ARGS(...) \
    TESTRUN_GTEST_DETAIL_FORMAT5(TESTRUN_GTEST_DETAIL_FATAL_REPORT, __VA_ARGS__)
#define ASSERT_PRED_FORMAT1 TESTRUN_GTEST_DETAIL_FATAL.formatted TESTRUN_GTEST_DETAIL_FATAL_FORMAT1_ARGS
#define EXPECT_PRED_FORMAT1 TESTRUN_GTEST_DETAIL_NONFATAL.formatted TESTRUN_GTEST_DETAIL_FORMAT1_ARGS
#define ASSERT_PRED_FORMAT2 TESTRUN_GTEST_DETAIL_FATAL.formatted TESTRUN_GTEST_DETAIL_FATAL_FORMAT2_ARGS
#define EXPECT_PRED_FORMAT2 TESTRUN_GTEST_DETAIL_NONFATAL.formatted TESTRUN_GTEST_DETAIL_FORMAT2_ARGS
#define ASSERT_PRED_FORMAT3 TESTRUN_GTEST_DETAIL_FATAL.formatted TESTRUN_GTEST_DETAIL_FATAL_FORMAT3_ARGS
#define EXPECT_PRED_FORMAT3 TESTRUN_GTEST_DETAIL_NONFATAL.formatted TESTRUN_GTEST_DETAIL_FORMAT3_ARGS
#define ASSERT_PRED_FORMAT4 TESTRUN_GTEST_DETAIL_FATAL.formatted TESTRUN_GTEST_DETAIL_FATAL_FORMAT4_ARGS
#define EXPECT_PRED_FORMAT4 TESTRUN_GTEST_DETAIL_NONFATAL.formatted TESTRUN_GTEST_DETAIL_FORMAT4_ARGS
#define ASSERT_PRED_FORMAT5 TESTRUN_GTEST_DETAIL_FATAL.formatted TESTRUN_GTEST_DETAIL_FATAL_FORMAT5_ARGS
#define EXPECT_PRED_FORMAT5 TESTRUN_GTEST_DETAIL_NONFATAL.formatted TESTRUN_GTEST_DETAIL_FORMAT5_ARGS

// FAIL() is a fatal failure, ADD_FAILURE() a non-fatal one, SUCCEED()
// notes nothing; each takes a streamed text. GTEST_SKIP() << "why" returns
// from the function it stands in and ends the case as ignored, with that
// reason, unless it fails.
// The failure of FAIL() and GTEST_FAIL(), where the macro's name stands.
#define TESTRUN_GTEST_DETAIL_FAILURE_AT(macro)                                                                      \
    ::testrun::detail::Failure {                                                                                    \
        "failed", ::testing::internal::macro_name_position(::testrun::SourcePosition::current(), sizeof(macro) - 1) \
    }
#if defined(__cpp_exceptions)
#define GTEST_FAIL()                                                                         \
    ::testing::internal::UnwindingFailure{TESTRUN_GTEST_DETAIL_FAILURE_AT("GTEST_FAIL()")} = \
        ::testrun::detail::Message()
#else
#define GTEST_FAIL()                                                                                \
    return ::testing::internal::ReturningFailure{TESTRUN_GTEST_DETAIL_FAILURE_AT("GTEST_FAIL()")} = \
               ::testrun::detail::Message()
#endif
#if !defined(GTEST_DONT_DEFINE_FAIL)
#if defined(__cpp_exceptions)
#define FAIL() \
    ::testing::internal::UnwindingFailure{TESTRUN_GTEST_DETAIL_FAILURE_AT("FAIL()")} = ::testrun::detail::Message()
#else
#define FAIL()                                                                                \
    return ::testing::internal::ReturningFailure{TESTRUN_GTEST_DETAIL_FAILURE_AT("FAIL()")} = \
               ::testrun::detail::Message()
#endif
#endif
#define ADD_FAILURE()                                                                                         \
    for (auto&& testrun_failure : ::testrun::detail::CheckSite(                                              \
                                      ::testing::internal::macro_name_position(                              \
                                          ::testrun::SourcePosition::current(), sizeof("ADD_FAILURE()") - 1), \
                                      false)                                                                 \
                                      .failure() TESTRUN_DETAIL_REPORT
#define GTEST_SUCCEED() ::testrun::detail::Message()
#if !defined(GTEST_DONT_DEFINE_SUCCEED)
#define SUCCEED() ::testrun::detail::Message()
#endif
#define GTEST_SKIP() return ::testing::internal::SkipRequest() = ::testrun::detail::Message()

// SCOPED_TRACE(message): "info: <file>:<line>: <message>" on every failure
// until the end of the enclosing block.
#define SCOPED_TRACE                                                                                            \
    const ::testing::ScopedTrace TESTRUN_DETAIL_CONCAT(testrun_trace_, __COUNTER__)(         \
        ::testrun::SourcePosition::current().file, static_cast<int>(::testrun::SourcePosition::current().line), \
        TESTRUN_GTEST_DETAIL_TRACE_ARGS
#define TESTRUN_GTEST_DETAIL_TRACE_ARGS(...) (__VA_ARGS__))

// ---------------------------------------------------------------------------
// Not offered: each fails to compile with a message that says so.

// An expression, so that it stands wherever the name could.
#define TESTRUN_GTEST_DETAIL_NOT_OFFERED(what, why) \
    ([] { static_assert(false, what " is not offered by testrun::gtest: " why); }())
// Matchers are GoogleMock's: <gmock/gmock.h> defines these anew.
#define EXPECT_THAT(...) \
    TESTRUN_GTEST_DETAIL_NOT_OFFERED("EXPECT_THAT", "matchers are GoogleMock's: include <gmock/gmock.h>")
#define ASSERT_THAT(...) \
    TESTRUN_GTEST_DETAIL_NOT_OFFERED("ASSERT_THAT", "matchers are GoogleMock's: include <gmock/gmock.h>")
#define EXPECT_FATAL_FAILURE(...) \
    TESTRUN_GTEST_DETAIL_NOT_OFFERED("EXPECT_FATAL_FAILURE", "a case cannot catch the failures it reports")
#define EXPECT_NONFATAL_FAILURE(...) \
    TESTRUN_GTEST_DETAIL_NOT_OFFERED("EXPECT_NONFATAL_FAILURE", "a case cannot catch the failures it reports")
#define ADD_FAILURE_AT(...) \
    TESTRUN_GTEST_DETAIL_NOT_OFFERED("ADD_FAILURE_AT", "a failure is reported where its check stands")
#define GTEST_FAIL_AT(...) \
    TESTRUN_GTEST_DETAIL_NOT_OFFERED("GTEST_FAIL_AT", "a failure is reported where its check stands")
#define EXPECT_HRESULT_SUCCEEDED(...) TESTRUN_GTEST_DETAIL_NOT_OFFERED("EXPECT_HRESULT_SUCCEEDED", "it is for Windows")
#define ASSERT_HRESULT_SUCCEEDED(...) TESTRUN_GTEST_DETAIL_NOT_OFFERED("ASSERT_HRESULT_SUCCEEDED", "it is for Windows")
#define EXPECT_HRESULT_FAILED(...) TESTRUN_GTEST_DETAIL_NOT_OFFERED("EXPECT_HRESULT_FAILED", "it is for Windows")
#define ASSERT_HRESULT_FAILED(...) TESTRUN_GTEST_DETAIL_NOT_OFFERED("ASSERT_HRESULT_FAILED", "it is for Windows")
// A case reads and sets death_test_style; the other flags are given on the
// command line or as GTEST_ settings.
#define TESTRUN_GTEST_DETAIL_FLAG(macro, name)                                                                  \
    (*[](auto testrun_tag) {                                                                                    \
        static_assert(::testing::internal::settable_flag(#name), macro " is not offered by testrun::gtest for " \
                                                                       #name ": give the flags on the command "  \
                                                                       "line (--gtest_filter=...) or as GTEST_ "  \
                                                                       "settings");                              \
        if constexpr (::testing::internal::settable_flag(#name)) {                                              \
            return &::testing::internal::SettableFlags<decltype(testrun_tag)>::name();                          \
        } else {                                                                                                \
            return static_cast<std::string*>(nullptr);                                                          \
        }                                                                                                       \
    }(0))
#define GTEST_FLAG(name) TESTRUN_GTEST_DETAIL_FLAG("GTEST_FLAG", name)
#define GTEST_FLAG_GET(name) static_cast<const std::string&>(TESTRUN_GTEST_DETAIL_FLAG("GTEST_FLAG_GET", name))
#define GTEST_FLAG_SET(name, value) (void)(TESTRUN_GTEST_DETAIL_FLAG("GTEST_FLAG_SET", name) = (value))
