/*
 * Plain value types for the settings of a run, in which RunConfig starts from usable defaults,
 * holds the time limits as an optional group and compares member by member.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"

namespace testrun {

enum class IgnoredMode : std::uint8_t { NotRun, Include, Only };
enum class ColorMode : std::uint8_t { Auto, Always, Never };
enum class ReportFormat : std::uint8_t { Pretty, Terse, Json, Junit };

// warn is never greater than critical.
struct TimeLimits {
    Duration warn;
    Duration critical;

    friend bool operator==(const TimeLimits&, const TimeLimits&) = default;
};

struct TimeOptions {
    bool fail_on_overrun = false;
    // The order is warn, then critical; swapping the two would break the rule on TimeLimits. The
    // other two pairs start at ten times these values.
    TimeLimits unit_limits{Duration::from_millis(50), Duration::from_millis(100)};
    TimeLimits integration_limits{Duration::from_millis(500), Duration::from_millis(1000)};
    TimeLimits doc_limits{Duration::from_millis(500), Duration::from_millis(1000)};

    friend bool operator==(const TimeOptions&, const TimeOptions&) = default;
};

// Built once from the command line and the environment; only read afterwards.
struct RunConfig {
    bool list = false;
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::NotRun;
    bool exclude_should_panic = false;
    bool run_tests = true;
    bool run_benchmarks = false;
    bool force_run_in_process = false;
    std::optional<std::string> logfile;
    bool no_capture = false;
    bool show_output = false;
    ColorMode color = ColorMode::Auto;
    ReportFormat format = ReportFormat::Pretty;
    // A value here is returned unchanged by resolve_thread_count, ahead of the environment and the
    // processor count.
    std::optional<std::size_t> test_threads;
    bool shuffle = false;
    // Takes effect even while `shuffle` is false, since resolve_shuffle_seed looks at it first.
    std::optional<std::uint64_t> shuffle_seed;
    // Empty differs from a default TimeOptions: the limits above exist only once this is set.
    std::optional<TimeOptions> time_options;
    bool fail_fast = false;

    friend bool operator==(const RunConfig&, const RunConfig&) = default;
};

}  // namespace testrun
