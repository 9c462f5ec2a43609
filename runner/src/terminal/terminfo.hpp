#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testrun {

// Positions of the predefined capabilities we use, in the order the compiled
// format stores them.
namespace terminfo_cap {
inline constexpr std::size_t max_colors = 13;           // number "colors"
inline constexpr std::size_t exit_attribute_mode = 39;  // string "sgr0"
inline constexpr std::size_t set_attributes = 131;      // string "sgr"
inline constexpr std::size_t orig_pair = 297;           // string "op"
inline constexpr std::size_t set_a_foreground = 359;    // string "setaf"
inline constexpr std::size_t set_a_background = 360;    // string "setab"
}  // namespace terminfo_cap

// A terminal description as read from a compiled terminfo file. Absent and
// cancelled capabilities are both "none".
struct TerminfoDescription {
    std::string names;  // the "|"-separated names line
    std::vector<bool> booleans;
    std::vector<std::optional<std::int32_t>> numbers;
    std::vector<std::optional<std::string>> strings;
    // The user-defined section, by name.
    std::vector<std::pair<std::string, bool>> extended_booleans;
    std::vector<std::pair<std::string, std::optional<std::int32_t>>> extended_numbers;
    std::vector<std::pair<std::string, std::optional<std::string>>> extended_strings;
    bool wide_numbers = false;  // numbers were stored in 32 bits

    bool flag(std::size_t index) const { return index < booleans.size() && booleans[index]; }
    std::optional<std::int32_t> number(std::size_t index) const;
    std::optional<std::string_view> string(std::size_t index) const;
};

// Files larger than this are not terminal descriptions (the format's own
// offsets cannot address more).
inline constexpr std::size_t max_terminfo_file_size = 32768;

// Reads the compiled format (magic 0432 with 16-bit numbers, 01036 with
// 32-bit numbers). Any inconsistency makes the whole file unusable: none.
std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes);

// The nine parameters of a parameterized string. Ours are all numbers.
using TerminfoParams = std::array<std::int32_t, 9>;

// An upper bound on what one expansion may produce; a capability whose
// expansion would be longer is treated as unusable.
inline constexpr std::size_t max_expansion_size = 65536;

// Expands a parameterized capability string (the "%" language of terminfo).
// The work is linear in the length of the string: conditionals only ever
// skip forward.
std::optional<std::string> expand_parameters(std::string_view capability, const TerminfoParams& params);

// Removes padding requests ("$<5>", "$<2*/>") the way a terminal
// output routine does when no delay is wanted; anything that is not a
// padding request stays as it is.
std::string remove_padding(std::string_view text);

}  // namespace testrun
