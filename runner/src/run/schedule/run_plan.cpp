#include "run/schedule/run_plan.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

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

namespace {

// Fewer tests than this per worker do not pay for another worker's start: a
// worker's main thread costs a few microseconds per case, a fork about a
// millisecond (bench/README.md has the figures).
constexpr std::size_t kTestsPerWorker = 500;
// Threads per worker, at least, by default: beyond three or four workers the
// supervisor, which takes in every worker's events, gains nothing more.
constexpr std::size_t kThreadsPerWorker = 4;

// The group whose cases stay in one worker: the outermost that holds any
// of them back. A group that holds nothing back (the layer's group around
// every case, without environments) ties its cases to nothing.
const CaseGroup* binding_group(const TestDescriptor& descriptor) {
    const CaseGroup* binding = nullptr;
    for (const CaseGroup* group = descriptor.group; group != nullptr; group = group->outer) {
        if (holds_cases_back(*group)) binding = group;
    }
    return binding;
}

}  // namespace

std::size_t RunPlan::worker_count(std::size_t thread_count, std::optional<std::size_t> asked) const {
    const std::size_t tests = prepared_.tests.size();
    // While every test has a thread of its own, one worker starts them all
    // at once, before the first finishes, as the run loop does.
    if (tests <= thread_count) return 1;
    const std::size_t wanted =
        asked.value_or(std::min(thread_count / kThreadsPerWorker, tests / kTestsPerWorker));
    return std::max<std::size_t>(1, std::min(wanted, thread_count));
}

namespace {

// The threads shared out as evenly as they go, the first batches taking one
// more when they do not divide.
void share_threads(std::vector<RunPlan::Batch>& batches, std::size_t thread_count) {
    for (std::size_t i = 0; i < batches.size(); ++i) {
        batches[i].thread_count = thread_count / batches.size() + (i < thread_count % batches.size() ? 1 : 0);
    }
}

}  // namespace

std::vector<RunPlan::Batch> RunPlan::worker_batches(std::size_t thread_count, std::size_t workers) const {
    std::vector<Batch> batches(workers, Batch{std::vector<std::size_t>(), 0});
    // Each batch's cases in proportion to its threads, so that a batch with
    // a thread fewer is not given as much to do and ends last.
    share_threads(batches, thread_count);
    const auto fuller = [&](std::size_t a, std::size_t b) {
        return batches[a].cases->size() * batches[b].thread_count > batches[b].cases->size() * batches[a].thread_count;
    };
    std::unordered_map<const CaseGroup*, std::size_t> placed;
    for (std::size_t id : run_order()) {
        if (!is_test(id)) continue;
        const CaseGroup* group = binding_group(at(id));
        std::size_t to = 0;
        if (const auto found = group != nullptr ? placed.find(group) : placed.end(); found != placed.end()) {
            to = found->second;
        } else {
            for (std::size_t i = 1; i < workers; ++i) {
                if (fuller(to, i)) to = i;
            }
            if (group != nullptr) placed.emplace(group, to);
        }
        batches[to].cases->push_back(id);
    }
    // Fewer groups than workers leave some without cases: the threads are
    // shared among the others.
    if (std::erase_if(batches, [](const Batch& batch) { return batch.cases->empty(); }) > 0) {
        share_threads(batches, thread_count);
    }
    return batches;
}

std::optional<RunPlan::Batch> RunPlan::benchmark_batch() const {
    if (prepared_.benchmarks.empty()) return std::nullopt;
    Batch batch{std::vector<std::size_t>(), 1};
    for (std::size_t id = prepared_.tests.size(); id < size(); ++id) batch.cases->push_back(id);
    return batch;
}

std::size_t RunPlan::at_once(const Batch& batch) const {
    const std::size_t tests =
        batch.cases ? static_cast<std::size_t>(std::count_if(batch.cases->begin(), batch.cases->end(),
                                                             [this](std::size_t id) { return is_test(id); }))
                    : prepared_.tests.size();
    return std::min(batch.thread_count, tests);
}

std::deque<RunPlan::Batch> RunPlan::after_death(std::span<const std::size_t> unknown, const std::vector<bool>& finished,
                                                std::size_t thread_count,
                                                const std::vector<std::size_t>* share) const {
    std::deque<Batch> batches;
    for (std::size_t id : unknown) batches.push_back(Batch{std::vector<std::size_t>{id}, 1});
    std::vector<bool> left(size(), share == nullptr);
    if (share != nullptr) {
        for (std::size_t id : *share) left[id] = true;
    }
    for (std::size_t id : unknown) left[id] = false;
    std::vector<std::size_t> rest;
    for (std::size_t id : run_order()) {
        if (left[id] && !finished[id]) rest.push_back(id);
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
