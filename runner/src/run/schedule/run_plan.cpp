#include "run/schedule/run_plan.hpp"

#include <algorithm>
#include <string_view>

#include "select/shuffle.hpp"

namespace testrun {

RunPlan::RunPlan(const PreparedRun& prepared, std::optional<std::uint64_t> shuffle_seed, bool fail_fast,
                 bool again_alone)
    : prepared_(prepared), shuffle_seed_(shuffle_seed), fail_fast_(fail_fast), again_alone_(again_alone) {}

IoResult<> RunPlan::announce(RunEventSink& sink) const {
    if (auto status = sink.on_event(FilteredOut{prepared_.filtered_out}); !status) return status;
    return sink.on_event(RunStarted{size(), shuffle_seed_});
}

std::vector<std::size_t> RunPlan::test_order() const {
    if (!shuffle_seed_.has_value()) return {};
    std::vector<std::string_view> names;
    names.reserve(prepared_.tests.size());
    for (const TestDescriptor* descriptor : prepared_.tests) names.push_back(descriptor->name);
    return shuffle_order(names, *shuffle_seed_);
}

std::vector<std::size_t> RunPlan::run_order() const {
    std::vector<std::size_t> order = test_order();
    if (order.empty()) {
        for (std::size_t id = 0; id < prepared_.tests.size(); ++id) order.push_back(id);
    }
    for (std::size_t id = prepared_.tests.size(); id < size(); ++id) order.push_back(id);
    return order;
}

std::deque<RunPlan::Batch> RunPlan::first_batches(std::size_t thread_count) const {
    std::deque<Batch> batches;
    if (size() > 0) batches.push_back(Batch{std::nullopt, thread_count});
    return batches;
}

std::size_t RunPlan::at_once(const Batch& batch) const {
    const std::size_t tests =
        batch.cases ? static_cast<std::size_t>(std::count_if(batch.cases->begin(), batch.cases->end(),
                                                             [this](std::size_t id) { return is_test(id); }))
                    : prepared_.tests.size();
    return std::min(batch.thread_count, tests);
}

std::deque<RunPlan::Batch> RunPlan::after_death(std::span<const std::size_t> unknown, const std::vector<bool>& finished,
                                                std::size_t thread_count) const {
    std::deque<Batch> batches;
    for (std::size_t id : unknown) batches.push_back(Batch{std::vector<std::size_t>{id}, 1});
    std::vector<std::size_t> rest;
    for (std::size_t id : run_order()) {
        if (!finished[id] && std::find(unknown.begin(), unknown.end(), id) == unknown.end()) rest.push_back(id);
    }
    if (!rest.empty()) batches.push_back(Batch{std::move(rest), thread_count});
    return batches;
}

std::deque<RunPlan::Batch> RunPlan::alone(std::span<const std::size_t> held) const {
    std::deque<Batch> batches;
    if (held.empty()) return batches;
    for (std::size_t id : run_order()) {
        if (std::find(held.begin(), held.end(), id) != held.end()) batches.push_back(Batch{std::vector{id}, 1});
    }
    return batches;
}

TestCompletion RunPlan::after_alone(TestCompletion first, const TestOutcome& alone) {
    if (alone.kind() == TestOutcome::Kind::Passed) {
        first.captured_output.add_note("note: passed when run again alone: it shares state with the cases that ran "
                                       "beside it");
    }
    return first;
}

}  // namespace testrun
