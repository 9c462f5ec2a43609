#include "report/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_test_support.hpp"

namespace testrun {
namespace {

using fakes::completion;
using fakes::PieceOutput;

std::string counts_of(const RunTally& tally) {
    return std::to_string(tally.passed) + "p " + std::to_string(tally.failed) + "f " + std::to_string(tally.ignored) +
           "i " +
           std::to_string(tally.successes.size() + tally.failures.size() + tally.time_failures.size() +
                          tally.ignores.size()) +
           "e";
}

// Records every call; at each result it also notes what the log held and
// what the tally had counted at that moment.
class RecordingWriter final : public ReportWriter {
public:
    explicit RecordingWriter(const PieceOutput* log = nullptr) : log_(log) {}

    IoResult<> list_start() override { return record("list_start"); }
    IoResult<> list_entry(const TestDescriptor&, ListKind) override { return record("list_entry"); }
    IoResult<> list_finish(const ListCounts&) override { return record("list_finish"); }
    IoResult<> run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
        return record("run_start " + std::to_string(count) + (seed ? " seed " + std::to_string(*seed) : ""));
    }
    IoResult<> test_start(const TestDescriptor& d) override { return record("start " + std::string(d.name)); }
    IoResult<> test_timeout(const TestDescriptor& d) override { return record("timeout " + std::string(d.name)); }
    IoResult<> test_result(const TestCompletion& c, const RunTally& tally) override {
        std::string call = "result " + std::string(c.descriptor.name) + " [" + counts_of(tally) + "]";
        if (log_ != nullptr) {
            call += " log=" + std::to_string(log_->pieces().size());
        }
        return record(call);
    }
    IoResult<bool> run_finish(const RunTally& tally) override {
        finished_with = tally;
        if (auto status = record("run_finish"); !status) {
            return Unexpected(status.error());
        }
        return tally.failed == 0;
    }

    std::vector<std::string> calls;
    std::optional<std::size_t> fail_at_call;
    std::optional<RunTally> finished_with;

private:
    IoResult<> record(std::string call) {
        if (fail_at_call.has_value() && calls.size() == *fail_at_call) {
            calls.push_back("failed " + call);
            return Unexpected(IoError::from_errno(EPIPE));
        }
        calls.push_back(std::move(call));
        return IoResult<>{};
    }
    const PieceOutput* log_;
};

const TestDescriptor kOne = fakes::test_case("one");
const TestDescriptor kTwo = fakes::test_case("two");
const TestDescriptor kThree = fakes::ignored_case("three", "later");

TEST(Report, EventsBecomeWriterCallsWithTheLogLineFirstAndTheTallyAfter) {
    PieceOutput log;
    RecordingWriter writer(&log);
    Report report(writer, &log, false);
    std::vector<RunEvent> events;
    events.emplace_back(FilteredOut{4});
    events.emplace_back(RunStarted{3, 77});
    events.emplace_back(TestStarted{kOne});
    events.emplace_back(TestStarted{kTwo});
    events.emplace_back(TestTimeout{kOne});
    events.emplace_back(TestFinished{completion(kTwo, TestOutcome::failed())});
    events.emplace_back(TestFinished{completion(kOne, TestOutcome::passed())});
    events.emplace_back(TestStarted{kThree});
    events.emplace_back(TestFinished{completion(kThree, TestOutcome::ignored())});
    for (auto& event : events) {
        ASSERT_TRUE(report.on_event(std::move(event)).has_value());
    }
    // Each result sees the log line of its case already written (two pieces
    // per line without a run time) and the tally without its case.
    EXPECT_EQ(writer.calls, (std::vector<std::string>{
                                "run_start 3 seed 77",
                                "start one",
                                "start two",
                                "timeout one",
                                "result two [0p 0f 0i 0e] log=2",
                                "result one [0p 1f 0i 1e] log=4",
                                "start three",
                                // Without show_output a passed case is counted, not kept.
                                "result three [1p 1f 0i 1e] log=6",
                            }));
    EXPECT_EQ(log.text(), "failed two\nok one\nignored: later three\n");
    EXPECT_EQ(report.tally().filtered_out, 4u);
    EXPECT_EQ(report.tally().total, 3u);
    EXPECT_EQ(counts_of(report.tally()), "1p 1f 1i 2e");

    const auto result = report.finish(Duration{2, 5}, false);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result.value());
    ASSERT_TRUE(writer.finished_with.has_value());
    EXPECT_EQ(writer.finished_with->elapsed, (Duration{2, 5}));
    EXPECT_EQ(writer.calls.back(), "run_finish");
}

TEST(Report, LogLinesForEveryOutcomeInThreeWrites) {
    const TestDescriptor plain = fakes::test_case("case_a");
    const TestDescriptor with_message = fakes::ignored_case("case_b", "needs a network");
    const TestDescriptor without_message = fakes::ignored_case("case_c");
    struct {
        TestCompletion done;
        std::vector<std::string> pieces;
    } cases[] = {
        {completion(plain, TestOutcome::passed()), {"ok case_a", "\n"}},
        {completion(plain, TestOutcome::passed(), "", Duration{1, 234'567'800}), {"ok case_a", " <1.235s>", "\n"}},
        {completion(plain, TestOutcome::failed(), "out"), {"failed case_a", "\n"}},
        {completion(plain, TestOutcome::failed_with_message("test did not panic as expected"), "", Duration{0, 0}),
         {"failed: test did not panic as expected case_a", " <0.000s>", "\n"}},
        {completion(plain, TestOutcome::time_limit_exceeded(), "", Duration{0, 4'000'000}),
         {"failed (time limit exceeded) case_a", " <0.004s>", "\n"}},
        {completion(with_message, TestOutcome::ignored()), {"ignored: needs a network case_b", "\n"}},
        {completion(without_message, TestOutcome::ignored()), {"ignored case_c", "\n"}},
    };
    for (auto& c : cases) {
        PieceOutput log;
        RecordingWriter writer;
        Report report(writer, &log, false);
        ASSERT_TRUE(report.on_event(TestFinished{c.done}).has_value());
        EXPECT_EQ(log.pieces(), c.pieces);
    }
}

TEST(Report, TallyListsKeepArrivalOrderAndTheRunnersMessage) {
    RecordingWriter writer;
    Report report(writer, nullptr, true);
    const TestDescriptor a = fakes::test_case("a");
    const TestDescriptor b = fakes::test_case("b");
    const TestDescriptor c = fakes::test_case("c");
    const TestDescriptor d = fakes::test_case("d");
    const TestCompletion finishes[] = {
        completion(b, TestOutcome::failed_with_message("boom"), "line\n"),
        completion(a, TestOutcome::time_limit_exceeded(), "slow"),
        completion(c, TestOutcome::passed(), "c out"),
        completion(a, TestOutcome::failed(), "plain"),
        completion(d, TestOutcome::failed_with_message("bare")),
        completion(d, TestOutcome::passed()),
        completion(c, TestOutcome::ignored()),
    };
    ASSERT_TRUE(report.on_event(RunStarted{7, std::nullopt}).has_value());
    for (const auto& done : finishes) {
        ASSERT_TRUE(report.on_event(TestFinished{done}).has_value());
    }
    const RunTally& tally = report.tally();
    const auto shown = [](const std::vector<TallyEntry>& list) {
        std::string text;
        for (const auto& entry : list) {
            text += std::string(entry.descriptor.name) + "=" + entry.captured_output + "|";
        }
        return text;
    };
    // The message follows the output directly; no line break is added.
    EXPECT_EQ(shown(tally.failures), "b=line\nnote: boom|a=plain|d=note: bare|");
    EXPECT_EQ(shown(tally.time_failures), "a=slow|");
    EXPECT_EQ(shown(tally.successes), "c=c out|d=|");
    EXPECT_EQ(shown(tally.ignores), "c=|");
    EXPECT_EQ(counts_of(tally), "2p 4f 1i 7e");
    EXPECT_TRUE(tally.show_output);
    EXPECT_EQ(tally.measured, 0u);
}

TEST(Report, AnErrorEndsTheEventAtOnceAndLeavesTheTallyAlone) {
    const TestCompletion failed = completion(kOne, TestOutcome::failed(), "out");
    {
        // The log fails: the writer never hears of the case.
        PieceOutput log(0);
        RecordingWriter writer;
        Report report(writer, &log, false);
        const IoResult<> status = report.on_event(TestFinished{failed});
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().os_code, std::optional<int>(ENOSPC));
        EXPECT_TRUE(writer.calls.empty());
        EXPECT_EQ(log.attempts(), 1u);
        EXPECT_EQ(counts_of(report.tally()), "0p 0f 0i 0e");
    }
    {
        // The log line's last piece fails.
        PieceOutput log(1);
        RecordingWriter writer;
        Report report(writer, &log, false);
        ASSERT_FALSE(report.on_event(TestFinished{failed}).has_value());
        EXPECT_EQ(log.text(), "failed one");
        EXPECT_TRUE(writer.calls.empty());
    }
    {
        PieceOutput log;
        RecordingWriter writer;
        writer.fail_at_call = 0;
        Report report(writer, &log, false);
        const IoResult<> status = report.on_event(TestFinished{failed});
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().os_code, std::optional<int>(EPIPE));
        EXPECT_EQ(counts_of(report.tally()), "0p 0f 0i 0e");
        EXPECT_EQ(log.text(), "failed one\n");
    }
    {
        RecordingWriter writer;
        writer.fail_at_call = 0;
        Report report(writer, nullptr, false);
        EXPECT_FALSE(report.on_event(RunStarted{1, std::nullopt}).has_value());
        EXPECT_EQ(report.tally().total, 1u);
    }
    {
        RecordingWriter writer;
        writer.fail_at_call = 0;
        Report report(writer, nullptr, false);
        const auto result = report.finish(Duration{}, false);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().os_code, std::optional<int>(EPIPE));
    }
}

TEST(Report, CountsAddUpOverAllFourCounters) {
    RunTally tally;
    tally.total = 6;
    tally.passed = 1;
    tally.failed = 2;
    tally.ignored = 3;
    EXPECT_TRUE(counts_add_up(tally));
    tally.measured = 1;
    EXPECT_FALSE(counts_add_up(tally));
    tally.total = 7;
    EXPECT_TRUE(counts_add_up(tally));
    tally.failed = 0;
    EXPECT_FALSE(counts_add_up(tally));
}

TEST(Report, AStoppedRunMayHaveCountedFewerCases) {
    RecordingWriter writer;
    Report report(writer, nullptr, false);
    ASSERT_TRUE(report.on_event(RunStarted{3, std::nullopt}).has_value());
    ASSERT_TRUE(report.on_event(TestFinished{completion(kOne, TestOutcome::failed())}).has_value());
    const auto result = report.finish(Duration{}, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result.value());
}

TEST(ReportDeathTest, CountsThatDoNotAddUpAreAnInternalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RecordingWriter writer;
            Report report(writer, nullptr, false);
            (void)report.on_event(RunStarted{2, std::nullopt});
            (void)report.on_event(TestFinished{completion(kOne, TestOutcome::passed())});
            (void)report.finish(Duration{}, false);
        },
        ::testing::ExitedWithCode(101),
        "internal error: passed, failed, ignored and measured add up to 1, not to the 2 selected cases");
}

}  // namespace
}  // namespace testrun
