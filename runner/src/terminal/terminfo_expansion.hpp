#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testrun {

// The nine parameters of a parameterized string. Ours are all numbers.
using TerminfoParams = std::array<std::int32_t, 9>;

// An upper bound on what one expansion may produce; a capability whose
// expansion would be longer is treated as unusable.
inline constexpr std::size_t kMaxExpansionSize = 65536;

// Expands a parameterized capability string (the "%" language of terminfo).
// The work is linear in the length of the string: conditionals only ever
// skip forward.
std::optional<std::string> expand_parameters(std::string_view capability, const TerminfoParams& params);

// Removes padding requests ("$<5>", "$<2*/>") the way a terminal
// output routine does when no delay is wanted; anything that is not a
// padding request stays as it is.
std::string remove_padding(std::string_view text);

}  // namespace testrun
