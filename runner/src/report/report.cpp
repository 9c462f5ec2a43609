#include "report/report.hpp"

#include <string>
#include <utility>

#include "base/duration.hpp"

namespace testrun {
namespace {

std::string log_result_text(const TestCompletion& completion) {
    // Tested before the outcome, as count does too, so that a measured case is logged and tallied
    // as a measurement whatever its outcome kind.
    if (completion.is_measured()) {
        return bench_text(*completion.bench);
    }
    switch (completion.outcome.kind()) {
        case TestOutcome::Kind::Passed: return "ok";
        case TestOutcome::Kind::Failed: return "failed";
        case TestOutcome::Kind::FailedWithMessage: return "failed: " + completion.outcome.message();
        case TestOutcome::Kind::TimeLimitExceeded: return "failed (time limit exceeded)";
        case TestOutcome::Kind::Ignored:
            if (const auto& message = completion.descriptor.ignore_message; message.has_value()) {
                return "ignored: " + std::string(*message);
            }
            return "ignored";
    }
    return "failed";
}

}  // namespace

Report::Report(ReportWriter& writer, ReportOutputs& outputs, bool show_output) : writers_{&writer}, outputs_(outputs) {
    tally_.show_output = show_output;
}

IoResult<> Report::on_event(RunEvent event) {
    if (auto* filtered = std::get_if<FilteredOut>(&event)) {
        tally_.filtered_out = filtered->count;
    } else if (auto* started = std::get_if<RunStarted>(&event)) {
        tally_.total = started->count;
        for (ReportWriter* writer : writers_) writer->run_start(started->count, started->shuffle_seed);
    } else if (auto* test = std::get_if<TestStarted>(&event)) {
        for (ReportWriter* writer : writers_) writer->test_start(test->descriptor);
    } else if (auto* timeout = std::get_if<TestTimeout>(&event)) {
        for (ReportWriter* writer : writers_) writer->test_timeout(timeout->descriptor);
    } else {
        on_finished(std::move(std::get<TestFinished>(event).completion));
    }
    return outputs_.result();
}

void Report::write_log_line(const TestCompletion& completion) {
    StickyOutput* log = outputs_.log();
    if (log == nullptr) {
        return;
    }
    // One write, straight to the file: another run writing the same file
    // cannot come between the pieces of a line.
    std::string line = log_result_text(completion);
    line += ' ';
    line += completion.descriptor.name;
    if (completion.run_time.has_value()) {
        line += run_time_part(*completion.run_time);
    }
    line += '\n';
    log->write(line);
}

void Report::on_finished(TestCompletion completion) {
    write_log_line(completion);
    for (ReportWriter* writer : writers_) writer->test_result(completion, tally_);
    // The tally holds only what was reported in full.
    if (!outputs_.failed()) {
        count(std::move(completion));
    }
}

void Report::count(TestCompletion completion) {
    // The captured output moves into the entry before the kind is known, so nothing below may read
    // it from the completion. The entry is simply dropped where no list takes it.
    TallyEntry entry{completion.descriptor, std::move(completion.captured_output), completion.ignore_reason};
    if (completion.is_measured()) {
        ++tally_.measured;
        return;
    }
    switch (completion.outcome.kind()) {
        case TestOutcome::Kind::Passed:
            ++tally_.passed;
            // Only the successes section shows them, and only with show_output:
            // otherwise a long run of passing cases would hold every
            // descriptor and all their output to the end for nothing.
            if (tally_.show_output) {
                tally_.successes.push_back(std::move(entry));
            }
            break;
        case TestOutcome::Kind::Failed:
            ++tally_.failed;
            tally_.failures.push_back(std::move(entry));
            break;
        case TestOutcome::Kind::FailedWithMessage:
            ++tally_.failed;
            // The message joins the end of the captured output, so even a case that printed
            // nothing has output to show: write_section gives no block to an entry whose output is
            // empty.
            entry.captured_output += "note: ";
            entry.captured_output += completion.outcome.message();
            tally_.failures.push_back(std::move(entry));
            break;
        case TestOutcome::Kind::TimeLimitExceeded:
            // Cases over the time limit share the failed counter but have their own list, so
            // failed equals the sizes of failures and time_failures together.
            ++tally_.failed;
            tally_.time_failures.push_back(std::move(entry));
            break;
        case TestOutcome::Kind::Ignored:
            ++tally_.ignored;
            tally_.ignores.push_back(std::move(entry));
            break;
    }
}

bool counts_add_up(const RunTally& tally) {
    // filtered_out stays out of the sum, because total is the count announced by RunStarted: 7
    // passed, 1 failed and 2 ignored match a total of 10 however many were filtered out.
    return tally.passed + tally.failed + tally.ignored + tally.measured == tally.total;
}

Result<bool, FinishError> Report::finish(Duration elapsed, bool stopped_early) {
    tally_.elapsed = elapsed;
    if (!stopped_early && !counts_add_up(tally_)) {
        const std::size_t counted = tally_.passed + tally_.failed + tally_.ignored + tally_.measured;
        return Unexpected(FinishError(CountsDoNotAddUp{
            "internal error: passed, failed, ignored and measured add up to " + std::to_string(counted) +
                ", not to the " + std::to_string(tally_.total) + " selected cases",
            SourcePosition::current()}));
    }
    for (ReportWriter* writer : writers_) writer->run_finish(tally_);
    if (IoResult<> status = outputs_.result(); !status) {
        return Unexpected(FinishError(status.error()));
    }
    return tally_.failed == 0;
}

}  // namespace testrun
