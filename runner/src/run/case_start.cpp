#include "run/case_start.hpp"

namespace testrun {
namespace {

// What a new case thread reads before it runs its case; the thread owns it.
struct CaseThreadStart {
    std::unique_ptr<CaseJob> job;
    const CpuMask* affinity = nullptr;
};

void* start_case_thread(void* raw) {
    std::unique_ptr<CaseThreadStart> start(static_cast<CaseThreadStart*>(raw));
    if (start->affinity != nullptr) {
        start->affinity->apply_to_calling_thread();
    }
    return case_thread(start->job.release());
}

}  // namespace

int create_case_thread(std::unique_ptr<CaseJob>& job, const CpuMask* affinity, StackPool& stacks,
                       std::size_t stack_size, SpawnThread spawn, CaseThreadHandle& created) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    void* const stack = stacks.acquire();
    if (stack != nullptr) {
        ::pthread_attr_setstack(&attributes, stack, stacks.size());
    } else {
        ::pthread_attr_setstacksize(&attributes, stack_size);
    }
    job->alternate_stack = StackPool::alternate_for(stack);
    auto start = std::make_unique<CaseThreadStart>(CaseThreadStart{std::move(job), affinity});
    const int result = spawn(&created.thread, &attributes, start_case_thread, start.get());
    ::pthread_attr_destroy(&attributes);
    if (result == 0) {
        start.release();
        created.stack = stack;
        return 0;
    }
    job = std::move(start->job);
    stacks.release(stack);
    job->alternate_stack = {};  // the stack went back to the pool
    return result;
}

void* join_case_thread(const CaseThreadHandle& created, StackPool& stacks) {
    void* returned = nullptr;
    ::pthread_join(created.thread, &returned);
    stacks.release(created.stack);
    return returned;
}

}  // namespace testrun
