// The same synthetic suite as a GoogleTest program, for the whole-program
// comparisons: the same case names, the same bodies, registered at run time.
#include <gtest/gtest.h>

#include <string>

#include "workload.hpp"

namespace {

class WorkCase : public testing::Test {
public:
    explicit WorkCase(bench::Work work) : work_(work) {}
    void TestBody() override { bench::do_work(work_); }

private:
    bench::Work work_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bench::SuiteShape shape = bench::suite_shape_from_environment();
    for (std::size_t index = 0; index < shape.cases; ++index) {
        const std::string name = bench::case_name(index);
        const bench::Work work = bench::does_work(shape.work, index) ? shape.work : bench::Work{};
        testing::RegisterTest("Bench", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [work]() -> testing::Test* { return new WorkCase(work); });
    }
    return RUN_ALL_TESTS();
}
