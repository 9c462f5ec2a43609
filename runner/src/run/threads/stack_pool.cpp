/*
 * Maps case-thread stacks and keeps released ones on a free list, so acquire maps only when that
 * list is empty and the destructor unmaps only what was released.
 */
#include "run/threads/stack_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "run/faults/crash.hpp"

namespace testrun {

StackPool::StackPool(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    guard_ = page;
    // Rounds up to whole pages: with 4096-byte pages, 10000 becomes 12288.
    size_ = (size + page - 1) / page * page;
    below_ = guard_ + crash::kAlternateStackSize + guard_;
}

StackPool::~StackPool() {
    for (void* stack : free_) ::munmap(static_cast<char*>(stack) - below_, below_ + size_);
}

void* StackPool::acquire() {
    if (!free_.empty()) {
        void* stack = free_.back();
        free_.pop_back();
        return stack;
    }
    char* base = static_cast<char*>(
        ::mmap(nullptr, below_ + size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
    if (base == MAP_FAILED) return nullptr;
    // mprotect takes only page-aligned addresses, so kAlternateStackSize must be a multiple of the
    // page size.
    if (::mprotect(base, guard_, PROT_NONE) != 0 ||
        ::mprotect(base + guard_ + crash::kAlternateStackSize, guard_, PROT_NONE) != 0) {
        ::munmap(base, below_ + size_);
        return nullptr;
    }
    return base + below_;
}

std::span<char> StackPool::alternate_for(void* stack) {
    if (stack == nullptr) return {};
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Being static, this asks for the page size again; its offsets must match the layout acquire
    // maps.
    return std::span<char>(static_cast<char*>(stack) - page - crash::kAlternateStackSize, crash::kAlternateStackSize);
}

void StackPool::release(void* stack) {
    if (stack != nullptr) free_.push_back(stack);
}

}  // namespace testrun
