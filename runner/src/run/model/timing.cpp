/*
 * Picks the time limits for a kind of test, sorts a run time against them, and turns a pass into
 * an overrun where limits are enforced.
 */
#include "run/model/timing.hpp"

#include <utility>

namespace testrun {

TimeLimits limits_for(const TimeOptions& options, TestKind kind) {
    switch (kind) {
        case TestKind::Unit: return options.unit_limits;
        case TestKind::Integration: return options.integration_limits;
        case TestKind::Documentation: return options.doc_limits;
        case TestKind::Unknown: break;
    }
    // An unknown kind has no limits among the options and gets this fixed pair.
    return TimeLimits{Duration{60, 0}, Duration{120, 0}};
}

TimeClass classify(Duration run_time, const TimeLimits& limits) {
    // The higher limit goes first: with warn at 60 s and critical at 120 s, 130 s is Critical, 60
    // s Warning and 59 s Normal.
    if (run_time >= limits.critical) {
        return TimeClass::Critical;
    }
    if (run_time >= limits.warn) {
        return TimeClass::Warning;
    }
    return TimeClass::Normal;
}

TestOutcome overrun_outcome(TestOutcome outcome, const TestDescriptor& descriptor, std::optional<Duration> run_time,
                            const std::optional<TimeOptions>& options) {
    // Both optionals are tested before they are dereferenced; a case without a run time keeps its
    // outcome.
    if (outcome.kind() == TestOutcome::Kind::Passed && options.has_value() && options->fail_on_overrun &&
        run_time.has_value() &&
        classify(*run_time, limits_for(*options, descriptor.test_kind)) == TimeClass::Critical) {
        return TestOutcome::time_limit_exceeded();
    }
    return outcome;
}

}  // namespace testrun
