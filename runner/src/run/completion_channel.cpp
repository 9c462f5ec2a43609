/*
 * Queues completions under a mutex, first in, first out, and notifies after unlocking so that the
 * woken receiver need not wait for the notifier's lock.
 */
#include "run/completion_channel.hpp"

#include <utility>

namespace testrun {

void CompletionChannel::post(TestCompletion completion) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(completion));
    }
    ready_.notify_one();
}

void CompletionChannel::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    ready_.notify_one();
}

std::optional<TestCompletion> CompletionChannel::receive(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto arrived = [this] { return !queue_.empty() || woken_; };
    if (deadline.has_value()) {
        ready_.wait_until(lock, *deadline, arrived);
    } else {
        ready_.wait(lock, arrived);
    }
    // Queued completions go first: woken_ stays set until a call finds the queue empty, so several
    // wakes before that count as one.
    if (queue_.empty()) {
        woken_ = false;
        return std::nullopt;
    }
    TestCompletion completion = std::move(queue_.front());
    queue_.pop_front();
    return completion;
}

}  // namespace testrun
