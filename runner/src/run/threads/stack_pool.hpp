#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace testrun {

// Stacks for case threads, supplied by the runner and reused once the thread
// that had one has been joined. A stack that the C library manages is given
// back to the system with madvise when its thread ends, which flushes the TLB
// on every CPU the process runs on and makes every page the next case touches
// fault in again; a reused stack keeps its pages. Below each stack, behind a
// guard page, lies the thread's alternate signal stack, which is only touched
// when a crash is reported; a guard page below that ends the mapping.
class StackPool {
public:
    explicit StackPool(std::size_t size);
    // Stacks still in use belong to cases left running (fail-fast, a write
    // error); they stay mapped until the process ends.
    ~StackPool();
    StackPool(const StackPool&) = delete;
    StackPool& operator=(const StackPool&) = delete;

    std::size_t size() const { return size_; }

    // The lowest address of a stack of size() bytes above a guard page, or
    // null when no memory can be had.
    void* acquire();

    // The alternate signal stack that belongs to a stack of this pool.
    static std::span<char> alternate_for(void* stack);

    // Only for a stack whose thread has been joined or never started.
    void release(void* stack);

private:
    std::size_t size_ = 0;
    std::size_t guard_ = 0;
    std::size_t below_ = 0;  // guard, alternate signal stack, guard
    std::vector<void*> free_;
};

}  // namespace testrun
