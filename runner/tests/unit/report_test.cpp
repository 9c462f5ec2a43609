/*
 * Checks how a report turns run events into log lines, writer calls and a tally, and what remains
 * of each when an output fails. RecordedReport connects a Report to PieceOutput fakes, which keep
 * every write as a separate piece and can fail from a chosen write on. A finished case passes
 * through the log, then the writer, then the tally, and the tests read back all three to prove
 * that order. Both outputs share one first error, which stops them together. The last tests cover
 * the check of the counters that finish makes.
 */
#include "report/report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "report/report_outputs.hpp"
#include "report_test_support.hpp"

namespace testrun {
namespace {

using fakes::completion;
using fakes::PieceOutput;

// Gives for example "1p 1f 1i 2e". The e is the number of entries kept in all four lists, which
// can differ from the counters: a passed case may be counted without being kept.
std::string counts_of(const RunTally& tally) {
    return std::to_string(tally.passed) + "p " + std::to_string(tally.failed) + "f " + std::to_string(tally.ignored) +
           "i " +
           std::to_string(tally.successes.size() + tally.failures.size() + tally.time_failures.size() +
                          tally.ignores.size()) +
           "e";
}

// Writes one piece per call to its output, so that what it was told shows in
// the order told and stops with the output's first error; at each result it
// also notes what the log held and what the tally had counted at that moment.
class RecordingWriter final : public ReportWriter {
public:
    // Keeps a reference and a pointer to objects it does not own, so both must outlive it; the log
    // may be null.
    RecordingWriter(StickyOutput& out, const PieceOutput* log) : out_(out), log_(log) {}

    void list_start() override { out_.write("list_start"); }
    void list_entry(const TestDescriptor&, ListKind) override { out_.write("list_entry"); }
    void list_finish(const ListCounts&) override { out_.write("list_finish"); }
    void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
        out_.write("run_start " + std::to_string(count) + (seed ? " seed " + std::to_string(*seed) : ""));
    }
    void test_start(const TestDescriptor& d) override { out_.write("start " + std::string(d.name)); }
    void test_timeout(const TestDescriptor& d) override { out_.write("timeout " + std::string(d.name)); }
    void test_result(const TestCompletion& c, const RunTally& tally) override {
        std::string call = "result " + std::string(c.descriptor.name) + " [" + counts_of(tally) + "]";
        if (log_ != nullptr) {
            // The number of log pieces is read before this call writes anything, so it shows
            // whether the log line of this case came first.
            call += " log=" + std::to_string(log_->pieces().size());
        }
        out_.write(call);
    }
    void run_finish(const RunTally& tally) override {
        // Copied before the write, so the tally is recorded even if that write fails.
        finished_with = tally;
        out_.write("run_finish");
    }

    // Stays empty until run_finish is called, which lets a test prove that the end of the report
    // was not reached.
    std::optional<RunTally> finished_with;

private:
    StickyOutput& out_;
    const PieceOutput* log_;
};

// A report whose writer records its calls as pieces of `calls`, which fail
// with EPIPE from call number `calls_fail_from` on; the log is optional.
struct RecordedReport {
    // By default there is no log, no write fails and the output of passed cases is not kept. Write
    // numbers count from 0, so calls_fail_from 0 makes the very first call fail.
    explicit RecordedReport(PieceOutput* log = nullptr, std::optional<std::size_t> calls_fail_from = std::nullopt,
                            bool show_output = false)
        : calls(calls_fail_from, EPIPE),
          outputs(calls, log),
          writer(outputs.out(), log),
          report(writer, outputs, show_output) {}

    // The order of these members matters: each is built from the ones before it, and outputs,
    // writer and report go on using them.
    PieceOutput calls;
    ReportOutputs outputs;
    RecordingWriter writer;
    Report report;
};

const TestDescriptor kOne = fakes::test_case("one");
const TestDescriptor kTwo = fakes::test_case("two");
// The reason "later" belongs to the descriptor; the log line takes it from there.
const TestDescriptor kThree = fakes::ignored_case("three", "later");

TEST(Report, EventsBecomeWriterCallsWithTheLogLineFirstAndTheTallyAfter) {
    PieceOutput log;
    RecordedReport recorded(&log);
    Report& report = recorded.report;
    std::vector<RunEvent> events;
    // Leads to no writer call; it shows only in the tally's filtered_out.
    events.emplace_back(FilteredOut{4});
    events.emplace_back(RunStarted{3, 77});
    events.emplace_back(TestStarted{kOne});
    events.emplace_back(TestStarted{kTwo});
    events.emplace_back(TestTimeout{kOne});
    // The second case finishes while the first is still running, so results must follow the order
    // of finishing, not of starting.
    events.emplace_back(TestFinished{completion(kTwo, TestOutcome::failed())});
    events.emplace_back(TestFinished{completion(kOne, TestOutcome::passed())});
    events.emplace_back(TestStarted{kThree});
    events.emplace_back(TestFinished{completion(kThree, TestOutcome::ignored())});
    for (auto& event : events) {
        ASSERT_TRUE(report.on_event(std::move(event)).has_value());
    }
    // Each result sees the log line of its case already written (one write
    // per line) and the tally without its case.
    EXPECT_EQ(recorded.calls.pieces(), (std::vector<std::string>{
                                           "run_start 3 seed 77",
                                           "start one",
                                           "start two",
                                           "timeout one",
                                           "result two [0p 0f 0i 0e] log=1",
                                           "result one [0p 1f 0i 1e] log=2",
                                           "start three",
                                           // Without show_output a passed case is counted, not kept.
                                           "result three [1p 1f 0i 1e] log=3",
                                       }));
    EXPECT_EQ(log.text(), "failed two\nok one\nignored: later three\n");
    // Cases filtered out are not part of the total: 4 were dropped and 3 selected.
    EXPECT_EQ(report.tally().filtered_out, 4u);
    EXPECT_EQ(report.tally().total, 3u);
    // All three cases are counted, but only the failed and the ignored one have entries.
    EXPECT_EQ(counts_of(report.tally()), "1p 1f 1i 2e");

    const auto result = report.finish(Duration{2, 5}, false);
    ASSERT_TRUE(result.has_value());
    // The report was written without error, yet the run did not succeed because one case failed;
    // the two answers are separate.
    EXPECT_FALSE(result.value());
    ASSERT_TRUE(recorded.writer.finished_with.has_value());
    // The elapsed time given to finish must be in the tally before the writer sees it.
    EXPECT_EQ(recorded.writer.finished_with->elapsed, (Duration{2, 5}));
    EXPECT_EQ(recorded.calls.pieces().back(), "run_finish");
}

// One write a line, so that another run appending to the same file cannot
// come between its pieces.
TEST(Report, LogLinesForEveryOutcomeInOneWriteEach) {
    // The reason for ignoring comes from the descriptor, while a failure message comes from the
    // outcome.
    const TestDescriptor plain = fakes::test_case("case_a");
    const TestDescriptor with_message = fakes::ignored_case("case_b", "needs a network");
    const TestDescriptor without_message = fakes::ignored_case("case_c");
    // A duration holds seconds and nanoseconds and is rounded to milliseconds: 1 s and 234,567,800
    // ns give 1.235s. A duration of zero is still printed, as <0.000s>; only a missing one leaves
    // the brackets out. Captured output such as "out" does not reach the log.
    struct {
        TestCompletion done;
        std::string line;
    } cases[] = {
        {completion(plain, TestOutcome::passed()), "ok case_a\n"},
        {completion(plain, TestOutcome::passed(), "", Duration{1, 234'567'800}), "ok case_a <1.235s>\n"},
        {completion(plain, TestOutcome::failed(), "out"), "failed case_a\n"},
        {completion(plain, TestOutcome::failed_with_message("test did not panic as expected"), "", Duration{0, 0}),
         "failed: test did not panic as expected case_a <0.000s>\n"},
        {completion(plain, TestOutcome::time_limit_exceeded(), "", Duration{0, 4'000'000}),
         "failed (time limit exceeded) case_a <0.004s>\n"},
        {completion(with_message, TestOutcome::ignored()), "ignored: needs a network case_b\n"},
        {completion(without_message, TestOutcome::ignored()), "ignored case_c\n"},
    };
    for (auto& c : cases) {
        PieceOutput log;
        RecordedReport recorded(&log);
        ASSERT_TRUE(recorded.report.on_event(TestFinished{c.done}).has_value());
        // Comparing the pieces instead of the joined text proves that the line was one write.
        EXPECT_EQ(log.pieces(), std::vector<std::string>{c.line});
    }
}

TEST(Report, TallyListsKeepArrivalOrderAndTheRunnersMessage) {
    // With show_output set, passed cases keep an entry too.
    RecordedReport recorded(nullptr, std::nullopt, true);
    Report& report = recorded.report;
    const TestDescriptor a = fakes::test_case("a");
    const TestDescriptor b = fakes::test_case("b");
    const TestDescriptor c = fakes::test_case("c");
    const TestDescriptor d = fakes::test_case("d");
    // Names repeat on purpose: entries are not merged by name, so "a" and "d" each appear in two
    // lists and "c" as well.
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
            text += std::string(entry.descriptor.name) + "=" + entry.captured_output.text() + "|";
        }
        return text;
    };
    // The message follows the output directly; no line break is added.
    EXPECT_EQ(shown(tally.failures), "b=line\nnote: boom|a=plain|d=note: bare|");
    // A case over its time limit has a list of its own but still counts as failed: three failures
    // and this one make the 4f below.
    EXPECT_EQ(shown(tally.time_failures), "a=slow|");
    // A passed case without any output is kept as well, with empty text.
    EXPECT_EQ(shown(tally.successes), "c=c out|d=|");
    EXPECT_EQ(shown(tally.ignores), "c=|");
    // The 7e is 3 failures, 1 over time, 2 successes and 1 ignored.
    EXPECT_EQ(counts_of(tally), "2p 4f 1i 7e");
    EXPECT_TRUE(tally.show_output);
    EXPECT_EQ(tally.measured, 0u);
}

TEST(Report, AnErrorEndsTheEventAtOnceAndLeavesTheTallyAlone) {
    // One failed case serves every block, each with a fresh report, as an error stays with the
    // outputs it occurred in.
    const TestCompletion failed = completion(kOne, TestOutcome::failed(), "out");
    {
        // The log fails: nothing of the case reaches standard output.
        PieceOutput log(0);
        RecordedReport recorded(&log);
        const IoResult<> status = recorded.report.on_event(TestFinished{failed});
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().os_code, std::optional<int>(ENOSPC));
        // The log is written before the writer is told, so its failure leaves the other output
        // without even an attempt.
        EXPECT_EQ(recorded.calls.attempts(), 0u);
        EXPECT_EQ(log.attempts(), 1u);
        EXPECT_EQ(counts_of(recorded.report.tally()), "0p 0f 0i 0e");
    }
    {
        // Here the log works and the writer's first call fails. The log line is already out and
        // stays, but the case is not counted.
        PieceOutput log;
        RecordedReport recorded(&log, 0);
        const IoResult<> status = recorded.report.on_event(TestFinished{failed});
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().os_code, std::optional<int>(EPIPE));
        EXPECT_EQ(counts_of(recorded.report.tally()), "0p 0f 0i 0e");
        EXPECT_EQ(log.text(), "failed one\n");
    }
    {
        // After the first error nothing more is written, to either output.
        PieceOutput log;
        // Call 0, the start of the run, succeeds and call 1, the start of the case, fails. The
        // finished case is then attempted nowhere, which leaves 2 attempts.
        RecordedReport recorded(&log, 1);
        ASSERT_TRUE(recorded.report.on_event(RunStarted{2, std::nullopt}).has_value());
        ASSERT_FALSE(recorded.report.on_event(TestStarted{kOne}).has_value());
        EXPECT_FALSE(recorded.report.on_event(TestFinished{failed}).has_value());
        EXPECT_EQ(recorded.calls.attempts(), 2u);
        // The log itself could still be written; the error of the other output is what stops it.
        EXPECT_EQ(log.attempts(), 0u);
    }
    {
        RecordedReport recorded(nullptr, 0);
        EXPECT_FALSE(recorded.report.on_event(RunStarted{1, std::nullopt}).has_value());
        // Unlike the counters, the total is set before the writer is called, so it survives the
        // failed write.
        EXPECT_EQ(recorded.report.tally().total, 1u);
    }
    {
        RecordedReport recorded(nullptr, 0);
        // With no cases selected or counted the counters agree, so the error that comes back is
        // the failed write.
        const auto result = recorded.report.finish(Duration{}, false);
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(std::holds_alternative<IoError>(result.error()));
        EXPECT_EQ(std::get<IoError>(result.error()).os_code, std::optional<int>(EPIPE));
    }
}

// The outputs of one report keep one first error: whichever output fails
// first, its error is the one kept, and no write reaches either output after
// it.
TEST(ReportOutputs, TheFirstErrorOfEitherOutputIsKeptAndStopsBoth) {
    // The number of the first write that fails, counted from 0, and the error code it fails with.
    struct Failure {
        std::size_t from;
        int code;
    };
    // The writes alternate: a, c and e go to standard output, b and d to the log. In the second
    // row a, b and c succeed and d fails, which leaves "ac" and "b". In the third row b fails at
    // once, so c is not tried and its EPIPE does not arise.
    const struct {
        const char* label;
        std::optional<Failure> out_fails;
        std::optional<Failure> log_fails;
        int kept;
        std::string out;
        std::string log;
    } cases[] = {
        {"standard output first", Failure{1, EPIPE}, std::nullopt, EPIPE, "a", "b"},
        {"the log first", std::nullopt, Failure{1, ENOSPC}, ENOSPC, "ac", "b"},
        {"the log, though standard output would fail next", Failure{1, EPIPE}, Failure{0, ENOSPC}, ENOSPC, "a", ""},
    };
    for (const auto& c : cases) {
        // Without a failure the write number is left empty, and the code 0 is only a filler.
        PieceOutput out(c.out_fails ? std::optional(c.out_fails->from) : std::nullopt,
                        c.out_fails ? c.out_fails->code : 0);
        PieceOutput log(c.log_fails ? std::optional(c.log_fails->from) : std::nullopt,
                        c.log_fails ? c.log_fails->code : 0);
        ReportOutputs outputs(out, &log);
        outputs.out().write("a");
        outputs.log()->write("b");
        outputs.out().write("c");
        outputs.log()->write("d");
        outputs.out().write("e");
        bool changed_after_the_error = false;
        // An action passed to apply is held back like a write once an error is kept, so the flag
        // must stay false.
        outputs.out().apply([&] {
            changed_after_the_error = true;
            return IoResult<>{};
        });
        ASSERT_TRUE(outputs.failed()) << c.label;
        EXPECT_EQ(outputs.result().error().os_code, std::optional<int>(c.kept)) << c.label;
        EXPECT_EQ(out.text(), c.out) << c.label;
        EXPECT_EQ(log.text(), c.log) << c.label;
        // Each piece is one letter, so the text lengths count the successful writes; the 1 is the
        // single write that failed. The first row gives 1 + 1 + 1 = 3 attempts.
        EXPECT_EQ(out.attempts() + log.attempts(), c.out.size() + c.log.size() + 1) << c.label;
        EXPECT_FALSE(changed_after_the_error) << c.label;
    }
}

// The sum 1 + 2 + 3 matches the total of 6. One measured case makes it 7, which fails until the
// total follows, and dropping the two failures leaves 5 against 7.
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
    RecordedReport recorded;
    Report& report = recorded.report;
    ASSERT_TRUE(report.on_event(RunStarted{3, std::nullopt}).has_value());
    ASSERT_TRUE(report.on_event(TestFinished{completion(kOne, TestOutcome::failed())}).has_value());
    // The second argument says that the run was stopped early. Only then is 1 counted case out of
    // 3 accepted; the result is still false because that case failed.
    const auto result = report.finish(Duration{}, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result.value());
}

// A bookkeeping fault of the runner comes back for the entry to stop the
// process with, naming the report as the place it was found; the end of the
// report is not written.
TEST(Report, CountsThatDoNotAddUpAreAnInternalError) {
    RecordedReport recorded;
    Report& report = recorded.report;
    ASSERT_TRUE(report.on_event(RunStarted{2, std::nullopt}).has_value());
    ASSERT_TRUE(report.on_event(TestFinished{completion(kOne, TestOutcome::passed())}).has_value());
    // The same kind of shortfall, 1 of 2, but for a run that was not stopped.
    const auto result = report.finish(Duration{}, false);
    ASSERT_FALSE(result.has_value());
    // The error is either a failed write or this fault; get_if gives null for the other kind, so
    // the check below must come before any use.
    const auto* fault = std::get_if<CountsDoNotAddUp>(&result.error());
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->message,
              "internal error: passed, failed, ignored and measured add up to 1, not to the 2 selected cases");
    // Only the end of the path is compared, since what precedes it depends on how the build names
    // its files.
    EXPECT_TRUE(std::string_view(fault->found_at.file).ends_with("report/report.cpp")) << fault->found_at.file;
    EXPECT_FALSE(recorded.writer.finished_with.has_value());
    // The last call is the result of the one case, shown with the tally from before it was
    // counted, and no run_finish follows.
    EXPECT_EQ(recorded.calls.pieces().back(), "result one [0p 0f 0i 0e]");
}

}  // namespace
}  // namespace testrun
