// A case that passes and one that skips itself, as CTest runs each of them
// once CMake's gtest_discover_tests has found them.
#include <gtest/gtest.h>

TEST(Discovered, Passes) { SUCCEED(); }

TEST(Discovered, Skips) { GTEST_SKIP() << "not here"; }
