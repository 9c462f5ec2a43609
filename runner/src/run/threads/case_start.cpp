/*
 * Runs a case on a new thread, on a stack borrowed from the pool where there is one, and takes the
 * stack back once the thread is joined. The three joins differ in how they wait: without limit, up
 * to a deadline, or by polling. When a limited join gives none, the stack stays out of the pool,
 * since the thread may still be running on it.
 */
#include "run/threads/case_start.hpp"

#include <ctime>

namespace testrun {
namespace {

void* start_case_thread(void* raw) {
    const CaseThreadStart& start = *static_cast<CaseThreadStart*>(raw);
    CaseJob* const job = start.job;
    // A new thread inherits its creator's CPU mask, so a pinned creator's case would otherwise
    // stay on that one CPU.
    if (start.affinity != nullptr) {
        start.affinity->apply_to_calling_thread();
    }
    return case_thread(job);
}

}  // namespace

int create_case_thread(std::unique_ptr<CaseJob>& job, const CpuMask* affinity, CaseThreadStart& start,
                       StackPool& stacks, std::size_t stack_size, SpawnThread spawn, CaseThreadHandle& created) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    void* const stack = stacks.acquire();
    if (stack != nullptr) {
        ::pthread_attr_setstack(&attributes, stack, stacks.size());
    } else {
        ::pthread_attr_setstacksize(&attributes, stack_size);
    }
    // Set before the spawn, since the thread may read the job at once.
    job->alternate_stack = StackPool::alternate_for(stack);
    start = CaseThreadStart{job.get(), affinity};
    const int result = spawn(&created.thread, &attributes, start_case_thread, &start);
    ::pthread_attr_destroy(&attributes);
    if (result == 0) {
        // Only drops the pointer: the thread may already be using the job, or be done with it.
        job.release();
        created.stack = stack;
        return 0;
    }
    stacks.release(stack);
    job->alternate_stack = {};  // the stack went back to the pool
    return result;
}

std::optional<void*> join_case_thread_within(const CaseThreadHandle& created, StackPool& stacks,
                                             std::chrono::nanoseconds wait) {
    // The C library's timed join counts on the system clock (the one its
    // sanitizers know of); a clock set meanwhile only makes the wait shorter
    // or longer, never the join wrong.
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    // Carries whole seconds over, as tv_nsec must stay below one second: 0.9 s plus a wait of 0.3
    // s adds 1 to tv_sec and leaves 200000000.
    const auto total = std::chrono::nanoseconds(until.tv_nsec) + wait;
    until.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
    until.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
    void* returned = nullptr;
    if (::pthread_timedjoin_np(created.thread, &returned, &until) != 0) return std::nullopt;
    stacks.release(created.stack);
    return returned;
}

void* join_case_thread(const CaseThreadHandle& created, StackPool& stacks) {
    void* returned = nullptr;
    ::pthread_join(created.thread, &returned);
    stacks.release(created.stack);
    return returned;
}

std::optional<void*> join_case_thread_watching(const CaseThreadHandle& created, StackPool& stacks,
                                               std::chrono::nanoseconds spin) {
    void* returned = nullptr;
    // The try that succeeds has joined the thread and ends the watch, so no second join follows.
    if (!watch_for(spin, [&] { return ::pthread_tryjoin_np(created.thread, &returned) == 0; })) return std::nullopt;
    stacks.release(created.stack);
    return returned;
}

}  // namespace testrun
