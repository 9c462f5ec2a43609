#pragma once

// Helpers for tests that look at failing checks the way the runner sees them:
// the message they unwind with, the failure report they write, and the
// source text they stand in.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run/capture/capture.hpp"
#include "testrun/check.hpp"

namespace app_tests {

struct FailedCheck {
    std::string message;  // what the check unwound with
    std::string report;   // what it wrote to the thread's standard error
};

// Runs body with the calling thread's standard error captured, as the runner
// runs a case; answers the failure it unwound with, or none when it returned.
template <class Body>
std::optional<FailedCheck> failed_check(Body&& body) {
    auto buffer = std::make_shared<testrun::capture::CaptureBuffer>();
    testrun::capture::set_thread_capture(buffer);
    std::optional<FailedCheck> failed;
    try {
        body();
    } catch (const testrun::CheckFailure& failure) {
        failed = FailedCheck{failure.message(), ""};
    }
    testrun::capture::set_thread_capture(nullptr);
    std::string written = buffer->take().text();
    if (failed) {
        failed->report = std::move(written);
    } else {
        EXPECT_EQ(written, "") << "a passing check wrote output";
    }
    return failed;
}

struct ReportedPosition {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// The position a failure report names: "... panicked at <file>:<line>:<column>:".
inline std::optional<ReportedPosition> reported_position(std::string_view report) {
    constexpr std::string_view kMarker = ") panicked at ";
    const std::size_t start = report.find(kMarker);
    const std::size_t end = report.find(":\n", start);
    if (start == std::string_view::npos || end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view where = report.substr(start + kMarker.size(), end - start - kMarker.size());
    const std::size_t column_colon = where.rfind(':');
    const std::size_t line_colon = column_colon == std::string_view::npos || column_colon == 0
                                       ? std::string_view::npos
                                       : where.rfind(':', column_colon - 1);
    if (line_colon == std::string_view::npos) {
        return std::nullopt;
    }
    ReportedPosition position;
    position.file = std::string(where.substr(0, line_colon));
    const std::string_view line = where.substr(line_colon + 1, column_colon - line_colon - 1);
    const std::string_view column = where.substr(column_colon + 1);
    if (std::from_chars(line.data(), line.data() + line.size(), position.line).ptr != line.data() + line.size() ||
        std::from_chars(column.data(), column.data() + column.size(), position.column).ptr !=
            column.data() + column.size()) {
        return std::nullopt;
    }
    return position;
}

// The lines of a file of this source tree, by its path relative to the tree
// (the form failure reports and descriptors use).
inline std::vector<std::string> source_lines(std::string_view relative_path) {
    std::ifstream in(std::string(SOURCE_ROOT) + "/" + std::string(relative_path), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace app_tests
