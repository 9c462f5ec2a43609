#pragma once

// Two cases that meet: each calls arrive(), which waits (a minute at most)
// for the other, so that they pass only when they run at the same time.

#include <chrono>
#include <condition_variable>
#include <mutex>

class Meeting {
public:
    bool arrive() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return arrived_ >= 2; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};
