// main for GoogleTest suites built against testrun::gtest_main: the program's
// cases under this runner's command line.
#include "testrun/gtest.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
