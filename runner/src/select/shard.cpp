/*
 * Reduces a prepared run to one shard's share, dealing the cases out in turn, and touches the
 * status file if the shard names one.
 */
#include "select/shard.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testrun {

void apply_shard(PreparedRun& prepared, const Shard& shard) {
    // Counts on from tests into benchmarks: after 3 tests with a total of 2, the first benchmark
    // has position 3 and goes to index 1. The total must not be zero.
    std::size_t position = 0;
    std::size_t dropped = 0;
    const auto keep = [&](std::vector<const TestDescriptor*>& cases) {
        std::vector<const TestDescriptor*> kept;
        for (const TestDescriptor* descriptor : cases) {
            if (position++ % shard.total == shard.index) {
                kept.push_back(descriptor);
            } else {
                ++dropped;
            }
        }
        cases = std::move(kept);
    };
    keep(prepared.tests);
    keep(prepared.benchmarks);
    prepared.filtered_out += dropped;
}

IoResult<> touch_status_file(const Shard& shard) {
    if (!shard.status_file.has_value()) {
        return IoResult<>{};
    }
    const int fd = ::open(shard.status_file->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return Unexpected(IoError::from_errno(errno));
    }
    const int result = ::futimens(fd, nullptr);
    // Saved at once, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        return Unexpected(IoError::from_errno(error));
    }
    return IoResult<>{};
}

}  // namespace testrun
