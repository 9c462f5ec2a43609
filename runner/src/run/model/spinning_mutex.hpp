#pragma once

#include <chrono>
#include <mutex>
#include <pthread.h>

namespace testrun {

// A mutex whose waiter spins a little before it sleeps, with a condition to
// wait on under it. The run loop's threads hold their locks for a few
// hundred nanoseconds, but a waiter that goes to sleep at once makes the
// thread that unlocks wake it, and waking a thread on another CPU costs the
// waker tens of microseconds on a virtual machine.
class SpinningMutex {
public:
    SpinningMutex();
    ~SpinningMutex();
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock() { ::pthread_mutex_lock(&mutex_); }
    void unlock() { ::pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }

private:
    friend class SpinningCondition;
    pthread_mutex_t mutex_;
};

// A condition variable for SpinningMutex, timed on the steady clock.
class SpinningCondition {
public:
    using Clock = std::chrono::steady_clock;

    SpinningCondition();
    ~SpinningCondition();
    SpinningCondition(const SpinningCondition&) = delete;
    SpinningCondition& operator=(const SpinningCondition&) = delete;

    void notify_one() { ::pthread_cond_signal(&condition_); }
    void notify_all() { ::pthread_cond_broadcast(&condition_); }

    // One wait, which may also end without a notification.
    void wait(std::unique_lock<SpinningMutex>& lock) { ::pthread_cond_wait(&condition_, &lock.mutex()->mutex_); }

    // Like std::condition_variable's: the predicate's last value.
    template <class Predicate>
    void wait(std::unique_lock<SpinningMutex>& lock, Predicate ready) {
        while (!ready()) ::pthread_cond_wait(&condition_, &lock.mutex()->mutex_);
    }
    template <class Predicate>
    bool wait_until(std::unique_lock<SpinningMutex>& lock, Clock::time_point deadline, Predicate ready) {
        while (!ready()) {
            if (!wait_once_until(lock, deadline)) return ready();
        }
        return true;
    }

private:
    // False once the deadline has passed.
    bool wait_once_until(std::unique_lock<SpinningMutex>& lock, Clock::time_point deadline);

    pthread_cond_t condition_;
};

}  // namespace testrun
