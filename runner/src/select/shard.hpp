#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "base/environment.hpp"
#include "base/io.hpp"
#include "select/selection.hpp"

namespace testrun {

// One machine's part of a suite split across several: the cases whose
// position in the selected list is `index` modulo `total`.
struct Shard {
    std::size_t total = 1;
    std::size_t index = 0;
    std::optional<std::string> status_file;
};

// From TEST_TOTAL_SHARDS, TEST_SHARD_INDEX and TEST_SHARD_STATUS_FILE: no
// shard when neither number is set, the error message when they are not valid.
std::variant<std::optional<Shard>, std::string> resolve_shard(const Environment& env);

// Keeps this shard's cases; the others count as filtered out.
void apply_shard(PreparedRun& prepared, const Shard& shard);

// Tells the caller that sharding is understood, by creating the status file
// (or updating its time).
IoResult<> touch_status_file(const Shard& shard);

}  // namespace testrun
