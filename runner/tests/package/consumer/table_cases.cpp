// Cases registered with a descriptor table of their own, with names that hold
// every character CMake gives a meaning to.
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "run_log.hpp"
#include "testrun/descriptor.hpp"
#include "testrun/main.hpp"

namespace {

// In ascending byte order, like any table the runner lists.
constexpr std::array<std::string_view, 6> kNames = {
    "-looks like an option",
    "back\\slash at the end\\",
    "closes ]] and ]=] early",
    "quote \" dollar $ and ${NOT_A_VARIABLE} hash #",
    "semi;colon",
    "square [brackets]",
};

// The index is a template argument because the function takes no parameters: each name gets a
// function of its own, and its address can go into entry_fn.
template <std::size_t Index>
testrun::TestResult run_case() {
    record_run(kNames[Index]);
    return testrun::TestResult::success();
}

// Designated initializers have to follow the order in which TestDescriptor declares its members,
// so reordering those breaks this function.
constexpr testrun::TestDescriptor describe(std::string_view name, testrun::TestFn entry_fn) {
    return testrun::TestDescriptor{
        .name = name,
        .source_path = "table_cases.cpp",
        .start_line = 1,
        .start_col = 1,
        .end_line = 1,
        .end_col = 1,
        .test_kind = testrun::TestKind::Unit,
        .entry_fn = entry_fn,
    };
}

// Index 2 pairs kNames[2] with run_case<2>, so the name a descriptor carries is the one its
// function logs.
template <std::size_t... Index>
constexpr auto describe_all(std::index_sequence<Index...>) {
    return std::array<testrun::TestDescriptor, sizeof...(Index)>{describe(kNames[Index], &run_case<Index>)...};
}

// kTests points into this array. A constexpr pointer needs a target with static storage, so the
// descriptors can't be locals of point_at_all.
constexpr auto kDescriptors = describe_all(std::make_index_sequence<kNames.size()>());

template <std::size_t... Index>
constexpr auto point_at_all(std::index_sequence<Index...>) {
    return std::array<const testrun::TestDescriptor*, sizeof...(Index)>{&kDescriptors[Index]...};
}

constexpr auto kTests = point_at_all(std::make_index_sequence<kNames.size()>());

}  // namespace

int main(int argc, char** argv) { testrun::test_main_static(argc, argv, kTests); }
