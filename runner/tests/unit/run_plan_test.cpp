// The plan's choice of what runs again alone, in what order, and what is
// reported of the two runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "run/schedule/run_plan.hpp"

namespace testrun {
namespace {

struct Plan {
    std::vector<std::string> names;  // what the descriptors' names refer to
    std::vector<TestDescriptor> descriptors;
    PreparedRun prepared;

    // `tests` tests, then one benchmark.
    explicit Plan(std::size_t tests) : names(tests + 1), descriptors(tests + 1) {
        for (std::size_t id = 0; id < descriptors.size(); ++id) {
            names[id] = "case_" + std::to_string(id);
            descriptors[id].name = names[id];
            (id < tests ? prepared.tests : prepared.benchmarks).push_back(&descriptors[id]);
        }
    }
};

TEST(RunPlan, RunsAgainAloneOnlyAFailureBesideOthers) {
    struct Case {
        const char* what;
        bool again_alone;
        bool fail_fast;
        std::size_t id;
        TestOutcome outcome;
        std::size_t at_once;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"a failure beside others", true, false, 0, TestOutcome::failed(), 2, true},
        {"a failure with a message", true, false, 1, TestOutcome::failed_with_message("m"), 4, true},
        {"the setting off", false, false, 0, TestOutcome::failed(), 2, false},
        {"fail-fast", true, true, 0, TestOutcome::failed(), 2, false},
        {"one at a time", true, false, 0, TestOutcome::failed(), 1, false},
        {"a pass", true, false, 0, TestOutcome::passed(), 2, false},
        {"an ignored case", true, false, 0, TestOutcome::ignored(), 2, false},
        {"over its time limit", true, false, 0, TestOutcome::time_limit_exceeded(), 2, false},
        {"a benchmark", true, false, 3, TestOutcome::failed(), 2, false},
    };
    Plan plan(3);
    for (const Case& each : cases) {
        const RunPlan run(plan.prepared, std::nullopt, each.fail_fast, each.again_alone);
        EXPECT_EQ(run.runs_again_alone(each.id, each.outcome, each.at_once), each.expected) << each.what;
    }
}

// Benchmarks run one at a time after the tests: only the tests of a batch
// count for how many run beside each other.
TEST(RunPlan, CountsTheTestsThatRunAtOnce) {
    Plan plan(3);
    const RunPlan run(plan.prepared, std::nullopt, false, true);
    EXPECT_EQ(run.at_once(RunPlan::Batch{std::nullopt, 8}), 3u);
    EXPECT_EQ(run.at_once(RunPlan::Batch{std::nullopt, 2}), 2u);
    EXPECT_EQ(run.at_once(RunPlan::Batch{std::vector<std::size_t>{1, 3}, 4}), 1u);
    EXPECT_EQ(run.at_once(RunPlan::Batch{std::vector<std::size_t>{0, 2, 3}, 4}), 2u);
}

// Whichever failed first, the runs alone go in the run's order (shuffled
// here), each a batch of its own on one thread.
TEST(RunPlan, RunsTheHeldCasesAloneInRunOrder) {
    Plan plan(8);
    const RunPlan run(plan.prepared, std::uint64_t{7}, false, true);
    const std::vector<std::size_t> order = run.run_order();
    const std::vector<std::size_t> held = {order[6], order[1], order[4]};
    std::vector<std::size_t> alone;
    for (const RunPlan::Batch& batch : run.alone(held)) {
        ASSERT_TRUE(batch.cases.has_value());
        ASSERT_EQ(batch.cases->size(), 1u);
        EXPECT_EQ(batch.thread_count, 1u);
        alone.push_back(batch.cases->front());
    }
    EXPECT_EQ(alone, (std::vector<std::size_t>{order[1], order[4], order[6]}));
    EXPECT_TRUE(run.alone({}).empty());
}

// A run is shared only when its tests outnumber its threads; the workers
// never outnumber the threads.
TEST(RunPlan, SharesARunOnlyWhenItsTestsOutnumberItsThreads) {
    struct Case {
        std::size_t tests;
        std::size_t threads;
        std::optional<std::size_t> asked;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {4, 4, 3, 1}, {5, 4, 3, 3}, {50, 2, 8, 2}, {50, 8, 1, 1}, {0, 8, 4, 1}, {1, 1, 4, 1},
        {10000, 15, std::nullopt, 3}, {1000, 15, std::nullopt, 2}, {999, 15, std::nullopt, 1},
        {100000, 8, std::nullopt, 2}, {100000, 3, std::nullopt, 1},
    };
    for (const Case& each : cases) {
        Plan plan(each.tests);
        const RunPlan run(plan.prepared, std::nullopt, false);
        EXPECT_EQ(run.worker_count(each.threads, each.asked), each.expected) << each.tests << " on " << each.threads;
    }
}

// Every test goes to one share, in run order within it (shuffled here); the
// cases of a group that holds cases back share one, wherever the shuffle put
// them, as do those of a group inside it; a group that holds nothing back
// binds nothing. The threads add up, and the benchmarks are no share's.
TEST(RunPlan, SharesTheTestsKeepingGroupsTogether) {
    Plan plan(12);
    const CaseGroup loose{};
    const CaseGroup suite{&loose, false, [](const void*) {}, nullptr, nullptr};
    const CaseGroup inner{&suite, false, nullptr, nullptr, nullptr};
    const CaseGroup serial{&loose, true};
    for (std::size_t id : {1, 5}) plan.descriptors[id].group = &suite;
    plan.descriptors[9].group = &inner;
    for (std::size_t id : {2, 7}) plan.descriptors[id].group = &serial;
    for (std::size_t id : {0, 3, 4, 6, 8, 10, 11}) plan.descriptors[id].group = &loose;
    const RunPlan run(plan.prepared, std::uint64_t{3}, false);
    const std::vector<RunPlan::Batch> shares = run.worker_batches(7, 3);
    ASSERT_EQ(shares.size(), 3u);
    std::vector<std::size_t> share_of(12, 99);
    std::size_t threads = 0;
    const std::vector<std::size_t> order = run.run_order();
    for (std::size_t index = 0; index < shares.size(); ++index) {
        ASSERT_TRUE(shares[index].cases.has_value());
        EXPECT_GE(shares[index].thread_count, 2u);
        threads += shares[index].thread_count;
        std::vector<std::size_t> in_order;
        for (std::size_t id : order) {
            if (std::find(shares[index].cases->begin(), shares[index].cases->end(), id) != shares[index].cases->end()) {
                in_order.push_back(id);
            }
        }
        EXPECT_EQ(*shares[index].cases, in_order);
        for (std::size_t id : *shares[index].cases) {
            ASSERT_LT(id, 12u) << "a benchmark in a share";
            EXPECT_EQ(share_of[id], 99u) << id << " in two shares";
            share_of[id] = index;
        }
    }
    EXPECT_EQ(threads, 7u);
    EXPECT_EQ(std::count(share_of.begin(), share_of.end(), 99u), 0);
    EXPECT_EQ(share_of[1], share_of[5]);
    EXPECT_EQ(share_of[1], share_of[9]);
    EXPECT_EQ(share_of[2], share_of[7]);
    ASSERT_TRUE(run.benchmark_batch().has_value());
    EXPECT_EQ(*run.benchmark_batch()->cases, std::vector<std::size_t>{12});

    // Threads that do not divide: the cases go in proportion to them.
    Plan many(1000);
    const std::vector<RunPlan::Batch> uneven = RunPlan(many.prepared, std::nullopt, false).worker_batches(15, 2);
    ASSERT_EQ(uneven.size(), 2u);
    EXPECT_EQ(uneven[0].thread_count, 8u);
    EXPECT_EQ(uneven[1].thread_count, 7u);
    EXPECT_EQ(uneven[0].cases->size(), 533u);
    EXPECT_EQ(uneven[1].cases->size(), 467u);

    // Fewer groups than workers: the threads go to the shares there are.
    Plan together(4);
    for (TestDescriptor& descriptor : together.descriptors) descriptor.group = &suite;
    const std::vector<RunPlan::Batch> one = RunPlan(together.prepared, std::nullopt, false).worker_batches(6, 3);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.front().thread_count, 6u);
}

// After a worker of several died, only its share's cases not yet finished
// run again.
TEST(RunPlan, AfterADeathRunsOnlyTheDeadWorkersShare) {
    Plan plan(6);
    const RunPlan run(plan.prepared, std::nullopt, false);
    const std::vector<std::size_t> share = {1, 3, 4};
    std::vector<bool> finished(7, false);
    finished[1] = true;
    std::deque<RunPlan::Batch> next = run.after_death(std::vector<std::size_t>{3}, finished, 2, &share);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].cases, std::optional<std::vector<std::size_t>>(std::vector<std::size_t>{3}));
    EXPECT_EQ(next[0].thread_count, 1u);
    EXPECT_EQ(next[1].cases, std::optional<std::vector<std::size_t>>(std::vector<std::size_t>{4}));
    EXPECT_EQ(next[1].thread_count, 2u);
    // Without a share, every case not finished.
    next = run.after_death({}, finished, 2);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].cases, std::optional<std::vector<std::size_t>>(std::vector<std::size_t>{0, 2, 3, 4, 5, 6}));
}

// The first run's report stands either way; passing alone adds the note on
// a line of its own.
TEST(RunPlan, ReportsTheFirstRunWithTheNoteWhenItPassedAlone) {
    const std::string note = "note: passed when run again alone: it shares state with the cases that ran beside it\n";
    struct Case {
        std::string output;
        TestOutcome alone;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"first run\n", TestOutcome::passed(), "first run\n" + note},
        {"no line end", TestOutcome::passed(), "no line end\n" + note},
        {"", TestOutcome::passed(), note},
        {"first run\n", TestOutcome::failed(), "first run\n"},
        {"first run\n", TestOutcome::failed_with_message("other"), "first run\n"},
    };
    for (const Case& each : cases) {
        TestCompletion first;
        first.sequence_number = 2;
        first.outcome = TestOutcome::failed_with_message("the first failure");
        first.captured_output = CapturedOutput(each.output);
        const TestCompletion reported = RunPlan::after_alone(first, each.alone);
        EXPECT_EQ(reported.captured_output.text(), each.expected) << each.output;
        EXPECT_EQ(reported.outcome, first.outcome);
        EXPECT_EQ(reported.sequence_number, 2u);
    }
}

}  // namespace
}  // namespace testrun
