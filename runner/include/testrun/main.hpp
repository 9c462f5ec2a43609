#pragma once

#include <span>

#include "testrun/descriptor.hpp"

namespace testrun {

// The runner's entry: parses the command line, then lists or runs the cases
// and ends the process with the run's exit status.
[[noreturn]] void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests);

}  // namespace testrun
