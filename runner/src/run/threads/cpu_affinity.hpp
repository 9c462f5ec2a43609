#pragma once

#include <optional>
#include <sched.h>
#include <vector>

namespace testrun {

// A set of CPUs a thread may run on. A new thread starts with its creator's
// set, so a creator pinned to one CPU starts its threads on that CPU: the
// wake-ups between the two then stay on one CPU instead of crossing to an
// idle one, which on a virtual machine costs tens of microseconds each. The
// started thread puts back the set it would have had before it runs any code
// of a case, so a case and the threads it starts see the usual CPUs.
class CpuMask {
public:
    // The calling thread's set, or none when the system does not tell.
    static std::optional<CpuMask> of_calling_thread();
    static CpuMask only(int cpu);

    int count() const { return CPU_COUNT(&set_); }
    // The CPUs in the set, lowest first.
    std::vector<int> cpus() const;

    // Whether the calling thread now runs on these CPUs only.
    bool apply_to_calling_thread() const;

private:
    CpuMask() { CPU_ZERO(&set_); }
    cpu_set_t set_;
};

// Pins the calling thread to the CPU it runs on, for the object's lifetime,
// unless it may run on one CPU only anyway. Threads it creates meanwhile
// start on that CPU and put back `original()` themselves.
class PinToCurrentCpu {
public:
    PinToCurrentCpu();
    ~PinToCurrentCpu();
    PinToCurrentCpu(const PinToCurrentCpu&) = delete;
    PinToCurrentCpu& operator=(const PinToCurrentCpu&) = delete;

    // The set to put back on a thread created while pinned; null when the
    // thread is not pinned.
    const CpuMask* original() const { return pinned_ ? &*original_ : nullptr; }

    // For code of a case that runs on the pinned thread itself: its usual
    // CPUs until resume().
    void suspend();
    void resume();

private:
    std::optional<CpuMask> original_;
    bool pinned_ = false;
};

}  // namespace testrun
