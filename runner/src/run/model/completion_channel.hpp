#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "run/model/outcome.hpp"
#include "run/model/spinning_mutex.hpp"

namespace testrun {

// The one link from case threads back to the main thread: case threads post
// their completions, the run loop receives them in the order they came. The
// queue keeps its memory from one completion to the next, so that posting
// and receiving allocate nothing once a run is under way.
class CompletionChannel {
public:
    using Clock = std::chrono::steady_clock;

    void post(TestCompletion completion);

    // Makes the receiver return without a completion, once, for news that is
    // not a case's end (a case thread that could not be started).
    void wake();

    // Blocks until a completion arrives, a wake(), or the deadline when one
    // is given; none for the last two.
    std::optional<TestCompletion> receive(std::optional<Clock::time_point> deadline);

    // The same, but takes every completion posted so far at once, in the
    // order they came, into `into`, which must be empty: its memory goes to
    // the channel in exchange.
    void receive_all(std::vector<TestCompletion>& into, std::optional<Clock::time_point> deadline);

private:
    // Waits as receive() does; true when a completion is there.
    bool wait(std::unique_lock<SpinningMutex>& lock, std::optional<Clock::time_point> deadline);

    SpinningMutex mutex_;
    SpinningCondition ready_;
    std::vector<TestCompletion> queue_;
    std::size_t head_ = 0;  // the first completion of queue_ not yet received
    bool woken_ = false;
};

}  // namespace testrun
