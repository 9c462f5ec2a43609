#pragma once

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
inline constexpr std::size_t kMaxColors = 13;          // number "colors"
inline constexpr std::size_t kExitAttributeMode = 39;  // string "sgr0"
inline constexpr std::size_t kSetAttributes = 131;     // string "sgr"
inline constexpr std::size_t kOrigPair = 297;          // string "op"
inline constexpr std::size_t kSetAForeground = 359;    // string "setaf"
inline constexpr std::size_t kSetABackground = 360;    // string "setab"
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
inline constexpr std::size_t kMaxTerminfoFileSize = 32768;

// Reads the compiled format (magic 0432 with 16-bit numbers, 01036 with
// 32-bit numbers). Any inconsistency makes the whole file unusable: none.
std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes);

}  // namespace testrun
