/*
 * Deals a prepared run's cases out to shards in turn and touches the status file when one is set.
 */
#include "select/shard.hpp"

namespace testrun {

void apply_shard(PreparedRun& prepared, const Shard& shard) {
    // Runs on from tests into benchmarks: with total 3 and index 1, four tests and two benchmarks
    // leave the second test and the first benchmark.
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
    return touch_file(*shard.status_file);
}

}  // namespace testrun
