// The plan's choice of what runs again alone, in what order, and what is
// reported of the two runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
