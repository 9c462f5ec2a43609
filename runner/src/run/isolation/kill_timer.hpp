#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "run/model/outcome.hpp"

namespace testrun::supervision {

// A case the current worker has started and not finished.
struct Running {
    using Clock = std::chrono::steady_clock;
    std::size_t id;
    Clock::time_point started;
};

// TESTRUN_KILL_AFTER: a case still running after the limit has its worker
// stopped, first with SIGTERM, which the worker takes as a cut of its run
// (so that what the case printed comes back with it), then, if the worker is
// still there after a grace period, with SIGKILL. One timer per worker.
class KillTimer {
public:
    using Clock = Running::Clock;

    explicit KillTimer(std::optional<std::uint64_t> kill_after_ms) : kill_after_ms_(kill_after_ms) {}

    // How long the supervisor may wait for the worker before it must look
    // again: milliseconds for poll, -1 for no limit.
    int poll_timeout(const std::vector<Running>& running) const;
    // Stops `worker` when a case of `running` is overdue, or kills it when it
    // outlived its grace period.
    void stop_overdue(pid_t worker, const std::vector<Running>& running);

    // The case whose worker was stopped, once one was.
    const std::optional<std::size_t>& stopped_for() const { return stopped_for_; }
    // Whether a finished case's report is the worker's cut of its run that
    // the stop caused, rather than how the case ended.
    bool is_cut_by_stop(const TestCompletion& completion) const;
    // The note of the case the worker was stopped for.
    std::string note() const;

private:
    static int milliseconds_until(Clock::time_point when);

    std::optional<std::uint64_t> kill_after_ms_;
    std::optional<std::size_t> stopped_for_;
    Clock::time_point stop_asked_at_;
    bool force_killed_ = false;
};

}  // namespace testrun::supervision
