#pragma once

#include "base/io.hpp"
#include "cli/settings.hpp"
#include "select/selection.hpp"

namespace testrun {

// Keeps this shard's cases; the others count as filtered out.
void apply_shard(PreparedRun& prepared, const Shard& shard);

// Tells the caller that sharding is understood, by creating the status file
// (or updating its time).
IoResult<> touch_status_file(const Shard& shard);

}  // namespace testrun
