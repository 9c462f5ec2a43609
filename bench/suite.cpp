#include "suite.hpp"

#include <cstdlib>
#include <string_view>

namespace bench {
namespace {

// Set by the suite's constructor, before any case runs; only read afterwards.
Work g_work;
// BENCH_FAIL=1: the cases that work fail after their work, so that the
// report shows their output in its failures section.
bool g_fail = false;

testrun::TestResult working_case() {
    do_work(g_work);
    return g_fail ? testrun::TestResult::failure("failed as BENCH_FAIL asks") : testrun::TestResult::success();
}

testrun::TestResult trivial_case() { return testrun::TestResult::success(); }

}  // namespace

SyntheticSuite::SyntheticSuite(const SuiteShape& shape) {
    g_work = shape.work;
    const char* fail = std::getenv("BENCH_FAIL");
    g_fail = fail != nullptr && std::string_view(fail) == "1";
    descriptors_.reserve(shape.cases);
    table_.reserve(shape.cases);
    for (std::size_t index = 0; index < shape.cases; ++index) {
        names_.push_back(case_name(index));
        testrun::TestDescriptor descriptor;
        descriptor.name = names_.back();
        descriptor.source_path = "bench/suite.cpp";
        descriptor.start_line = 1;
        descriptor.start_col = 1;
        descriptor.end_line = 1;
        descriptor.end_col = 1;
        descriptor.test_kind = testrun::TestKind::Unit;
        descriptor.entry_fn = does_work(shape.work, index) ? &working_case : &trivial_case;
        descriptors_.push_back(descriptor);
    }
    for (const auto& descriptor : descriptors_) table_.push_back(&descriptor);
}

}  // namespace bench
