/*
 * Decides which registered cases a run holds and splits them into tests and benchmarks.
 * prepare_run calls select_tests, which drops each descriptor at the first rule it fails, then
 * takes over the survivors together with the copies some of them point to.
 */
#include "select/selection.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace testrun {
namespace {

bool matches_any(std::string_view name, const std::vector<std::string>& texts, bool exact) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return name_matches(name, text, exact); });
}

}  // namespace

bool name_matches(std::string_view name, std::string_view text, bool exact) {
    // Without `exact`, an empty text is found in every name; with it, only an empty name matches.
    return exact ? name == text : name.find(text) != std::string_view::npos;
}

Selection select_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered) {
    Selection selected;
    selected.cases.reserve(registered.size());
    for (const TestDescriptor* descriptor : registered) {
        const std::string_view name = descriptor->name;
        // matches_any is false for an empty list, so having no filters needs its own check to let
        // every name through. The skips need none.
        if (!config.filters.empty() && !matches_any(name, config.filters, config.exact)) {
            continue;
        }
        if (matches_any(name, config.skip, config.exact)) {
            continue;
        }
        if (config.exclude_should_panic && descriptor->should_panic.is_expected()) {
            continue;
        }
        if (config.ignored_mode == IgnoredMode::Only && !descriptor->ignore) {
            continue;
        }
        if (descriptor->ignore && config.ignored_mode != IgnoredMode::NotRun) {
            auto lifted = std::make_unique<TestDescriptor>(*descriptor);
            lifted->ignore = false;
            // The pointer is taken before the move empties `lifted`; the copy itself stays put on
            // the heap.
            selected.cases.push_back(lifted.get());
            selected.lifted.push_back(std::move(lifted));
        } else {
            selected.cases.push_back(descriptor);
        }
    }
    return selected;
}

PreparedRun prepare_run(const RunConfig& config, std::span<const TestDescriptor* const> registered) {
    PreparedRun prepared;
    Selection selected = select_tests(config, registered);
    // Must come before the cases are moved out: 10 registered and 7 selected give 3.
    prepared.filtered_out = registered.size() - selected.cases.size();
    prepared.lifted = std::move(selected.lifted);
    if (!config.run_benchmarks) {
        prepared.tests = std::move(selected.cases);
        return prepared;
    }
    for (const TestDescriptor* descriptor : selected.cases) {
        if (descriptor->is_benchmark()) {
            prepared.benchmarks.push_back(descriptor);
        } else {
            prepared.tests.push_back(descriptor);
        }
    }
    return prepared;
}

}  // namespace testrun
