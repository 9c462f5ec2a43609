#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <pthread.h>

#include "run/threads/case_body.hpp"
#include "run/threads/cpu_affinity.hpp"
#include "run/threads/stack_pool.hpp"

namespace testrun {

// Creates a case thread; pthread_create, or a stand-in that fails in tests.
using SpawnThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// What a new case thread reads as it starts. It belongs to the thread's
// creator, which waits for the thread's end before it starts another with
// it, so that creating a case thread allocates nothing of its own.
struct CaseThreadStart {
    CaseJob* job = nullptr;
    const CpuMask* affinity = nullptr;
};

// A case thread that was created, with the pool's stack it runs on (null
// when the C library supplied the stack).
struct CaseThreadHandle {
    pthread_t thread{};
    void* stack = nullptr;
};

// Starts `job` on a new thread named after its case, on a stack of `stacks`
// (or one of `stack_size` bytes from the C library when the pool has none).
// `affinity`, when given, is the set of CPUs the thread puts back before its
// case: the creator's usual set while the creator is pinned. It must outlive
// the thread. On success the thread owns the job; otherwise `job` is left as
// it was and the error number comes back.
int create_case_thread(std::unique_ptr<CaseJob>& job, const CpuMask* affinity, CaseThreadStart& start,
                       StackPool& stacks, std::size_t stack_size, SpawnThread spawn, CaseThreadHandle& created);

// What the case's thread returned, once it has ended; its stack goes back to
// the pool.
void* join_case_thread(const CaseThreadHandle& created, StackPool& stacks);

// The same if the thread ends within `wait`; none while it is still running
// then, and the thread stays to be joined.
std::optional<void*> join_case_thread_within(const CaseThreadHandle& created, StackPool& stacks,
                                             std::chrono::nanoseconds wait);

// Joins a case thread that runs on a CPU other than the caller's, watching
// for its end for up to `spin` instead of sleeping: its end then wakes
// nothing. None while it is still running then.
std::optional<void*> join_case_thread_watching(const CaseThreadHandle& created, StackPool& stacks,
                                               std::chrono::nanoseconds spin);

// Calls `done` until it holds or `limit` has passed, pausing between calls:
// for waits across CPUs so short that a sleep and its wake-up would cost
// more than they last.
template <typename Done>
bool watch_for(std::chrono::nanoseconds limit, Done done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned round = 1;; ++round) {
        if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) return done();
    }
}

}  // namespace testrun
