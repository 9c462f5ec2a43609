#pragma once

#include "base/duration.hpp"
#include "base/io.hpp"
#include "report/report_writer.hpp"
#include "run/run_event.hpp"

namespace testrun {

// Turns a run's events into log lines, writer calls and tally updates. For a
// finished case the log line comes first, then the writer, which sees the
// tally as it was before this case, then the tally update.
class Report final : public RunEventSink {
public:
    Report(ReportWriter& writer, Output* log_file, bool show_output);

    IoResult<> on_event(RunEvent event) override;

    // Sets the elapsed time and writes the end of the report. Unless fail-fast
    // stopped the run, every selected case must have been counted once.
    IoResult<bool> finish(Duration elapsed, bool stopped_early);

    const RunTally& tally() const { return tally_; }

private:
    IoResult<> on_finished(TestCompletion completion);
    IoResult<> write_log_line(const TestCompletion& completion);
    void count(TestCompletion completion);

    ReportWriter& writer_;
    Output* log_file_;
    RunTally tally_;
};

// Whether passed + failed + ignored + measured equals total.
bool counts_add_up(const RunTally& tally);

}  // namespace testrun
