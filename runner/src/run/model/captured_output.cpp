#include "run/model/captured_output.hpp"

#include <algorithm>
#include <cstring>

namespace testrun {
namespace {

// The length of a UTF-8 sequence whose lead byte this is, or 0 for a byte
// that never leads one.
std::size_t sequence_length(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF4) return 4;
    return 0;
}

// Where a piece may end: before a lead byte among the last three whose
// sequence would run past the end. A lead byte always begins a decoding
// step (it is never a continuation byte), so cutting there changes nothing
// in how either side decodes.
std::size_t piece_end(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const std::size_t at = size - back;
        const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[at]));
        if (length != 0) {
            return length > back ? at : size;
        }
    }
    return size;
}

}  // namespace

void CapturedOutput::for_each_piece(const std::function<void(std::string_view)>& piece, std::size_t piece_size) const {
    if (file_ == nullptr) {
        if (!memory_.empty()) piece(memory_);
        return;
    }
    // A piece's worth read at a time, after the few bytes of a sequence that
    // the previous piece left for this one.
    std::string chunk(piece_size + 3, '\0');
    std::size_t carried = 0;
    std::uint64_t offset = 0;
    while (offset < file_size_) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, file_size_ - offset));
        const IoResult<std::size_t> got = file_->read_at(offset, std::span<char>(chunk.data() + carried, wanted));
        if (!got || got.value() == 0) {
            if (carried != 0) piece(std::string_view(chunk.data(), carried));
            piece("\nnote: the rest of the captured output could not be read back from its temporary file: " +
                  (got ? std::string("it ended early") : got.error().diagnostic()) + "\n");
            carried = 0;
            break;
        }
        offset += got.value();
        const std::string_view bytes(chunk.data(), carried + got.value());
        const bool more = offset < file_size_ || !memory_.empty();
        const std::size_t end = more ? piece_end(bytes) : bytes.size();
        if (end != 0) piece(bytes.substr(0, end));
        carried = bytes.size() - end;
        std::memmove(chunk.data(), chunk.data() + end, carried);
    }
    if (carried != 0) {
        std::string joined(chunk.data(), carried);
        joined += memory_;
        piece(joined);
    } else if (!memory_.empty()) {
        piece(memory_);
    }
}

void CapturedOutput::add_note(std::string_view note) {
    bool ends_line = empty();
    if (!memory_.empty()) {
        ends_line = memory_.back() == '\n';
    } else if (!ends_line) {
        // Only the file's last byte matters: whether the note starts a line.
        for_each_piece([&ends_line](std::string_view piece) {
            if (!piece.empty()) ends_line = piece.back() == '\n';
        });
    }
    if (!ends_line) memory_ += '\n';
    memory_.append(note);
    memory_ += '\n';
}

std::string CapturedOutput::text() const {
    std::string all;
    for_each_piece([&all](std::string_view bytes) { all.append(bytes); });
    return all;
}

}  // namespace testrun
