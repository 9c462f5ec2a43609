// The synthetic suite as a test program of our runner: BENCH_CASES cases doing
// BENCH_WORK (see workload.hpp), with the runner's whole command line. With
// BENCH_IN_A_CHILD set, the program runs in a child it forks and waits for:
// with TESTRUN_CRASH_ISOLATION=0, the floor of a run in a process of its own.
#include "suite.hpp"
#include "testrun/main.hpp"

int main(int argc, char** argv) {
    bench::continue_in_a_child_if_asked();
    const bench::SyntheticSuite suite(bench::suite_shape_from_environment());
    testrun::test_main_static(argc, argv, suite.table());
}
