/*
 * Derives a repeatable run order from a seed and the list of names, with a Fisher-Yates shuffle
 * whose numbers come from a chain of hashes. The names' hash enters every step, so the order
 * depends on both.
 */
#include "select/shuffle.hpp"

#include <numeric>
#include <utility>

namespace testrun {

SipHasher shuffle_hasher() { return SipHasher(1, 3, 0, 0); }

std::vector<std::size_t> shuffle_order(std::span<const std::string_view> names, std::uint64_t seed) {
    const std::size_t count = names.size();
    SipHasher names_hasher = shuffle_hasher();
    names_hasher.write_u64(count);
    for (const std::string_view name : names) {
        names_hasher.write_u64(2);
        names_hasher.write(name);
        names_hasher.write_u8(0xFF);
        names_hasher.write_u64(0);
    }
    const std::uint64_t names_hash = names_hasher.finish();

    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        SipHasher step = shuffle_hasher();
        step.write_u64(state);
        step.write_u64(names_hash);
        state = step.finish();
        // Picks from i up to count - 1, leaving settled positions alone: with count 5, i 2 and
        // state 10, j is 2 + 10 % 3 = 3.
        const std::size_t j = i + static_cast<std::size_t>(state % (count - i));
        std::swap(order[i], order[j]);
    }
    return order;
}

}  // namespace testrun
