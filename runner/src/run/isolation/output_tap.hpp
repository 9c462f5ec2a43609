#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testrun::supervision {

// A worker's standard output and error as its supervisor takes them in: the
// pipe is read as it fills, so that a case printing a lot never waits on it,
// and the bytes are handed on a stretch at a time, each stretch ending at
// the mark the worker writes as a case finishes (worker_link::finish_mark).
class OutputTap {
public:
    OutputTap(int fd, std::uint32_t key);

    // Reads what the pipe holds now, without waiting; how many bytes.
    std::size_t read_available();
    // Until its writers are all gone.
    bool open() const { return open_; }
    // Moves the bytes before the next mark into `into` and drops the mark;
    // true when there was one. Without one, moves all but what could be the
    // start of a mark still coming.
    bool take_until_mark(std::string& into);
    // Moves everything held into `into`, marks left out: the worker is gone.
    void take_rest(std::string& into);

private:
    int fd_;
    std::string mark_;
    std::string held_;
    bool open_ = true;
};

}  // namespace testrun::supervision
