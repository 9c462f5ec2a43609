/*
 * Wraps the system's affinity calls for the calling thread: a pin saves the thread's set, narrows
 * it to one CPU, and puts the saved set back on suspend and at its end.
 */
#include "run/threads/cpu_affinity.hpp"

namespace testrun {

std::optional<CpuMask> CpuMask::of_calling_thread() {
    CpuMask mask;
    // Also fails when the kernel's mask is larger than `cpu_set_t`; a pin then leaves the thread
    // as it is.
    if (::sched_getaffinity(0, sizeof mask.set_, &mask.set_) != 0 || mask.count() == 0) {
        return std::nullopt;
    }
    return mask;
}

CpuMask CpuMask::only(int cpu) {
    CpuMask mask;
    CPU_SET(cpu, &mask.set_);
    return mask;
}

std::vector<int> CpuMask::cpus() const {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set_)) cpus.push_back(cpu);
    }
    return cpus;
}

bool CpuMask::apply_to_calling_thread() const { return ::sched_setaffinity(0, sizeof set_, &set_) == 0; }

PinToCurrentCpu::PinToCurrentCpu() : original_(CpuMask::of_calling_thread()) {
    if (!original_.has_value() || original_->count() < 2) return;
    const int cpu = ::sched_getcpu();
    pinned_ = cpu >= 0 && CpuMask::only(cpu).apply_to_calling_thread();
}

PinToCurrentCpu::~PinToCurrentCpu() { suspend(); }

void PinToCurrentCpu::suspend() {
    // `pinned_` stays true, or resume() would do nothing.
    if (pinned_) original_->apply_to_calling_thread();
}

void PinToCurrentCpu::resume() {
    if (!pinned_) return;
    // Asked anew, since the thread may have moved meanwhile: pinned to CPU 2 before, it may now
    // stay on 5.
    const int cpu = ::sched_getcpu();
    if (cpu >= 0) CpuMask::only(cpu).apply_to_calling_thread();
}

}  // namespace testrun
