#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io.hpp"

namespace testrun {

// An unlinked temporary file that holds a case's captured output beyond what
// the runner keeps in memory. It has no name from the moment it exists, so
// nothing is left behind however the process ends; it is gone when the last
// holder closes it.
class SpillFile {
public:
    // Creates one in `directory`.
    static IoResult<std::shared_ptr<SpillFile>> create(const std::string& directory);

    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile();

    // How far an append got: every byte, or `written` of them and why not the
    // rest.
    struct Appended {
        std::size_t written = 0;
        std::optional<IoError> error;
    };
    // Writes at the end of the file. The file is opened for appending, so a
    // forked child that appends to it too never overwrites what we wrote.
    Appended append(std::string_view bytes) const;

    // Reads into `buffer` from `offset`: the count read, 0 at the end.
    IoResult<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;

    // Its current size, children's appends included.
    IoResult<std::uint64_t> size() const;

    int fd() const { return fd_; }

private:
    explicit SpillFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace testrun
