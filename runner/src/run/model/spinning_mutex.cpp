/*
 * Sets up the pthread mutex and condition behind the two classes and turns a steady-clock deadline
 * into the absolute timespec that pthread_cond_timedwait takes.
 */
#include "run/model/spinning_mutex.hpp"

#include <cerrno>
#include <ctime>

namespace testrun {

// The adaptive type is an enumerator, which #ifdef cannot see, so its initializer macro is tested
// instead; without it the mutex keeps the default type.
SpinningMutex::SpinningMutex() {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

SpinningMutex::~SpinningMutex() { ::pthread_mutex_destroy(&mutex_); }

// A condition is timed on CLOCK_REALTIME by default, against which a steady-clock deadline would
// mean another moment.
SpinningCondition::SpinningCondition() {
    pthread_condattr_t attributes;
    ::pthread_condattr_init(&attributes);
    ::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    ::pthread_cond_init(&condition_, &attributes);
    ::pthread_condattr_destroy(&attributes);
}

SpinningCondition::~SpinningCondition() { ::pthread_cond_destroy(&condition_); }

bool SpinningCondition::wait_once_until(std::unique_lock<SpinningMutex>& lock, Clock::time_point deadline) {
    // The steady clock is CLOCK_MONOTONIC, the clock the condition uses.
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    timespec until{};
    // 2'500'000'000 ns becomes 2 s and 500'000'000 ns; tv_nsec must stay below one second.
    until.tv_sec = static_cast<time_t>(since_epoch.count() / 1'000'000'000);
    until.tv_nsec = static_cast<long>(since_epoch.count() % 1'000'000'000);
    // A spurious wakeup gives true as well, so wait_until tests its predicate again.
    return ::pthread_cond_timedwait(&condition_, &lock.mutex()->mutex_, &until) != ETIMEDOUT;
}

}  // namespace testrun
