#include "run/isolation/output_tap.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "run/isolation/worker_link.hpp"

namespace testrun::supervision {

OutputTap::OutputTap(int fd, std::uint32_t key) : fd_(fd), mark_(worker_link::finish_mark(key)) {}

std::size_t OutputTap::read_available() {
    char chunk[64 * 1024];
    std::size_t taken = 0;
    while (open_) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) open_ = false;
        if (got <= 0) break;
        held_.append(chunk, static_cast<std::size_t>(got));
        taken += static_cast<std::size_t>(got);
    }
    return taken;
}

bool OutputTap::take_until_mark(std::string& into) {
    std::size_t found = held_.find(mark_);
    if (found == std::string::npos) {
        // The mark was written before the event that asks for it: it is in
        // the pipe by now, unless a case closed what the worker writes it to.
        (void)read_available();
        found = held_.find(mark_);
    }
    if (found != std::string::npos) {
        into.append(held_, 0, found);
        held_.erase(0, found + mark_.size());
        return true;
    }
    const std::size_t kept = std::min(held_.size(), mark_.size() - 1);
    into.append(held_, 0, held_.size() - kept);
    held_.erase(0, held_.size() - kept);
    return false;
}

void OutputTap::take_rest(std::string& into) {
    (void)read_available();
    for (std::size_t found = held_.find(mark_); found != std::string::npos; found = held_.find(mark_)) {
        held_.erase(found, mark_.size());
    }
    into += held_;
    held_.clear();
}

}  // namespace testrun::supervision
