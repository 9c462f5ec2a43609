#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/siphash.hpp"

namespace testrun {

// SipHash-1-3 with a key of zero, the hash the run order is shuffled with.
SipHasher shuffle_hasher();

// The run order for `names` (the selected cases in their unshuffled order)
// under `seed`: for each new position, the index of the case in `names`.
std::vector<std::size_t> shuffle_order(std::span<const std::string_view> names, std::uint64_t seed);

}  // namespace testrun
