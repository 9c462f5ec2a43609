#pragma once

// Runs checks the way a case runs them: on a thread whose standard error is
// captured and whose failures are recorded for its case, so that a test sees
// what a fatal check unwinds with, what the case records and every report.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "run/capture/capture.hpp"
#include "run/context/case_context.hpp"
#include "run/interpose/interpose.hpp"
#include "testrun/check.hpp"

namespace testsupport {

struct CheckRun {
    std::optional<std::string> unwound;   // the message a fatal check unwound with
    std::optional<std::string> recorded;  // the case's first failure
    std::string reports;                  // what was written to the thread's standard error
};

template <class Body>
CheckRun run_checks(Body&& body) {
    // Threads the checks start belong to the case, as in a program.
    testrun::interpose::install();
    auto buffer = std::make_shared<testrun::capture::CaptureBuffer>();
    auto record = std::make_shared<testrun::CaseRecord>(0, "checks");
    testrun::capture::set_thread_capture(buffer);
    testrun::set_thread_case(record);
    CheckRun run;
    try {
        std::forward<Body>(body)();
    } catch (const testrun::CheckFailure& failure) {
        run.unwound = failure.message();
    }
    testrun::set_thread_case(nullptr);
    testrun::capture::set_thread_capture(nullptr);
    run.recorded = record->first_failure();
    run.reports = buffer->take().text();
    return run;
}

}  // namespace testsupport
