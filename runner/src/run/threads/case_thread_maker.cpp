#include "run/threads/case_thread_maker.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testrun {
namespace {

// How long a thread made ahead watches its gate before it sleeps there: a
// short case and its reports are over well within it, and a thread that is
// awake when its gate opens needs no wake-up from another CPU, which on a
// virtual machine costs both sides tens of microseconds.
constexpr auto kGateWatch = std::chrono::microseconds(200);

// The fewest CPUs for a thread made ahead: the caller's, the running case's
// and one for the thread that watches its gate.
constexpr int kCpusToMakeAhead = 3;

// Whether the system's load leaves CPUs idle beside `needed` of ours: a
// thread made ahead waits on a CPU of its own, and where every CPU is taken
// it waits there for others' work (a time slice, milliseconds) instead of
// saving microseconds. The load average of the last minute, as the system
// tells it; without it, the CPUs are taken to be idle.
bool cpus_are_idle(int cpus, int needed) {
    const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) return true;
    char text[64] = {};
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (size <= 0) return true;
    const double load = std::strtod(text, nullptr);
    return load + needed <= cpus;
}

}  // namespace

void* ReadyCaseThread::start(void* raw) {
    ReadyCaseThread& ready = *static_cast<ReadyCaseThread*>(raw);
    ready.wait_at_gate();
    // Past the gate the thread reads nothing more of `ready`.
    CaseJob* const job = ready.job_;
    const CpuMask* const usual = ready.usual_;
    if (job == nullptr) return nullptr;  // dismissed
    if (usual != nullptr) usual->apply_to_calling_thread();
    return case_thread(job);
}

void ReadyCaseThread::wait_at_gate() {
    if (watch_for(kGateWatch, [this] { return gate_.load(std::memory_order_acquire) == Open; })) return;
    int expected = Closed;
    if (!gate_.compare_exchange_strong(expected, Asleep, std::memory_order_acq_rel)) return;  // opened meanwhile
    while (gate_.load(std::memory_order_acquire) == Asleep) {
        ::syscall(SYS_futex, &gate_, FUTEX_WAIT_PRIVATE, Asleep, nullptr, nullptr, 0);
    }
}

void ReadyCaseThread::open_gate() {
    if (gate_.exchange(Open, std::memory_order_acq_rel) == Asleep) {
        ::syscall(SYS_futex, &gate_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

int ReadyCaseThread::make(const CpuMask* usual, SpawnThread spawn) {
    gate_.store(Closed, std::memory_order_relaxed);
    job_ = nullptr;
    usual_ = usual;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    if (stack_ != nullptr) {
        ::pthread_attr_setstack(&attributes, stack_, stack_size_);
    } else {
        ::pthread_attr_setstacksize(&attributes, stack_size_);
    }
    const int result = spawn(&thread_, &attributes, start, this);
    ::pthread_attr_destroy(&attributes);
    return result;
}

CaseThreadHandle ReadyCaseThread::hand_over(std::unique_ptr<CaseJob> job) {
    job->alternate_stack = StackPool::alternate_for(stack_);
    job_ = job.release();
    open_gate();
    return CaseThreadHandle{thread_, nullptr};
}

void ReadyCaseThread::dismiss() {
    job_ = nullptr;
    open_gate();
    ::pthread_join(thread_, nullptr);
}

CaseThreadMaker::CaseThreadMaker(StackPool& stacks, std::size_t stack_size, SpawnThread spawn, bool always)
    : stacks_(stacks), spawn_(spawn) {
    if (always) cpus_idle_ = true;
    for (Place& place : places_) {
        void* const stack = stacks_.acquire();
        place.thread.set_stack(stack, stack != nullptr ? stacks_.size() : stack_size);
    }
}

CaseThreadMaker::~CaseThreadMaker() {
    for (Place& place : places_) {
        if (place.state == Slot::Ready) place.thread.dismiss();
        if (place.state != Slot::Taken) stacks_.release(place.thread.stack());
    }
}

CaseThreadMaker::Place* CaseThreadMaker::free_place() {
    for (Place& place : places_) {
        if (place.state == Slot::Free) return &place;
    }
    return nullptr;
}

CaseThreadMaker::Next CaseThreadMaker::next(const CpuMask* usual) {
    for (Place& place : places_) {
        if (place.state == Slot::Ready) {
            place.state = Slot::Taken;
            return Next{&place.thread, true, 0};
        }
    }
    // Both places in use never happens while each case's thread is joined
    // before the next case starts; the case would run without a thread.
    Place* const place = free_place();
    if (place == nullptr) return Next{nullptr, false, EAGAIN};
    const int result = place->thread.make(usual, spawn_);
    if (result != 0) return Next{nullptr, false, result};
    place->state = Slot::Taken;
    return Next{&place->thread, false, 0};
}

void CaseThreadMaker::make_ahead(PinToCurrentCpu& pin) {
    const CpuMask* const usual = pin.original();
    if (usual == nullptr || usual->count() < kCpusToMakeAhead) return;
    if (!cpus_idle_.has_value()) cpus_idle_ = cpus_are_idle(usual->count(), kCpusToMakeAhead);
    if (!*cpus_idle_) return;
    Place* const place = free_place();
    if (place == nullptr) return;
    pin.suspend();
    // Started on the usual CPUs, it has none to put back.
    const int result = place->thread.make(nullptr, spawn_);
    pin.resume();
    if (result == 0) place->state = Slot::Ready;
}

void CaseThreadMaker::release(ReadyCaseThread* thread) {
    for (Place& place : places_) {
        if (&place.thread == thread) place.state = Slot::Free;
    }
}

}  // namespace testrun
