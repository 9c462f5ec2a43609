// The long names only: without the short ones, CHECK, EXPECT_EQ and INFO are
// the file's own names.
#define TESTRUN_NO_SHORT_MACROS
#include <string>

#include "testrun/markers.hpp"

namespace {

constexpr int CHECK = 1;
constexpr int EXPECT_EQ = 2;
constexpr int INFO = 3;

}  // namespace

TESTRUN_TEST(long_names_only) {
    TESTRUN_INFO("long " << CHECK);
    TESTRUN_CHECK_EQ(CHECK + EXPECT_EQ, INFO);
    TESTRUN_EXPECT_CONTAINS(std::string("long names"), "names");
    TESTRUN_CHECK_THROWS_AS(throw INFO, int);
}
