/*
 * Keeps captured output in a file mapped with MAP_SHARED, so that the bytes outlast the process
 * that wrote them. share_in maps the file as an array of slots, and take_slot then claims one by
 * switching its taken_ flag from 0 to 1. append copies bytes in and publishes the new size, until
 * release frees the slot. left_in maps the same file read-only and finds a taken slot by its
 * owner's name.
 */
#include "run/capture/shared_copy.hpp"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

namespace testrun::capture {
namespace {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the slots are shared between processes");

// Set once, before any case runs; the mapping lasts as long as the process.
SharedCopySlot* g_slots = nullptr;
std::size_t g_slot_count = 0;

}  // namespace

// A file grown by ftruncate reads as zeros, so every slot starts out free.
std::size_t SharedCopies::file_size(std::size_t slots) { return slots * sizeof(SharedCopySlot); }

bool SharedCopies::share_in(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(sizeof(SharedCopySlot))) return false;
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return false;
    g_slots = static_cast<SharedCopySlot*>(mapped);
    // Rounds down: a partial slot at the end of the file is not used.
    g_slot_count = size / sizeof(SharedCopySlot);
    return true;
}

bool SharedCopies::active() { return g_slots != nullptr; }

SharedCopySlot* SharedCopies::take_slot(std::string_view owner) {
    if (g_slots == nullptr || owner.size() > kNameBytes) return nullptr;
    for (std::size_t index = 0; index < g_slot_count; ++index) {
        SharedCopySlot& slot = g_slots[index];
        // Reset for each slot, since a failed exchange stores the value it found here.
        std::uint32_t free = 0;
        if (!slot.taken_.compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
        slot.name_size_ = static_cast<std::uint32_t>(owner.size());
        std::memcpy(slot.name_, owner.data(), owner.size());
        slot.size_.store(0, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

std::optional<std::string> SharedCopies::left_in(int fd, std::string_view owner) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(sizeof(SharedCopySlot))) return std::nullopt;
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    const auto* slots = static_cast<const SharedCopySlot*>(mapped);
    // A flag beside a plain string, not an optional one: GCC 12 under the
    // address sanitizer takes the optional's string for uninitialised.
    bool found = false;
    std::string kept_bytes;
    for (std::size_t index = 0; index < size / sizeof(SharedCopySlot) && !found; ++index) {
        const SharedCopySlot& slot = slots[index];
        // Sizes are compared first, so that memcmp stays within both names and "ab" does not match
        // "abc".
        if (slot.taken_.load(std::memory_order_acquire) == 0 || slot.name_size_ != owner.size() ||
            std::memcmp(slot.name_, owner.data(), owner.size()) != 0) {
            continue;
        }
        // The cap keeps the copy inside bytes_ whatever size the file holds.
        const std::uint64_t kept = std::min<std::uint64_t>(slot.size_.load(std::memory_order_acquire), kSlotBytes);
        kept_bytes.assign(slot.bytes_, static_cast<std::size_t>(kept));
        found = true;
    }
    ::munmap(mapped, size);
    if (!found) return std::nullopt;
    return kept_bytes;
}

// With 1048570 bytes kept, parts of 4 and 10 bytes leave room for 6: the first goes in whole, the
// second gives 2, and later calls add nothing.
void SharedCopySlot::append(std::string_view first, std::string_view second) {
    std::uint64_t size = size_.load(std::memory_order_relaxed);
    for (std::string_view part : {first, second}) {
        const std::size_t room = SharedCopies::kSlotBytes - static_cast<std::size_t>(size);
        const std::size_t count = std::min(room, part.size());
        if (count == 0) continue;  // an empty view's data may be null
        std::memcpy(bytes_ + size, part.data(), count);
        size += count;
    }
    // Stored after the copying, so a process that dies midway leaves a size covering only complete
    // bytes.
    size_.store(size, std::memory_order_release);
}

void SharedCopySlot::release() {
    size_.store(0, std::memory_order_relaxed);
    // Cleared last: from here another thread may claim the slot.
    taken_.store(0, std::memory_order_release);
}

}  // namespace testrun::capture
