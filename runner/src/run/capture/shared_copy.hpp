#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A copy of what the running cases capture, in a file mapped by this process
// and by the one that supervises it, which reads it once this one is gone,
// however it went: a signal nothing handles, _exit from a case's own
// handler, a crash with its signal blocked. The file holds a slot per case
// that has printed and not yet been reported; a slot keeps the first
// kSlotBytes bytes of its case's output.
namespace testrun::capture {

class SharedCopySlot;

class SharedCopies {
public:
    static constexpr std::size_t kSlotBytes = 1024 * 1024;
    static constexpr std::size_t kNameBytes = 4096 - 16;

    // The size of a file of `slots` slots, for ftruncate: the pages are only
    // taken as cases print.
    static std::size_t file_size(std::size_t slots);

    // From now on the capture buffers of this process keep their copy in
    // the file `fd` (made with file_size); false when it cannot be mapped.
    static bool share_in(int fd);
    // Whether this process keeps copies: set before any case runs.
    static bool active();

    // The copy a process left for the case named `owner` in the file `fd`;
    // none when it left none.
    static std::optional<std::string> left_in(int fd, std::string_view owner);

    // A free slot for `owner`, taken: none when sharing is off, every slot
    // is taken or the name does not fit.
    static SharedCopySlot* take_slot(std::string_view owner);
};

// One case's copy. Written by the case's capture buffer under its lock; read
// by the supervisor only once the writer is gone.
class SharedCopySlot {
public:
    // Appends what fits.
    void append(std::string_view first, std::string_view second);
    // Free again for the next case.
    void release();

private:
    friend class SharedCopies;

    std::atomic<std::uint32_t> taken_;
    std::uint32_t name_size_;
    std::atomic<std::uint64_t> size_;
    char name_[SharedCopies::kNameBytes];
    char bytes_[SharedCopies::kSlotBytes];
};

}  // namespace testrun::capture
