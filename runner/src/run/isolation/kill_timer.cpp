/*
 * Turns the age of the running cases into a poll timeout and, once one is overdue, into SIGTERM
 * and later SIGKILL. The supervisor waits for poll_timeout, then calls stop_overdue, which acts
 * only on deadlines already passed. Without a limit both do nothing.
 */
#include "run/isolation/kill_timer.hpp"

#include <algorithm>
#include <csignal>

#include "run/faults/interruption.hpp"

namespace testrun::supervision {
namespace {

// How long a worker that is stopped for a case past TESTRUN_KILL_AFTER has
// to send what it has before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(2);

}  // namespace

int KillTimer::poll_timeout(const std::vector<Running>& running) const {
    if (!kill_after_ms_) return -1;
    // Checked before the running cases, since the grace deadline holds even when none is left.
    if (stopped_for_) {
        if (force_killed_) return -1;
        return milliseconds_until(stop_asked_at_ + kStopGrace);
    }
    if (running.empty()) return -1;
    Clock::time_point earliest = running.front().started;
    for (const Running& run : running) earliest = std::min(earliest, run.started);
    return milliseconds_until(earliest + std::chrono::milliseconds(*kill_after_ms_));
}

void KillTimer::stop_overdue(pid_t worker, const std::vector<Running>& running) {
    if (!kill_after_ms_) return;
    const Clock::time_point now = Clock::now();
    if (stopped_for_) {
        if (!force_killed_ && now >= stop_asked_at_ + kStopGrace) {
            force_killed_ = true;
            ::kill(worker, SIGKILL);
        }
        return;
    }
    const auto limit = std::chrono::milliseconds(*kill_after_ms_);
    for (const Running& run : running) {
        if (now - run.started >= limit) {
            // Set once per timer: the first overdue case in the list is named, even if several
            // are.
            stopped_for_ = run.id;
            stop_asked_at_ = now;
            ::kill(worker, SIGTERM);
            return;
        }
    }
}

bool KillTimer::is_cut_by_stop(const TestCompletion& completion) const {
    // The cut is recognised by comparing whole outcomes, so this message must match the worker's
    // exactly.
    static const TestOutcome cut =
        TestOutcome::failed_with_message(CutShort{CutShort::Cause::Signal, SIGTERM, 0, {}}.message_for(0));
    return stopped_for_.has_value() && completion.outcome == cut;
}

std::string KillTimer::note() const {
    return "note: killed after " + std::to_string(kill_after_ms_.value_or(0)) + " ms";
}

int KillTimer::milliseconds_until(Clock::time_point when) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0 in a loop; longer waits are
    // split at a minute.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace testrun::supervision
