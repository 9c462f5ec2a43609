// Two cases that pass only when they run at the same time: each waits (a
// minute at most) for the other. Built once as it is and once with
// TESTRUN_GTEST_CASES_ARE_INDEPENDENT, which lets the layer run its cases in
// parallel without being told how many at once.
#include <gtest/gtest.h>

#include "meeting.hpp"

#if defined(FIXTURE_CASES_ARE_INDEPENDENT)
TESTRUN_GTEST_CASES_ARE_INDEPENDENT();
#endif

namespace {

Meeting g_meeting;

}  // namespace

TEST(Meeting, First) { EXPECT_TRUE(g_meeting.arrive()) << "no other case ran beside it"; }
TEST(Meeting, Second) { EXPECT_TRUE(g_meeting.arrive()) << "no other case ran beside it"; }
