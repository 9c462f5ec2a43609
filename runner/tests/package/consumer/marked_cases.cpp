// Cases declared with the markers only; testrun::main provides main.
#include <string>

#include "run_log.hpp"
#include "testrun/markers.hpp"

TESTRUN_TEST(adds_small_numbers) {
    record_run("adds_small_numbers");
    CHECK_EQ(2 + 2, 4);
}

// GCC takes '$' in identifiers, the one character of this kind a marked name can hold.
TESTRUN_TEST(costs_in_$) {
    record_run("costs_in_$");
    CHECK(std::string("12$").back() == '$');
}

TESTRUN_BENCH(joins_strings, bencher) {
    record_run("joins_strings");
    bencher.iter([] { return std::string("a") + "b"; });
}
