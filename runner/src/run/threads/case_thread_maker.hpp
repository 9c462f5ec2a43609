#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <pthread.h>

#include "run/threads/case_body.hpp"
#include "run/threads/case_start.hpp"
#include "run/threads/cpu_affinity.hpp"
#include "run/threads/stack_pool.hpp"

namespace testrun {

// A case thread of one case at a time, made before it is handed its case. It
// waits at its gate until then; until the hand-over it is nobody's: it
// carries no case name, no capture and no record, and runs nothing of a case
// or its groups. A thread never handed a case is dismissed: it ends without
// running one. It runs on its own stack, which stays with the object.
class ReadyCaseThread {
public:
    ReadyCaseThread() = default;
    ReadyCaseThread(const ReadyCaseThread&) = delete;
    ReadyCaseThread& operator=(const ReadyCaseThread&) = delete;

    // The stack its threads run on (one of a pool's), or none for a stack of
    // `size` bytes from the C library.
    void set_stack(void* stack, std::size_t size) {
        stack_ = stack;
        stack_size_ = size;
    }
    void* stack() const { return stack_; }

    // Creates the thread; `usual`, when given, is the set of CPUs it puts back
    // once it has its case (its creator's usual set while the creator is
    // pinned), and must outlive the thread's wait. 0 or the error number; on
    // an error no thread was made.
    int make(const CpuMask* usual, SpawnThread spawn);

    // Hands the made thread its case, which it starts at once and owns from
    // now on. The handle joins it as any case thread's; its stack stays here
    // and is not the pool's to take back.
    CaseThreadHandle hand_over(std::unique_ptr<CaseJob> job);

    // Ends the made thread without a case and joins it.
    void dismiss();

private:
    static void* start(void* raw);
    enum Gate : int { Closed, Asleep, Open };

    void wait_at_gate();
    void open_gate();

    std::atomic<int> gate_{Closed};
    CaseJob* job_ = nullptr;
    const CpuMask* usual_ = nullptr;
    pthread_t thread_{};
    void* stack_ = nullptr;
    std::size_t stack_size_ = 0;
};

// The threads of one case at a time, for the thread that runs the cases.
// While a case runs on another CPU, the next case's thread is made, and
// starts, and waits at its gate, so that of a thread's creation only the
// creator's part stays on the way from one case to the next: the new
// thread's start, and the end of the one before, happen beside the cases.
// One thread is made ahead at most: the next case's, never the one after.
class CaseThreadMaker {
public:
    // `always`: whatever the system's load.
    CaseThreadMaker(StackPool& stacks, std::size_t stack_size, SpawnThread spawn, bool always = false);
    // Dismisses a thread made ahead and never handed a case. A thread still
    // running a case (left running by a cut) keeps its stack.
    ~CaseThreadMaker();
    CaseThreadMaker(const CaseThreadMaker&) = delete;
    CaseThreadMaker& operator=(const CaseThreadMaker&) = delete;

    // The thread for the next case: the one made ahead (`made_ahead`), or
    // one made now with `usual` to put back. `error` is the creation's error
    // number when none could be made (EAGAIN: a thread limit); the thread is
    // then null.
    struct Next {
        ReadyCaseThread* thread = nullptr;
        bool made_ahead = false;
        int error = 0;
    };
    Next next(const CpuMask* usual);

    // Right after a hand-over, while that case runs: makes the next case's
    // thread. The caller lets go of its CPU meanwhile, so that the system
    // places the new thread on an idle CPU (not the caller's, which is busy,
    // nor the running case's) instead of the caller's. (Naming its CPU at
    // its creation would make the C library move it from the creator's side
    // and hold its start meanwhile: tens of microseconds of the caller's,
    // milliseconds on a busy machine.) Nothing is made ahead without CPUs
    // for the caller, the running case and the waiting thread, idle ones as
    // the system's load tells, or when no thread can be had: the next case
    // then makes its own as it starts.
    void make_ahead(PinToCurrentCpu& pin);

    // Once the thread handed a case by `thread->hand_over` has been joined,
    // or was never made: its place is free for the thread after next.
    void release(ReadyCaseThread* thread);

private:
    enum class Slot : std::uint8_t { Free, Ready, Taken };
    struct Place {
        ReadyCaseThread thread;
        Slot state = Slot::Free;
    };

    Place* free_place();

    StackPool& stacks_;
    SpawnThread spawn_;
    std::array<Place, 2> places_;
    // Whether the machine had CPUs to spare when the first thread was to be
    // made ahead; asked once a pass.
    std::optional<bool> cpus_idle_;
};

}  // namespace testrun
