#pragma once

// Declaring cases with markers instead of an explicit table:
//
//   TESTRUN_TEST(parses_empty_input) { CHECK(parse("").empty()); }
//   TESTRUN_TEST(rejects_garbage, testrun::should_panic("bad input")) { parse("@"); }
//   TESTRUN_TEST(talks_to_network, testrun::ignore("needs a network")) { ... }
//   TESTRUN_BENCH(parse_speed, bencher) { bencher.iter([] { parse("x"); }); }
//   TESTRUN_FIXTURE_TEST(inserts_a_row, Database) { insert(1); CHECK_EQ(rows(), 1); }
//   TESTRUN_TABLE(trims, kTrimRows, row) { CHECK_EQ(trim(row.input), row.expected); }
//   TESTRUN_SUITE(parsing) { TESTRUN_TEST(empty) { ... } }   // the case parsing::empty
//
// Write the case's name directly after the opening parenthesis: its recorded
// column is the marker's column plus the length of the marker and "(".
// Programs made only of marked cases link testrun::main, which provides main.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#if !defined(__GLIBCXX__)
#include <ranges>
#endif

#include "testrun/bench.hpp"
#include "testrun/check.hpp"
#include "testrun/descriptor.hpp"
#include "testrun/fixture.hpp"
#include "testrun/registry.hpp"
#include "testrun/source_position.hpp"

namespace testrun {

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

// A suite's path as a template argument, so that a suite's namespace can say
// its name as often as it is opened (see TESTRUN_SUITE).
template <std::size_t Size>
struct SuitePath {
    char text[Size] = {};
    constexpr SuitePath(const char (&path)[Size]) {
        for (std::size_t index = 0; index < Size; ++index) {
            text[index] = path[index];
        }
    }
    constexpr std::string_view view() const { return std::string_view(text, Size - 1); }
};

// The suite that the markers of a namespace see, by the name testrun_suite:
// none at the top, the nearest TESTRUN_SUITE's inside one.
struct NoSuite {
    static constexpr std::string_view path{};
};
template <SuitePath Path>
struct Suite {
    static constexpr std::string_view path = Path.view();
};

// A suite opens at the top, again where it is already open, or as a path
// that goes on from the open one (outer::inner inside outer); a suite under
// another name inside one would be named as if it stood alone.
template <class Outer, SuitePath Path>
constexpr bool opens_suite() {
    constexpr std::string_view outer = Outer::path;
    constexpr std::string_view path = Path.view();
    return outer.empty() || outer == path || (path.starts_with(outer) && path.substr(outer.size()).starts_with("::"));
}

// A table of cases: one case per row, named <suite>::<table>::<label>.
struct TableDeclaration {
    std::string_view suite;
    std::string_view name;
    SourcePosition where;
    std::uint32_t marker_length;
    Modifiers modifiers;
};

template <class Rows>
using RowOf = std::remove_cvref_t<std::ranges::range_reference_t<Rows>>;

// A row with a member `label` (any text) is named by it; others by their index.
template <class Row>
concept LabelledRow = requires(const Row& row) {
    text_view(row.label);
};

template <class Row>
std::string row_label(const Row& row, std::size_t index) {
    if constexpr (LabelledRow<Row>) {
        if (const std::optional<std::string_view> label = text_view(row.label)) {
            return std::string(*label);
        }
    }
    return std::to_string(index);
}

template <class Row, void (*Body)(const Row&)>
TestResult row_entry(const void* row) {
    Body(*static_cast<const Row*>(row));
    return TestResult::success();
}

template <auto Rows, auto Body>
void expand_table(const void* context) {
    const TableDeclaration& table = *static_cast<const TableDeclaration*>(context);
    using Row = RowOf<decltype(Rows())>;
    static_assert(std::is_lvalue_reference_v<std::ranges::range_reference_t<decltype(Rows())>>,
                  "the rows of a table are kept (in an array or a container): each case refers to its row");
    std::string prefix;
    if (!table.suite.empty()) {
        prefix.append(table.suite).append("::");
    }
    prefix.append(table.name).append("::");
    const SourcePosition name_at{table.where.file, table.where.line, table.where.column + table.marker_length};
    const NamePlace place{name_at, static_cast<std::uint32_t>(table.name.size())};
    std::size_t index = 0;
    for (const Row& row : Rows()) {
        add_case(prefix + row_label(row, index), place, BoundFn{&row_entry<Row, Body>, &row}, table.modifiers);
        ++index;
    }
}

}  // namespace detail

}  // namespace testrun

// Outside any suite, the markers see this one (see TESTRUN_SUITE).
using testrun_suite = ::testrun::detail::NoSuite;

// The markers are object-like macros, like the checks (see check.hpp): each
// begins the declaration of a MarkerPlace made at the marker's own position,
// and a function-like helper takes the case's name and modifiers from the
// source, names that place, registers the case and begins its function.
#define TESTRUN_DETAIL_MARKER_PLACE                                                            \
    static constexpr ::testrun::detail::MarkerPlace<::testrun::SourcePosition::current().line, \
                                                    ::testrun::SourcePosition::current().column>

#define TESTRUN_DETAIL_REGISTER(name, marker, entry, ...)                                       \
    static const ::testrun::detail::Registration testrun_registration_##name(                   \
        testrun_suite::path, #name, testrun_place_##name.position(), sizeof(marker) - 1, entry, \
        ::testrun::detail::collect(__VA_ARGS__))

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

// A case bound to a fixture type: its body is a member of a class derived
// from the fixture, so the fixture's members are in scope (see fixture.hpp
// for the order of set-up, body and tear-down).
#define TESTRUN_FIXTURE_TEST TESTRUN_DETAIL_MARKER_PLACE TESTRUN_DETAIL_FIXTURE_TEST
#define TESTRUN_DETAIL_FIXTURE_TEST(name, fixture, ...)                                                          \
    testrun_place_##name{::testrun::SourcePosition::current().file};                                             \
    namespace {                                                                                                  \
    struct testrun_case_##name : fixture {                                                                       \
        void testrun_body();                                                                                     \
        friend ::testrun::detail::FixtureAccess;                                                                 \
    };                                                                                                           \
    }                                                                                                            \
    TESTRUN_DETAIL_REGISTER(                                                                                     \
        name, "TESTRUN_FIXTURE_TEST(",                                                                           \
        ::testrun::TestFn(&::testrun::detail::fixture_entry<testrun_case_##name, testrun_place_##name,           \
                                                            sizeof("TESTRUN_FIXTURE_TEST(") - 1>) __VA_OPT__(, ) \
            __VA_ARGS__);                                                                                        \
    void testrun_case_##name::testrun_body()

// A table of cases: rows is an array or a container (kept for the life of the
// program, or a temporary the table keeps), and each row is a case of its own
// named name::<the row's label member, or its index>, whose body sees the row
// as `row`. The markers after `row` apply to every row.
#define TESTRUN_TABLE TESTRUN_DETAIL_MARKER_PLACE TESTRUN_DETAIL_TABLE
#define TESTRUN_DETAIL_TABLE(name, rows, row, ...)                                                 \
    testrun_place_##name{::testrun::SourcePosition::current().file};                               \
    static const auto& testrun_rows_##name() {                                                     \
        static const auto& testrun_rows = rows;                                                    \
        return testrun_rows;                                                                       \
    }                                                                                              \
    static void name(const ::testrun::detail::RowOf<decltype(testrun_rows_##name())>& row);        \
    static constexpr ::testrun::detail::TableDeclaration testrun_table_##name{                     \
        testrun_suite::path, #name, testrun_place_##name.position(), sizeof("TESTRUN_TABLE(") - 1, \
        ::testrun::detail::collect(__VA_ARGS__)};                                                  \
    static const ::testrun::detail::DeferredRegistration testrun_registration_##name(              \
        &::testrun::detail::expand_table<&testrun_rows_##name, &name>, &testrun_table_##name);     \
    static void name(const ::testrun::detail::RowOf<decltype(testrun_rows_##name())>& row)

// A suite: the cases declared inside the braces that follow are named
// path::case, and path is also the namespace they are declared in. A suite
// may be opened again, in the same file or others; a suite inside a suite is
// written with its whole path, TESTRUN_SUITE(outer::inner).
#define TESTRUN_SUITE(path)                                                                              \
    namespace path {                                                                                     \
    static_assert(::testrun::detail::opens_suite<testrun_suite, #path>(),                                \
                  "a suite inside another is written with its whole path: TESTRUN_SUITE(outer::inner)"); \
    using testrun_suite = ::testrun::detail::Suite<#path>;                                               \
    }                                                                                                    \
    namespace path
