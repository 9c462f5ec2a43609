// A suite with a main of its own, as many have: InitGoogleTest takes
// GoogleTest's flags out of argv, main takes out its own (--mine=...) and
// prints them, and RUN_ALL_TESTS runs with what remains. The cases
// print the seed and how the run was asked for, so that the tests can see
// what the flags did.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

TEST(Main, SeesTheSeed) { std::printf("reached seed %d\n", testing::UnitTest::GetInstance()->random_seed()); }
TEST(Main, Fails) { EXPECT_EQ(1, 2); }
TEST(Other, Passes) {}
TEST(Other, DISABLED_IsDisabled) {}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int kept = 1;
    for (int index = 1; index < argc; ++index) {
        if (std::strncmp(argv[index], "--mine=", 7) == 0) {
            std::printf("argument %s\n", argv[index]);
        } else {
            argv[kept++] = argv[index];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}
