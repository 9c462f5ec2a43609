// The synthetic suite as a test program of our runner: BENCH_CASES cases doing
// BENCH_WORK (see workload.hpp), with the runner's whole command line.
#include "suite.hpp"
#include "testrun/main.hpp"

int main(int argc, char** argv) {
    const bench::SyntheticSuite suite(bench::suite_shape_from_environment());
    testrun::test_main_static(argc, argv, suite.table());
}
