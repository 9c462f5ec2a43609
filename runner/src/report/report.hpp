#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/duration.hpp"
#include "base/io.hpp"
#include "base/result.hpp"
#include "report/report_outputs.hpp"
#include "report/report_writer.hpp"
#include "run/model/run_event.hpp"
#include "testrun/source_position.hpp"

namespace testrun {

// The counters do not add up to the selected cases: a fault of the runner's
// own bookkeeping, not an outcome to report. The entry stops the process with
// it, naming the place where it was found.
struct CountsDoNotAddUp {
    std::string message;
    SourcePosition found_at;
};

// Why the end of a report was not written.
using FinishError = std::variant<IoError, CountsDoNotAddUp>;

// Turns a run's events into log lines, writer calls and tally updates. For a
// finished case the log line comes first, then the writers, which see the
// tally as it was before this case, then the tally update. The first writer
// writes to `outputs.out()`, those of the report files to outputs of their
// own; after each event the report asks the outputs once for their first
// error, and a case whose report failed is not counted.
class Report final : public RunEventSink {
public:
    Report(ReportWriter& writer, ReportOutputs& outputs, bool show_output);

    // One more writer of every event, after those added before it.
    void add_writer(ReportWriter& writer) { writers_.push_back(&writer); }

    IoResult<> on_event(RunEvent event) override;

    // Sets the elapsed time and writes the end of the report; true when no
    // case failed. Unless fail-fast stopped the run, every selected case must
    // have been counted once, or nothing is written.
    Result<bool, FinishError> finish(Duration elapsed, bool stopped_early);

    const RunTally& tally() const { return tally_; }

private:
    void on_finished(TestCompletion completion);
    void write_log_line(const TestCompletion& completion);
    void count(TestCompletion completion);

    std::vector<ReportWriter*> writers_;
    ReportOutputs& outputs_;
    RunTally tally_;
};

// Whether passed + failed + ignored + measured equals total.
bool counts_add_up(const RunTally& tally);

}  // namespace testrun
