// The synthetic suite's work with no runner at all. Serially, it is the
// baseline for output written straight to a file (standard output redirected
// by the caller, the C library's own buffering). With BENCH_SPLIT=T the cases
// are dealt out to T threads in advance, the ideal parallel run on this
// machine at this moment: no thread per case, no report, nothing shared.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "workload.hpp"

int main() {
    const bench::SuiteSpec spec = bench::suite_spec_from_environment();
    std::size_t split = 1;
    if (const char* text = std::getenv("BENCH_SPLIT")) {
        const std::string_view value(text);
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), split);
        if (error != std::errc() || end != value.data() + value.size() || split == 0) {
            std::fprintf(stderr, "bench: BENCH_SPLIT=%s is not understood\n", text);
            return 2;
        }
    }
    const auto run_share = [&spec, split](std::size_t first) {
        for (std::size_t index = first; index < spec.cases; index += split) {
            if (bench::does_work(spec.work, index)) bench::do_work(spec.work);
        }
    };
    if (split == 1) {
        run_share(0);
        return 0;
    }
    std::vector<std::thread> threads;
    for (std::size_t first = 0; first < split; ++first) threads.emplace_back(run_share, first);
    for (std::thread& thread : threads) thread.join();
    return 0;
}
