#pragma once

#include <cstdint>
#include <optional>

#include "base/duration.hpp"
#include "cli/run_config.hpp"
#include "run/model/outcome.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

TimeLimits limits_for(const TimeOptions& options, TestKind kind);

enum class TimeClass : std::uint8_t { Normal, Warning, Critical };

// A run time equal to a limit reaches it.
TimeClass classify(Duration run_time, const TimeLimits& limits);

// Only a would-be pass that reached its critical limit while limits are
// enforced becomes TimeLimitExceeded.
TestOutcome overrun_outcome(TestOutcome outcome, const TestDescriptor& descriptor, std::optional<Duration> run_time,
                            const std::optional<TimeOptions>& options);

}  // namespace testrun
