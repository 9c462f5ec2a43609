#pragma once

// Declaring cases with markers instead of an explicit table:
//
//   TESTRUN_TEST(parses_empty_input) { CHECK(parse("").empty()); }
//   TESTRUN_TEST(rejects_garbage, testrun::should_panic("bad input")) { parse("@"); }
//   TESTRUN_TEST(talks_to_network, testrun::ignore("needs a network")) { ... }
//   TESTRUN_BENCH(parse_speed, bencher) { bencher.iter([] { parse("x"); }); }
//
// Write the case's name directly after the opening parenthesis: its recorded
// column is the marker's column plus the length of the marker and "(".
// Programs made only of marked cases link testrun::main, which provides main.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "testrun/bench.hpp"
#include "testrun/check.hpp"
#include "testrun/descriptor.hpp"
#include "testrun/source_position.hpp"

namespace testrun {

namespace detail {

struct Modifiers {
    ShouldPanic should_panic = ShouldPanic::no();
    bool ignore = false;
    std::optional<std::string_view> ignore_message;
    TestKind test_kind = TestKind::Unit;
};

}  // namespace detail

// The expected-panic marker: passes only when the case fails, and when a text
// is given, only when the failure's text contains it.
struct ShouldPanicMarker {
    ShouldPanic value = ShouldPanic::yes();
    constexpr ShouldPanicMarker operator()(std::string_view expected) const {
        return ShouldPanicMarker{ShouldPanic::with_expected(expected)};
    }
    constexpr void apply(detail::Modifiers& modifiers) const { modifiers.should_panic = value; }
};
inline constexpr ShouldPanicMarker should_panic{};

// The ignore marker: the case is skipped unless --ignored or --include-ignored.
struct IgnoreMarker {
    std::optional<std::string_view> reason;
    constexpr IgnoreMarker operator()(std::string_view why) const { return IgnoreMarker{why}; }
    constexpr void apply(detail::Modifiers& modifiers) const {
        modifiers.ignore = true;
        modifiers.ignore_message = reason;
    }
};
inline constexpr IgnoreMarker ignore{};

// The kind a case reports as (unit test unless said otherwise).
struct KindMarker {
    TestKind kind;
    constexpr void apply(detail::Modifiers& modifiers) const { modifiers.test_kind = kind; }
};
inline constexpr KindMarker unit_test{TestKind::Unit};
inline constexpr KindMarker integration_test{TestKind::Integration};
inline constexpr KindMarker documentation_test{TestKind::Documentation};
inline constexpr KindMarker unknown_kind{TestKind::Unknown};

namespace detail {

template <class... Marker>
constexpr Modifiers collect(const Marker&... markers) {
    Modifiers modifiers;
    (markers.apply(modifiers), ...);
    return modifiers;
}

// Adds a case to the program's registry at static initialisation.
struct Registration {
    Registration(std::string_view name, SourcePosition where, std::uint32_t marker_length, EntryFn entry_fn,
                 const Modifiers& modifiers);
};

// Where a marker stands. Its line and column ride in the type, because the
// marker states its place before the case's name is known (see below).
template <std::uint32_t Line, std::uint32_t Column>
struct MarkerPlace {
    const char* file;
    constexpr SourcePosition position() const { return SourcePosition{file, Line, Column}; }
};

template <void (*Body)(Bencher&)>
TestResult bench_entry(Bencher& bencher) {
    Body(bencher);
    return TestResult::success();
}

}  // namespace detail

// Every case registered with a marker, in ascending byte order of names.
std::span<const TestDescriptor* const> registered_tests();

}  // namespace testrun

// The markers are object-like macros, like the checks (see check.hpp): each
// begins the declaration of a MarkerPlace made at the marker's own position,
// and a function-like helper takes the case's name and modifiers from the
// source, names that place, registers the case and begins its function.
#define TESTRUN_DETAIL_MARKER_PLACE                                                            \
    static constexpr ::testrun::detail::MarkerPlace<::testrun::SourcePosition::current().line, \
                                                    ::testrun::SourcePosition::current().column>

#define TESTRUN_DETAIL_REGISTER(name, marker, entry, ...)                     \
    static const ::testrun::detail::Registration testrun_registration_##name( \
        #name, testrun_place_##name.position(), sizeof(marker) - 1, entry, ::testrun::detail::collect(__VA_ARGS__))

#define TESTRUN_TEST TESTRUN_DETAIL_MARKER_PLACE TESTRUN_DETAIL_TEST
#define TESTRUN_DETAIL_TEST(name, ...)                                                              \
    testrun_place_##name{::testrun::SourcePosition::current().file};                                \
    static void name();                                                                             \
    TESTRUN_DETAIL_REGISTER(name, "TESTRUN_TEST(",                                                  \
                            ::testrun::TestFn(&::testrun::entry<name>) __VA_OPT__(, ) __VA_ARGS__); \
    static void name()

#define TESTRUN_BENCH TESTRUN_DETAIL_MARKER_PLACE TESTRUN_DETAIL_BENCH
#define TESTRUN_DETAIL_BENCH(name, bencher, ...)                                                                   \
    testrun_place_##name{::testrun::SourcePosition::current().file};                                               \
    static void name(::testrun::Bencher&);                                                                         \
    TESTRUN_DETAIL_REGISTER(name, "TESTRUN_BENCH(",                                                                \
                            ::testrun::BenchFn(&::testrun::detail::bench_entry<name>) __VA_OPT__(, ) __VA_ARGS__); \
    static void name(::testrun::Bencher& bencher)
