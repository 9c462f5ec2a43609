/*
 * Starts a case's thread on a pooled stack, or on one of stack_size when the pool has none, and
 * joins it.
 */
#include "run/case_start.hpp"

namespace testrun {
namespace {

void* start_case_thread(void* raw) {
    const CaseThreadStart& start = *static_cast<CaseThreadStart*>(raw);
    CaseJob* const job = start.job;
    if (start.affinity != nullptr) {
        start.affinity->apply_to_calling_thread();
    }
    return case_thread(job);
}

}  // namespace

// Only its address reaches the new thread, so start must stay alive until that thread has read it.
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
    job->alternate_stack = StackPool::alternate_for(stack);
    start = CaseThreadStart{job.get(), affinity};
    const int result = spawn(&created.thread, &attributes, start_case_thread, &start);
    ::pthread_attr_destroy(&attributes);
    if (result == 0) {
        // The job changes hands only on success; the thread may already have freed it, and
        // release() does not touch it.
        job.release();
        created.stack = stack;
        return 0;
    }
    stacks.release(stack);
    job->alternate_stack = {};  // the stack went back to the pool
    return result;
}

void* join_case_thread(const CaseThreadHandle& created, StackPool& stacks) {
    void* returned = nullptr;
    ::pthread_join(created.thread, &returned);
    // Reusable only now: the thread ran on this stack until it ended.
    stacks.release(created.stack);
    return returned;
}

}  // namespace testrun
