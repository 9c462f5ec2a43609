#include "select/shard.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/numbers.hpp"

namespace testrun {

std::variant<std::optional<Shard>, std::string> resolve_shard(const Environment& env) {
    const auto total_text = env.raw("TEST_TOTAL_SHARDS");
    const auto index_text = env.raw("TEST_SHARD_INDEX");
    if (!total_text.has_value() && !index_text.has_value()) {
        return std::optional<Shard>();
    }
    if (!total_text.has_value() || !index_text.has_value()) {
        return std::string(total_text ? "TEST_TOTAL_SHARDS is set without TEST_SHARD_INDEX"
                                      : "TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS");
    }
    const auto total = parse_size(*total_text);
    if (!total || total.value() == 0) {
        return "TEST_TOTAL_SHARDS must be a number of at least 1 (was \"" + std::string(*total_text) + "\")";
    }
    const auto index = parse_size(*index_text);
    if (!index || index.value() >= total.value()) {
        return "TEST_SHARD_INDEX must be a number below TEST_TOTAL_SHARDS, " + std::to_string(total.value()) +
               " (was \"" + std::string(*index_text) + "\")";
    }
    Shard shard{total.value(), index.value(), std::nullopt};
    if (const auto status = env.raw("TEST_SHARD_STATUS_FILE"); status.has_value() && !status->empty()) {
        shard.status_file = std::string(*status);
    }
    return std::optional<Shard>(shard);
}

void apply_shard(PreparedRun& prepared, const Shard& shard) {
    std::size_t position = 0;
    std::size_t dropped = 0;
    const auto keep = [&](std::vector<TestDescriptor>& cases) {
        std::vector<TestDescriptor> kept;
        for (TestDescriptor& descriptor : cases) {
            if (position++ % shard.total == shard.index) {
                kept.push_back(std::move(descriptor));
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
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        return Unexpected(IoError::from_errno(error));
    }
    return IoResult<>{};
}

}  // namespace testrun
