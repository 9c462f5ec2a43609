// The synthetic suite's work with no runner at all. Serially, it is the
// baseline for output written straight to a file (standard output redirected
// by the caller, the C library's own buffering). With BENCH_SPLIT=T the cases
// are dealt out to T threads in advance, the ideal parallel run on this
// machine at this moment: no thread per case, no report, nothing shared.
// With BENCH_THREAD_PER_CASE=T every case gets a thread of its own, up to T
// at once, each joined when its completion arrives: the floor of a runner
// that gives every case its own thread, without the runner. With
// BENCH_IN_A_CHILD set, the work runs in a child process forked for it, which
// the program waits for: the floor of a runner that runs its cases in a
// worker process.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "workload.hpp"

namespace {

std::size_t count_setting(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    std::size_t count = 0;
    const std::string_view value(text);
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size() || count == 0) {
        std::fprintf(stderr, "bench: %s=%s is not understood\n", name, text);
        std::exit(2);
    }
    return count;
}

void thread_per_case(const bench::SuiteShape& shape, std::size_t limit) {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::size_t> done;
    std::vector<std::thread> threads(shape.cases);
    std::size_t next = 0;
    std::size_t alive = 0;
    while (next < shape.cases || alive > 0) {
        while (alive < limit && next < shape.cases) {
            const std::size_t index = next++;
            threads[index] = std::thread([&, index] {
                if (bench::does_work(shape.work, index)) bench::do_work(shape.work);
                {
                    std::lock_guard lock(mutex);
                    done.push_back(index);
                }
                ready.notify_one();
            });
            ++alive;
        }
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return !done.empty(); });
            index = done.front();
            done.pop_front();
        }
        threads[index].join();
        --alive;
    }
}

}  // namespace

int main() {
    bench::continue_in_a_child_if_asked();
    const bench::SuiteShape shape = bench::suite_shape_from_environment();
    if (const std::size_t limit = count_setting("BENCH_THREAD_PER_CASE")) {
        thread_per_case(shape, limit);
        return 0;
    }
    const std::size_t split = std::max<std::size_t>(1, count_setting("BENCH_SPLIT"));
    const auto run_share = [&shape, split](std::size_t first) {
        for (std::size_t index = first; index < shape.cases; index += split) {
            if (bench::does_work(shape.work, index)) bench::do_work(shape.work);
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
