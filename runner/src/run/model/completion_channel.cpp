/*
 * Passes completions between threads through a vector that is read from head_ onward. Senders
 * change the queue or the wake flag under the mutex and signal after releasing it; both receivers
 * go through wait(), which tells them whether a completion is there.
 */
#include "run/model/completion_channel.hpp"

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

bool CompletionChannel::wait(std::unique_lock<SpinningMutex>& lock, std::optional<Clock::time_point> deadline) {
    const auto arrived = [this] { return head_ != queue_.size() || woken_; };
    if (deadline.has_value()) {
        ready_.wait_until(lock, *deadline, arrived);
    } else {
        ready_.wait(lock, arrived);
    }
    // Completions go before a wake, which stays pending until a wait finds the queue empty.
    if (head_ != queue_.size()) return true;
    woken_ = false;
    return false;
}

std::optional<TestCompletion> CompletionChannel::receive(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (!wait(lock, deadline)) return std::nullopt;
    TestCompletion completion = std::move(queue_[head_++]);
    // Clearing only after the last one is read keeps the vector's capacity: with 3 queued, head_
    // goes 1, 2, then back to 0.
    if (head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
    }
    return completion;
}

void CompletionChannel::receive_all(std::vector<TestCompletion>& into, std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (!wait(lock, deadline)) return;
    if (head_ == 0) {
        // The swap hands over the whole batch without moving elements; anything already in `into`
        // would become queued completions.
        into.swap(queue_);
    } else {
        for (std::size_t at = head_; at < queue_.size(); ++at) into.push_back(std::move(queue_[at]));
        queue_.clear();
        head_ = 0;
    }
}

}  // namespace testrun
