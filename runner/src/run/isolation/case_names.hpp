#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "run/schedule/run_plan.hpp"

namespace testrun::supervision {

// The plan's cases found by name, as the worker's events name them: a table
// of positions (open addressing), which costs a few bytes a case where a map
// of names would cost tens.
class CaseNames {
public:
    explicit CaseNames(const RunPlan& plan);
    std::optional<std::size_t> find(std::string_view name) const;

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;

    std::size_t first_slot(std::string_view name) const;

    const RunPlan& plan_;
    std::vector<std::uint32_t> slots_;
};

}  // namespace testrun::supervision
