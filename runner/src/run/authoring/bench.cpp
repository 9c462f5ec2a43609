#include <algorithm>
#include <chrono>
#include <vector>

#include "testrun/bench.hpp"

namespace testrun {

void Bencher::run(void (*call)(void*), void* context) {
    if (mode_ == Mode::Single) {
        call(context);
        return;
    }
    using Clock = std::chrono::steady_clock;
    // Grow the batch until one batch takes a millisecond, so that the clock's
    // own cost does not dominate; then take samples of whole batches.
    std::uint64_t batch = 1;
    for (;;) {
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < batch; ++i) call(context);
        if (Clock::now() - start >= std::chrono::milliseconds(1) || batch >= (1ULL << 30)) break;
        batch *= 2;
    }
    std::vector<std::uint64_t> per_iteration;
    constexpr int kSamples = 50;
    for (int sample = 0; sample < kSamples; ++sample) {
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < batch; ++i) call(context);
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        per_iteration.push_back(static_cast<std::uint64_t>(elapsed) / batch);
    }
    std::sort(per_iteration.begin(), per_iteration.end());
    // The spread of the middle 80 % of samples, so that a single preemption
    // does not make a benchmark look noisy.
    const std::size_t trim = per_iteration.size() / 10;
    samples_.ns_per_iter = per_iteration[per_iteration.size() / 2];
    samples_.deviation = per_iteration[per_iteration.size() - 1 - trim] - per_iteration[trim];
}

}  // namespace testrun
