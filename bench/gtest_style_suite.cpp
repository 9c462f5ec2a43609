// A suite as a GoogleTest user writes it, 1000 TEST cases whose bodies do
// BENCH_WORK, built twice from this one file: under GoogleTest
// (GTest::gtest_main) and under the runner's GoogleTest layer
// (testrun::gtest_main). BENCH_CASES does not apply: the cases are declared.
#include <gtest/gtest.h>

#include "workload.hpp"

namespace {

const bench::Work& work() {
    static const bench::Work shape = bench::suite_shape_from_environment().work;
    return shape;
}

}  // namespace

// Ten, a hundred and a thousand cases, named Cpu.case_000 to Cpu.case_999.
#define BENCH_CASE(name) \
    TEST(Cpu, name) { bench::do_work(work()); }
#define BENCH_TEN(prefix) \
    BENCH_CASE(prefix##0) \
    BENCH_CASE(prefix##1) \
    BENCH_CASE(prefix##2) \
    BENCH_CASE(prefix##3) \
    BENCH_CASE(prefix##4) \
    BENCH_CASE(prefix##5) \
    BENCH_CASE(prefix##6) \
    BENCH_CASE(prefix##7) \
    BENCH_CASE(prefix##8) \
    BENCH_CASE(prefix##9)
#define BENCH_HUNDRED(prefix) \
    BENCH_TEN(prefix##0)      \
    BENCH_TEN(prefix##1)      \
    BENCH_TEN(prefix##2)      \
    BENCH_TEN(prefix##3)      \
    BENCH_TEN(prefix##4)      \
    BENCH_TEN(prefix##5)      \
    BENCH_TEN(prefix##6)      \
    BENCH_TEN(prefix##7)      \
    BENCH_TEN(prefix##8)      \
    BENCH_TEN(prefix##9)

BENCH_HUNDRED(case_0)
BENCH_HUNDRED(case_1)
BENCH_HUNDRED(case_2)
BENCH_HUNDRED(case_3)
BENCH_HUNDRED(case_4)
BENCH_HUNDRED(case_5)
BENCH_HUNDRED(case_6)
BENCH_HUNDRED(case_7)
BENCH_HUNDRED(case_8)
BENCH_HUNDRED(case_9)
