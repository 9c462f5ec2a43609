#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "cli/run_config.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

// A filter or skip text against a case's name: the whole name with `exact`,
// else any contiguous part of it. Case-sensitive, no wildcards.
bool name_matches(std::string_view name, std::string_view text, bool exact);

// Filters, skips, the expected-panic exclusion and the ignored mode, in that
// order. Registration order is kept; only `ignore` may change.
std::vector<TestDescriptor> select_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered);

// The selected cases split for a run. Benchmark functions stay in `tests`,
// to run once as tests, unless benchmarks are run.
struct PreparedRun {
    std::vector<TestDescriptor> tests;
    std::vector<TestDescriptor> benchmarks;
    std::size_t filtered_out = 0;
};

PreparedRun prepare_run(const RunConfig& config, std::span<const TestDescriptor* const> registered);

}  // namespace testrun
