#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "base/io.hpp"
#include "run/model/run_event.hpp"
#include "select/selection.hpp"

namespace testrun {

// Whether a group makes a run hold any of its cases back: a serial one, or
// one with a set-up or tear-down.
inline bool holds_cases_back(const CaseGroup& group) {
    return group.serial || group.set_up != nullptr || group.tear_down != nullptr;
}

// The one place that decides how a run goes, whoever executes it (the run
// loop in this process, or the supervisor through its workers): how the run
// is announced, the order its cases start in, when a failure ends it, what
// runs next when a worker dies, and which failures run again alone. The
// executors only carry it out.
//
// Cases are named by their position in the prepared run: the tests, then the
// benchmarks.
class RunPlan {
public:
    // `prepared` must outlive the plan. With `again_alone`, a test that fails
    // beside others runs again alone before it is reported (see
    // runs_again_alone).
    RunPlan(const PreparedRun& prepared, std::optional<std::uint64_t> shuffle_seed, bool fail_fast,
            bool again_alone = false);

    const PreparedRun& prepared() const { return prepared_; }
    std::size_t size() const { return prepared_.tests.size() + prepared_.benchmarks.size(); }
    const TestDescriptor& at(std::size_t id) const {
        return id < prepared_.tests.size() ? *prepared_.tests[id] : *prepared_.benchmarks[id - prepared_.tests.size()];
    }
    bool is_test(std::size_t id) const { return id < prepared_.tests.size(); }
    std::optional<std::uint64_t> shuffle_seed() const { return shuffle_seed_; }

    // How every run begins: the count of cases filtered out, then the start
    // with the count selected and the seed.
    IoResult<> announce(RunEventSink& sink) const;

    // The tests' order as positions among the prepared tests; empty when they
    // run as prepared, so that an unshuffled run takes no memory per case.
    // Benchmarks always run after the tests, as prepared.
    std::vector<std::size_t> test_order() const;
    // Every case's position, in the order the run starts them.
    std::vector<std::size_t> run_order() const;

    // Whether a test that ended with `outcome` ends the run (fail-fast).
    // Benchmarks never do.
    bool stops_after(const TestOutcome& outcome) const { return fail_fast_ && outcome.is_failure(); }

    // Work for one worker: cases by position in the order to run them, or the
    // whole run in the plan's own order, on so many threads.
    struct Batch {
        std::optional<std::vector<std::size_t>> cases;
        std::size_t thread_count = 1;
    };
    std::deque<Batch> first_batches(std::size_t thread_count) const;
    // How many workers share the run's tests at once: `asked`, else as many
    // as pays for a run of this size on `thread_count` threads; never more
    // than the threads, and one while the tests are no more than the threads.
    std::size_t worker_count(std::size_t thread_count, std::optional<std::size_t> asked) const;
    // The tests, in run order, shared among at most `workers` batches whose
    // threads add up to `thread_count`: the cases of a group that holds
    // cases back stay together, and each group (or case of none) goes to
    // the batch with the fewest cases so far for its threads. The benchmarks are none of them: they run afterwards, by
    // themselves (benchmark_batch).
    std::vector<Batch> worker_batches(std::size_t thread_count, std::size_t workers) const;
    // The benchmarks in run order, on one thread, when there are any.
    std::optional<Batch> benchmark_batch() const;
    // How many tests of the batch run at a time at most.
    std::size_t at_once(const Batch& batch) const;
    // What runs after a worker died. `unknown` are the cases that were
    // running beside each other when no one of them could be named as the
    // cause: each runs again alone, so that the one that brings its worker
    // down again is found. Then every case not yet `finished`, in run order,
    // on `thread_count` threads. With a `share`, only the cases in it (a
    // worker's of several).
    std::deque<Batch> after_death(std::span<const std::size_t> unknown, const std::vector<bool>& finished,
                                  std::size_t thread_count, const std::vector<std::size_t>* share = nullptr) const;

    // Whether the test at `id` that ended with `outcome`, in a batch that ran
    // `at_once` cases at a time, is held back and runs again alone once its
    // batch is over: a failure beside others may come from state the cases
    // share. Never with fail-fast, which ends the run at the failure; never
    // for a case over its time limit, whose verdict is about its time.
    bool runs_again_alone(std::size_t id, const TestOutcome& outcome, std::size_t at_once) const {
        return again_alone_ && !fail_fast_ && is_test(id) && at_once > 1 && outcome.is_failure() &&
               outcome.kind() != TestOutcome::Kind::TimeLimitExceeded;
    }
    // The held-back cases' runs alone: one batch each, on one thread, in run
    // order, so that the report's order does not depend on which failed
    // first.
    std::deque<Batch> alone(std::span<const std::size_t> held) const;
    // What is reported of a case that ran again alone: its first run's
    // completion, whose failure is the one seen (kept whole, and the same
    // whichever way the run alone went), with a note when it passed alone.
    static TestCompletion after_alone(TestCompletion first, const TestOutcome& alone);

private:
    const PreparedRun& prepared_;
    std::optional<std::uint64_t> shuffle_seed_;
    bool fail_fast_ = false;
    bool again_alone_ = false;
};

}  // namespace testrun
