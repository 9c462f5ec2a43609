#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace testrun {

// Summary of a measured benchmark, in nanoseconds per iteration.
struct BenchSamples {
    std::uint64_t ns_per_iter = 0;
    std::uint64_t deviation = 0;
};

// Handed to a benchmark function. Run as a test, iter calls the body once;
// run as a benchmark, it calls the body repeatedly and measures it.
class Bencher {
public:
    enum class Mode : std::uint8_t { Single, Measure };

    explicit Bencher(Mode mode) : mode_(mode) {}

    template <class Body>
    void iter(Body&& body) {
        run([](void* context) { (*static_cast<std::remove_reference_t<Body>*>(context))(); }, &body);
    }

    Mode mode() const { return mode_; }
    const BenchSamples& samples() const { return samples_; }

private:
    void run(void (*call)(void*), void* context);

    Mode mode_;
    BenchSamples samples_;
};

}  // namespace testrun
