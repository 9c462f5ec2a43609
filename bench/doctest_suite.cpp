// The same synthetic suite as a doctest program, for the whole-program
// comparisons: the same case names and bodies, registered at run time.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstdio>
#include <deque>
#include <string>

#include "workload.hpp"

namespace {

// Set before any case runs; only read afterwards.
bench::Work g_work;

void working_case() { bench::do_work(g_work); }
void trivial_case() {}

}  // namespace

int main(int argc, char** argv) {
    const bench::SuiteShape shape = bench::suite_shape_from_environment();
    g_work = shape.work;
    // doctest keeps pointers to the names.
    std::deque<std::string> names;
    for (std::size_t index = 0; index < shape.cases; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%05zu", index);
        names.emplace_back(name);
        doctest::detail::regTest(
            doctest::detail::TestCase(bench::does_work(shape.work, index) ? &working_case : &trivial_case, __FILE__,
                                      static_cast<unsigned>(index + 1),
                                      doctest_detail_test_suite_ns::getCurrentTestSuite()) *
            names.back().c_str());
    }
    doctest::Context context(argc, argv);
    return context.run();
}
