#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "run/isolation/output_tap.hpp"
#include "run/isolation/worker_link.hpp"
#include "run/isolation/worker_start.hpp"

namespace testrun::supervision {

// The stream of a worker's events as the supervisor takes it in: wait for
// bytes or the worker's end, read everything there is, and hand each whole
// message on. While events stream in, a pause between reads lets them
// gather: the worker's writes then find nobody waiting on the pipe, and
// neither process pays a wake-up per event.
class EventStream {
public:
    using Clock = std::chrono::steady_clock;

    // For frames that carry `key`. A wait also ends when `wake` (-1: none)
    // becomes readable, and takes what it holds, or when the worker's output
    // (`tap`, when it has one) has bytes, which the tap then takes in.
    EventStream(const WorkerProcess& worker, std::uint32_t key, int wake, OutputTap* tap)
        : worker_(worker), decoder_(key), wake_(wake), tap_(tap) {}

    struct Round {
        bool got_any = false;  // bytes came in
        bool gone = false;     // the worker closed its end, or ended
    };
    // Waits up to `timeout_ms` (-1: no limit), calls `on_wake`, then reads
    // until the pipe is empty or `deliver` says to stop (false). An error when
    // the bytes do not make messages.
    Result<Round, std::string> read_round(int timeout_ms, const std::function<void()>& on_wake,
                                          const std::function<bool(worker_link::Message)>& deliver);
    // The pause after a round that took events in, at most `limit_ms` (-1:
    // none): ended early by the worker closing its end of the orders, which
    // it does when it has sent its last event, or by its end.
    void pause(int limit_ms);

    // For a supervisor that follows several workers with one wait: what
    // read_round would wait on but the wake descriptor goes into `waits`,
    // and `timeout_ms` shrinks to what it would wait at most. A read_round
    // with no wait then takes in what came.
    void add_waits(std::vector<pollfd>& waits, int& timeout_ms) const;
    // One pause for several streams that have taken in events: the shortest
    // that any of them asks for, ended early by any worker's end.
    static void pause_all(std::span<EventStream* const> streams, int limit_ms);

private:
    const WorkerProcess& worker_;
    worker_link::EventDecoder decoder_;
    int wake_;
    OutputTap* tap_;
    // Whether the worker's output comes fast enough to be waited for as its
    // events are: else it is only read as they come (and every
    // kOutputLookMs), so that the marks before a case's event do not wake
    // the supervisor once more.
    bool output_busy_ = false;
    Clock::time_point woke_ = Clock::now();
    Clock::time_point taken_in_ = Clock::now();  // the end of the last taking in

    // The pause that the time since the last taking in asks for, in
    // nanoseconds, starting the next cycle.
    std::int64_t next_pause();
    void add_ends(std::vector<pollfd>& ends) const;
};

}  // namespace testrun::supervision
