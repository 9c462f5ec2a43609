#pragma once

#include <deque>
#include <optional>

#include "base/io.hpp"

namespace testrun {

// The outputs of a report or a listing: standard output, where the console's
// writer writes, the log file when there is one, and the report files, each
// written by a writer of its own. They share their first write error, so that
// the first failure of any drops every later write to all; the report asks
// for the error once per event, and that error ends the run.
class ReportOutputs {
public:
    ReportOutputs(Output& out, Output* log) : out_(out, first_error_) {
        if (log != nullptr) {
            log_.emplace(*log, first_error_);
        }
    }
    ReportOutputs(const ReportOutputs&) = delete;
    ReportOutputs& operator=(const ReportOutputs&) = delete;

    StickyOutput& out() { return out_; }
    // None when the run keeps no log.
    StickyOutput* log() { return log_.has_value() ? &*log_ : nullptr; }
    // The output for one more report file; it lives as long as these outputs.
    StickyOutput& add_file(Output& file) { return files_.emplace_back(file, first_error_); }

    bool failed() const { return first_error_.failed(); }
    IoResult<> result() const { return first_error_.result(); }

private:
    FirstWriteError first_error_;
    StickyOutput out_;
    std::optional<StickyOutput> log_;
    std::deque<StickyOutput> files_;  // a deque keeps their places as it grows
};

}  // namespace testrun
