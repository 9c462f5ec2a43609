#pragma once

// What the layer's library keeps of the program's cases, for the layer's
// entry (run.cpp).

#include <span>
#include <string>
#include <vector>

#include "testrun/descriptor.hpp"
#include "testrun/gtest.hpp"

namespace testing::internal {

// The program's cases in GoogleTest's order (suites in the order their first
// case is declared, each suite's cases together in the order of their
// declarations, parameterised suites after the others), then the runner's
// own cases as they are.
std::vector<const ::testrun::TestDescriptor*> in_googletest_order(
    std::span<const ::testrun::TestDescriptor* const> tests);

// The layer's record of a case; none for a case of the runner's markers.
const TestInfo* test_info_of(const ::testrun::TestDescriptor& descriptor);

// Whether a file of the program declared its cases independent
// (TESTRUN_GTEST_CASES_ARE_INDEPENDENT).
bool cases_are_independent();

// What UnitTest tells of the run, fixed before it starts.
void set_run_facts(int random_seed, std::string working_directory);

// The program's arguments as it was started.
std::vector<std::string> process_arguments();

// A case starts with none of its death tests reached.
void start_case_death_tests();

// In a program started anew as a death test's child: runs the one case up
// to that death test, which ends the process; elsewhere returns.
void run_death_test_child(std::span<const ::testrun::TestDescriptor* const> tests);

}  // namespace testing::internal
