// The same synthetic suite as a Catch2 program, for the whole-program
// comparisons: the same case names and bodies, registered at run time.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include <deque>
#include <string>

#include "workload.hpp"

int main(int argc, char** argv) {
    const bench::SuiteShape shape = bench::suite_shape_from_environment();
    // Catch2 keeps references to the names.
    std::deque<std::string> names;
    for (std::size_t index = 0; index < shape.cases; ++index) {
        names.push_back(bench::case_name(index));
        const Catch::AutoReg registration(Catch::makeTestInvoker(bench::case_body(shape, index)),
                                          Catch::SourceLineInfo(__FILE__, static_cast<std::size_t>(__LINE__)),
                                          Catch::StringRef(), Catch::NameAndTags{Catch::StringRef(names.back())});
    }
    return Catch::Session().run(argc, argv);
}
