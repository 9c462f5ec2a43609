#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "cli/run_config.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

// A filter or skip text against a case's name: the whole name with `exact`,
// else any contiguous part of it. Case-sensitive, no wildcards.
bool name_matches(std::string_view name, std::string_view text, bool exact);

// Copies of the registered descriptors whose ignore mark a run of ignored
// cases lifts. They are held by pointer, so that moving their owner leaves
// them where the selected cases refer to them.
using LiftedDescriptors = std::vector<std::unique_ptr<const TestDescriptor>>;

// The selected cases, in registration order. A case refers to its registered
// descriptor, which lives for the program and stays where it is, unless the
// ignored mode lifts its ignore mark: it then refers to a copy in `lifted`
// without the mark. A run holds a descriptor once, not twice.
struct Selection {
    std::vector<const TestDescriptor*> cases;
    LiftedDescriptors lifted;
};

// Filters, skips, the expected-panic exclusion and the ignored mode, in that
// order. Registration order is kept; only `ignore` may change.
Selection select_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered);

// The selected cases split for a run (see Selection). Benchmark functions
// stay in `tests`, to run once as tests, unless benchmarks are run.
struct PreparedRun {
    std::vector<const TestDescriptor*> tests;
    std::vector<const TestDescriptor*> benchmarks;
    std::size_t filtered_out = 0;
    LiftedDescriptors lifted;
};

PreparedRun prepare_run(const RunConfig& config, std::span<const TestDescriptor* const> registered);

}  // namespace testrun
