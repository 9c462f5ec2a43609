// The floor of a thread per case as a whole program, for the comparisons
// with the runner's programs and its peers': BENCH_CASES empty threads (1000
// by default), each created, named after a case and joined.
//
//   bench_floor sequential     one after another, on one CPU
//   bench_floor sequential-duties   the same with what the runner must do
//                              for each case besides (see floor.hpp)
//   bench_floor creators K     K creators at once, each on a CPU of its own
//   bench_floor processes K    K processes at once, each on a CPU of its own
//                              with every K-th case
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "floor.hpp"
#include "workload.hpp"

int main(int argc, char** argv) {
    const bench::SuiteShape shape = bench::suite_shape_from_environment();
    std::vector<std::string> names;
    for (std::size_t index = 0; index < shape.cases; ++index) {
        names.push_back(bench::case_name(index));
    }
    constexpr std::size_t kStackSize = 2 * 1024 * 1024;  // the runner's default
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "sequential" && argc == 2) {
        bench::floor_pinned_sequential(names, kStackSize);
        return 0;
    }
    if (mode == "sequential-duties" && argc == 2) {
        bench::floor_pinned_sequential(names, kStackSize, true);
        return 0;
    }
    if (mode == "creators" && argc == 3) {
        const long creators = std::atol(argv[2]);
        if (creators > 0) {
            bench::floor_pinned_creators(names, kStackSize, static_cast<std::size_t>(creators));
            return 0;
        }
    }
    if (mode == "processes" && argc == 3) {
        const long processes = std::atol(argv[2]);
        if (processes > 0) {
            bench::floor_pinned_processes(names, kStackSize, static_cast<std::size_t>(processes));
            return 0;
        }
    }
    std::fprintf(stderr,
                 "usage: bench_floor sequential | bench_floor sequential-duties | bench_floor creators K"
                 " | bench_floor processes K\n");
    return 2;
}
