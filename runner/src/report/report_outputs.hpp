#pragma once

#include <optional>

#include "base/io.hpp"

namespace testrun {

// The outputs of a report or a listing: standard output, where the writer
// writes, the log file when there is one, and a second report's file when
// there is one. They share their first write error, so that the first
// failure of any drops every later write to all; the report asks for the
// error once per event, and that error ends the run.
class ReportOutputs {
public:
    ReportOutputs(Output& out, Output* log, Output* report_file = nullptr) : out_(out, first_error_) {
        if (log != nullptr) {
            log_.emplace(*log, first_error_);
        }
        if (report_file != nullptr) {
            report_file_.emplace(*report_file, first_error_);
        }
    }
    ReportOutputs(const ReportOutputs&) = delete;
    ReportOutputs& operator=(const ReportOutputs&) = delete;

    StickyOutput& out() { return out_; }
    // None when the run keeps no log.
    StickyOutput* log() { return log_.has_value() ? &*log_ : nullptr; }
    StickyOutput* report_file() { return report_file_.has_value() ? &*report_file_ : nullptr; }

    bool failed() const { return first_error_.failed(); }
    IoResult<> result() const { return first_error_.result(); }

private:
    FirstWriteError first_error_;
    StickyOutput out_;
    std::optional<StickyOutput> log_;
    std::optional<StickyOutput> report_file_;
};

}  // namespace testrun
