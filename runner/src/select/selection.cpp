#include "select/selection.hpp"

#include <algorithm>
#include <string>

namespace testrun {
namespace {

bool matches_any(std::string_view name, const std::vector<std::string>& texts, bool exact) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return name_matches(name, text, exact); });
}

}  // namespace

bool name_matches(std::string_view name, std::string_view text, bool exact) {
    return exact ? name == text : name.find(text) != std::string_view::npos;
}

std::vector<TestDescriptor> select_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered) {
    std::vector<TestDescriptor> selected;
    selected.reserve(registered.size());
    for (const TestDescriptor* descriptor : registered) {
        const std::string_view name = descriptor->name;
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
        TestDescriptor kept = *descriptor;
        if (config.ignored_mode != IgnoredMode::NotRun) {
            kept.ignore = false;
        }
        selected.push_back(kept);
    }
    return selected;
}

PreparedRun prepare_run(const RunConfig& config, std::span<const TestDescriptor* const> registered) {
    PreparedRun prepared;
    std::vector<TestDescriptor> selected = select_tests(config, registered);
    prepared.filtered_out = registered.size() - selected.size();
    if (!config.run_benchmarks) {
        prepared.tests = std::move(selected);
        return prepared;
    }
    for (TestDescriptor& descriptor : selected) {
        if (descriptor.is_benchmark() && config.run_benchmarks) {
            prepared.benchmarks.push_back(descriptor);
        } else {
            prepared.tests.push_back(descriptor);
        }
    }
    return prepared;
}

}  // namespace testrun
