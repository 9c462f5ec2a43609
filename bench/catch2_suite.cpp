// The same synthetic suite as a Catch2 program, for the whole-program
// comparisons: the same case names and bodies, registered at run time.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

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
    // Catch2 keeps references to the names.
    std::deque<std::string> names;
    for (std::size_t index = 0; index < shape.cases; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%05zu", index);
        names.emplace_back(name);
        const Catch::AutoReg registration(
            Catch::makeTestInvoker(bench::does_work(shape.work, index) ? &working_case : &trivial_case),
            Catch::SourceLineInfo(__FILE__, static_cast<std::size_t>(__LINE__)), Catch::StringRef(),
            Catch::NameAndTags{Catch::StringRef(names.back())});
    }
    return Catch::Session().run(argc, argv);
}
