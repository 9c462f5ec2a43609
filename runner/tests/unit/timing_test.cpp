/*
 * Checks how a test's run time is judged, in three stages that build on each other. A test kind
 * selects a pair of limits, the pair sorts a duration into normal, warning or critical, and a
 * passed outcome may turn into a time failure. Each test makes its own options and limits, so no
 * state is shared and the order does not matter.
 */
#include "run/model/timing.hpp"

#include <gtest/gtest.h>

namespace testrun {
namespace {

// All six configured durations differ, so a mix-up between kinds or between the two limits of a
// pair would show. Unknown has no setting here and gets 60 and 120 seconds whatever the options
// hold.
TEST(Timing, LimitsByKindWithFixedLimitsForUnknown) {
    TimeOptions options;
    options.unit_limits = {Duration::from_millis(1), Duration::from_millis(2)};
    options.integration_limits = {Duration::from_millis(3), Duration::from_millis(4)};
    options.doc_limits = {Duration::from_millis(5), Duration::from_millis(6)};
    EXPECT_EQ(limits_for(options, TestKind::Unit), options.unit_limits);
    EXPECT_EQ(limits_for(options, TestKind::Integration), options.integration_limits);
    EXPECT_EQ(limits_for(options, TestKind::Documentation), options.doc_limits);
    EXPECT_EQ(limits_for(options, TestKind::Unknown), (TimeLimits{Duration{60, 0}, Duration{120, 0}}));
}

// The cases stand one nanosecond below each limit and exactly on it: 499,999,999 ns is normal,
// while 500,000,000 ns is already a warning.
TEST(Timing, ClassificationReachesALimitAtEquality) {
    const TimeLimits limits{Duration::from_millis(500), Duration::from_millis(1000)};
    const struct {
        Duration run_time;
        TimeClass expected;
    } cases[] = {
        {Duration{0, 0}, TimeClass::Normal},
        {Duration{0, 499'999'999}, TimeClass::Normal},
        {Duration{0, 500'000'000}, TimeClass::Warning},
        {Duration{0, 999'999'999}, TimeClass::Warning},
        {Duration{1, 0}, TimeClass::Critical},
        {Duration{3600, 0}, TimeClass::Critical},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.run_time, limits), c.expected) << c.run_time.secs << "s " << c.run_time.nanos << "ns";
    }
    // The largest millisecond limit does not wrap around.
    const TimeLimits huge{Duration::from_millis(UINT64_MAX), Duration::from_millis(UINT64_MAX)};
    EXPECT_EQ(classify(Duration{3600, 0}, huge), TimeClass::Normal);
}

TEST(Timing, OnlyAPassThatReachedItsCriticalLimitUnderEnforcementBecomesATimeFailure) {
    TestDescriptor unit;
    unit.test_kind = TestKind::Unit;  // 50 ms / 100 ms
    TimeOptions enforce;
    enforce.fail_on_overrun = true;
    TimeOptions report_only;
    // The slow time equals the critical limit exactly. The fast one is 1 ms below it but well past
    // the 50 ms warning limit, so it also shows that a warning alone never fails a test.
    const Duration slow = Duration::from_millis(100);
    const Duration fast = Duration::from_millis(99);

    EXPECT_EQ(overrun_outcome(TestOutcome::passed(), unit, slow, enforce), TestOutcome::time_limit_exceeded());
    EXPECT_EQ(overrun_outcome(TestOutcome::passed(), unit, fast, enforce), TestOutcome::passed());
    EXPECT_EQ(overrun_outcome(TestOutcome::passed(), unit, slow, report_only), TestOutcome::passed());
    // Without a measured time, or without time options as in the next check, there is nothing to
    // compare and the outcome stays as it was.
    EXPECT_EQ(overrun_outcome(TestOutcome::passed(), unit, std::nullopt, enforce), TestOutcome::passed());
    EXPECT_EQ(overrun_outcome(TestOutcome::passed(), unit, slow, std::nullopt), TestOutcome::passed());
    EXPECT_EQ(overrun_outcome(TestOutcome::failed(), unit, slow, enforce), TestOutcome::failed());
    EXPECT_EQ(overrun_outcome(TestOutcome::failed_with_message("m"), unit, slow, enforce),
              TestOutcome::failed_with_message("m"));
    EXPECT_EQ(overrun_outcome(TestOutcome::ignored(), unit, slow, enforce), TestOutcome::ignored());
}

}  // namespace
}  // namespace testrun
