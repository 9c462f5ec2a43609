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

std::optional<TestCompletion> CompletionChannel::receive(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline.has_value()) {
        ready_.wait_until(lock, *deadline, [this] { return !queue_.empty(); });
    } else {
        ready_.wait(lock, [this] { return !queue_.empty(); });
    }
    if (queue_.empty()) {
        return std::nullopt;
    }
    TestCompletion completion = std::move(queue_.front());
    queue_.pop_front();
    return completion;
}

}  // namespace testrun
