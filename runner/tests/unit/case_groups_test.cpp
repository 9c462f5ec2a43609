// When the cases of groups may start, and which set-ups and tear-downs each
// case runs: serial groups, groups that only set up around their cases, and
// a group inside another.
#include "run/threads/case_groups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testrun::CaseGroup;
using testrun::GroupSchedule;
using testrun::TestDescriptor;

// A non-null pointer is what marks a group as having a set-up or a tear-down, so this serves for
// both. The tests compare which parts are handed out, not what they do.
void nothing(const void*) {}

// The initialisers go by position: the enclosing group, whether the group is serial, its set-up,
// its tear-down. This one is not serial, so its cases may overlap once it is set up.
constexpr CaseGroup kEnvironment{nullptr, false, &nothing, &nothing, nullptr};
// A case of this group also counts as a case of kEnvironment, so it can carry the parts of both.
constexpr CaseGroup kSuite{&kEnvironment, true, &nothing, &nothing, nullptr};
constexpr CaseGroup kPlain{};

// Keeps a pointer to the group, not a copy: the tests compare addresses, and a group must live as
// long as its cases.
TestDescriptor in(const CaseGroup* group, const char* name) {
    TestDescriptor descriptor;
    descriptor.name = name;
    descriptor.group = group;
    return descriptor;
}

// The parts a start gives, as "up:<group> ..." and "down:<group> ...".
std::string parts(const testrun::GroupParts& given) {
    // Tells just the two groups above apart. A group made inside a test would print as
    // "environment", so those tests compare pointers instead.
    auto name = [](const CaseGroup* group) { return group == &kSuite ? "suite" : "environment"; };
    std::string text;
    for (const CaseGroup* group : given.set_ups) text += std::string("up:") + name(group) + " ";
    for (const CaseGroup* group : given.tear_downs) text += std::string("down:") + name(group) + " ";
    return text;
}

TEST(CaseGroups, CasesOfNoGroupAreNeverHeldBack) {
    const TestDescriptor a = in(nullptr, "a");
    const TestDescriptor b = in(&kPlain, "b");
    const std::vector<const TestDescriptor*> cases{&a, &b};
    GroupSchedule schedule(cases);
    EXPECT_TRUE(schedule.holds_nothing_back());
    EXPECT_EQ(parts(schedule.start(a, 0)), "");
    // `a` has started and not finished, which must not matter to `b`: its group is not serial and
    // has no set-up or tear-down.
    EXPECT_TRUE(schedule.may_start(b));
    EXPECT_EQ(parts(schedule.start(b, 1)), "");
}

TEST(CaseGroups, ASerialGroupRunsOneCaseAtATimeBetweenItsSetUpAndTearDown) {
    const CaseGroup suite{nullptr, true, &nothing, &nothing, nullptr};
    const TestDescriptor a = in(&suite, "a");
    const TestDescriptor b = in(&suite, "b");
    const TestDescriptor c = in(&suite, "c");
    const TestDescriptor free = in(nullptr, "free");
    const std::vector<const TestDescriptor*> cases{&a, &b, &c, &free};
    GroupSchedule schedule(cases);
    // One serial group is enough to make this false, though `free` itself is not held back.
    EXPECT_FALSE(schedule.holds_nothing_back());

    ASSERT_TRUE(schedule.may_start(a));
    // The number is the case's position in `cases`, and finish() is given the same one.
    const testrun::GroupParts first = schedule.start(a, 0);
    EXPECT_EQ(first.set_ups, std::vector<const CaseGroup*>{&suite});
    EXPECT_TRUE(first.tear_downs.empty());
    EXPECT_FALSE(schedule.may_start(b));
    EXPECT_TRUE(schedule.may_start(free));
    // Left running to the end of the test, so the steps below also show that the group does not
    // wait for a case outside it.
    schedule.start(free, 3);
    schedule.finish(a, 0);

    ASSERT_TRUE(schedule.may_start(b));
    EXPECT_TRUE(schedule.start(b, 1).set_ups.empty());
    EXPECT_FALSE(schedule.may_start(c));
    schedule.finish(b, 1);
    ASSERT_TRUE(schedule.may_start(c));
    // The tear-down is handed out as the last case starts, not as it finishes: `a` and `b` are
    // done, so `c` is the one left to carry it.
    const testrun::GroupParts last = schedule.start(c, 2);
    EXPECT_TRUE(last.set_ups.empty());
    EXPECT_EQ(last.tear_downs, std::vector<const CaseGroup*>{&suite});
}

TEST(CaseGroups, AParallelGroupHoldsBackOnlyAroundItsSetUpAndTearDown) {
    const TestDescriptor a = in(&kEnvironment, "a");
    const TestDescriptor b = in(&kEnvironment, "b");
    const TestDescriptor c = in(&kEnvironment, "c");
    const TestDescriptor d = in(&kEnvironment, "d");
    const std::vector<const TestDescriptor*> cases{&a, &b, &c, &d};
    GroupSchedule schedule(cases);

    EXPECT_EQ(parts(schedule.start(a, 0)), "up:environment ");
    // `a` carries the set-up, so the others wait until it has finished, not merely started.
    EXPECT_FALSE(schedule.may_start(b));
    schedule.finish(a, 0);
    ASSERT_TRUE(schedule.may_start(b));
    schedule.start(b, 1);
    ASSERT_TRUE(schedule.may_start(c));
    schedule.start(c, 2);
    // The last waits for every other case of the group.
    EXPECT_FALSE(schedule.may_start(d));
    schedule.finish(b, 1);
    EXPECT_FALSE(schedule.may_start(d));
    schedule.finish(c, 2);
    ASSERT_TRUE(schedule.may_start(d));
    EXPECT_EQ(parts(schedule.start(d, 3)), "down:environment ");
}

// The outer group is set up first and torn down last; its last case waits
// for the outer group's other cases too.
TEST(CaseGroups, AGroupInsideAnotherIsSetUpAfterItAndTornDownBeforeIt) {
    const TestDescriptor first = in(&kSuite, "suite_first");
    const TestDescriptor other = in(&kEnvironment, "other");
    const TestDescriptor last = in(&kSuite, "suite_last");
    const std::vector<const TestDescriptor*> cases{&first, &other, &last};
    GroupSchedule schedule(cases);

    EXPECT_EQ(parts(schedule.start(first, 0)), "up:environment up:suite ");
    // `other` is a case of the outer group alone, but that group's set-up runs with `first`, which
    // has not finished.
    EXPECT_FALSE(schedule.may_start(other));
    schedule.finish(first, 0);
    ASSERT_TRUE(schedule.may_start(other));
    EXPECT_EQ(parts(schedule.start(other, 1)), "");
    // This is the last case of both groups and would carry both tear-downs, so it cannot start
    // while `other` still uses the environment.
    EXPECT_FALSE(schedule.may_start(last));
    schedule.finish(other, 1);
    ASSERT_TRUE(schedule.may_start(last));
    EXPECT_EQ(parts(schedule.start(last, 2)), "down:suite down:environment ");
}

// Two suites of one fixture share its state: inside a serial group, the one
// set up first runs all its cases before the other starts, whatever the run's
// order.
TEST(CaseGroups, SuitesInsideASerialGroupDoNotInterleave) {
    // Serial but without parts of its own: it does not appear in the set-ups below, and its effect
    // is to keep the two suites inside it apart.
    const CaseGroup fixture{nullptr, true, nullptr, nullptr, nullptr};
    const CaseGroup once{&fixture, true, &nothing, &nothing, nullptr};
    const CaseGroup twice{&fixture, true, &nothing, &nothing, nullptr};
    const TestDescriptor once_a = in(&once, "once_a");
    const TestDescriptor twice_a = in(&twice, "twice_a");
    const TestDescriptor once_b = in(&once, "once_b");
    const TestDescriptor twice_b = in(&twice, "twice_b");
    const std::vector<const TestDescriptor*> cases{&once_a, &twice_a, &once_b, &twice_b};
    GroupSchedule schedule(cases);

    EXPECT_EQ(schedule.start(once_a, 0).set_ups, std::vector<const CaseGroup*>{&once});
    schedule.finish(once_a, 0);
    // Nothing is running here. `twice_a` is refused, although next in `cases`, because `once` is
    // set up and not yet torn down.
    EXPECT_FALSE(schedule.may_start(twice_a));
    ASSERT_TRUE(schedule.may_start(once_b));
    EXPECT_EQ(schedule.start(once_b, 2).tear_downs, std::vector<const CaseGroup*>{&once});
    EXPECT_FALSE(schedule.may_start(twice_a));
    schedule.finish(once_b, 2);
    ASSERT_TRUE(schedule.may_start(twice_a));
    EXPECT_EQ(schedule.start(twice_a, 1).set_ups, std::vector<const CaseGroup*>{&twice});
    schedule.finish(twice_a, 1);
    ASSERT_TRUE(schedule.may_start(twice_b));
    EXPECT_EQ(schedule.start(twice_b, 3).tear_downs, std::vector<const CaseGroup*>{&twice});
}

// A group's only selected case both sets it up and tears it down.
TEST(CaseGroups, AGroupOfOneCaseSetsUpAndTearsDownAroundIt) {
    // With no set-up, the first case has nothing to carry, but the last must still wait for the
    // other.
    const CaseGroup only_tear_down{nullptr, false, nullptr, &nothing, nullptr};
    const TestDescriptor alone = in(&kSuite, "alone");
    const TestDescriptor a = in(&only_tear_down, "a");
    const TestDescriptor b = in(&only_tear_down, "b");
    const std::vector<const TestDescriptor*> cases{&alone, &a, &b};
    GroupSchedule schedule(cases);

    EXPECT_EQ(parts(schedule.start(alone, 0)), "up:environment up:suite down:suite down:environment ");
    // `alone` has not finished, but its groups are unrelated to this one and do not hold it back.
    ASSERT_TRUE(schedule.may_start(a));
    EXPECT_TRUE(schedule.start(a, 1).set_ups.empty());
    EXPECT_FALSE(schedule.may_start(b));
    schedule.finish(a, 1);
    EXPECT_EQ(schedule.start(b, 2).tear_downs, std::vector<const CaseGroup*>{&only_tear_down});
}

}  // namespace
