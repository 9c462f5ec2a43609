// The same synthetic suite as a doctest program, for the whole-program
// comparisons: the same case names and bodies, registered at run time.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <deque>
#include <string>

#include "workload.hpp"

int main(int argc, char** argv) {
    const bench::SuiteShape shape = bench::suite_shape_from_environment();
    // doctest keeps pointers to the names.
    std::deque<std::string> names;
    for (std::size_t index = 0; index < shape.cases; ++index) {
        names.push_back(bench::case_name(index));
        doctest::detail::regTest(doctest::detail::TestCase(bench::case_body(shape, index), __FILE__,
                                                           static_cast<unsigned>(index + 1),
                                                           doctest_detail_test_suite_ns::getCurrentTestSuite()) *
                                 names.back().c_str());
    }
    doctest::Context context(argc, argv);
    return context.run();
}
