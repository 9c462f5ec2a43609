#pragma once

#include <optional>
#include <span>
#include <string>

#include "testrun/descriptor.hpp"

namespace testrun {

// A program whose cases share a name cannot run: a name has to pick one case
// (for --exact, CTest and the reports). The error names the first shared
// name in byte order and where each case of that name is declared:
//   duplicate case name "parses" at tests/a.cpp:3:14 and tests/b.cpp:7:14
// or none when every name is used once.
std::optional<std::string> duplicate_name_error(std::span<const TestDescriptor* const> tests);

}  // namespace testrun
