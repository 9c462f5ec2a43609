#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "run/model/spill_file.hpp"

namespace testrun {

// The bytes a case printed while captured (not necessarily valid UTF-8):
// held in memory, or, beyond the capture's memory limit, the content of an
// unlinked temporary file followed by bytes in memory. Copies share the
// file, so a report can keep and pass around outputs of any size.
class CapturedOutput {
public:
    // What for_each_piece reads from the file at a time.
    static constexpr std::size_t kPieceSize = 1024 * 1024;

    CapturedOutput() = default;
    // Bytes held in memory.
    CapturedOutput(std::string bytes) : memory_(std::move(bytes)) {}  // NOLINT: implicit by design
    // The first `file_size` bytes of `file`.
    CapturedOutput(std::shared_ptr<const SpillFile> file, std::uint64_t file_size)
        : file_(std::move(file)), file_size_(file_size) {}

    bool empty() const { return file_size_ == 0 && memory_.empty(); }
    std::uint64_t size() const { return file_size_ + memory_.size(); }
    bool in_file() const { return file_ != nullptr; }

    // Appends after everything held so far.
    CapturedOutput& operator+=(std::string_view bytes) {
        memory_.append(bytes);
        return *this;
    }

    // Appends a line of the runner's own (a note about the case) after what
    // the case wrote, starting a line of its own.
    void add_note(std::string_view note);

    // Calls `piece` with all the bytes in order, in pieces that never end
    // inside a UTF-8 sequence: each piece decodes on its own exactly as it
    // does within the whole, so the report can decode, escape and write
    // output of any size a piece at a time. The file is read `piece_size`
    // bytes at a time, and a piece holds at most three bytes more (the rest
    // of a sequence). Bytes that cannot be read back from the file are
    // replaced by a note that says so.
    void for_each_piece(const std::function<void(std::string_view)>& piece, std::size_t piece_size = kPieceSize) const;

    // All of it in one string, for tests and small outputs.
    std::string text() const;

private:
    std::shared_ptr<const SpillFile> file_;
    std::uint64_t file_size_ = 0;
    std::string memory_;  // everything when there is no file, else what follows it
};

}  // namespace testrun
