#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "run/outcome.hpp"
#include "run/spinning_mutex.hpp"

namespace testrun {

// The one link from case threads back to the main thread: case threads post
// their completions, the run loop receives them in the order they came.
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

private:
    SpinningMutex mutex_;
    SpinningCondition ready_;
    std::deque<TestCompletion> queue_;
    bool woken_ = false;
};

}  // namespace testrun
