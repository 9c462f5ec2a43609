// The synthetic suite as a test program of our runner: BENCH_CASES cases doing
// BENCH_WORK (see workload.hpp), with the runner's whole command line. With
// BENCH_IN_A_CHILD set, the program runs in a child it forks and waits for:
// with TESTRUN_CRASH_ISOLATION=0, the floor of a run in a process of its own.
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "suite.hpp"
#include "testrun/main.hpp"

int main(int argc, char** argv) {
    if (std::getenv("BENCH_IN_A_CHILD") != nullptr) {
        const pid_t child = ::fork();
        if (child < 0) return 2;
        if (child > 0) {
            int status = 0;
            if (::waitpid(child, &status, 0) != child) return 2;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        }
    }
    const bench::SyntheticSuite suite(bench::suite_shape_from_environment());
    testrun::test_main_static(argc, argv, suite.table());
}
