/*
 * Maps a case name to its position in the plan through a linear-probing hash table that is filled
 * once and keeps no names of its own, so each match is checked against the plan.
 */
#include "run/isolation/case_names.hpp"

#include <functional>

namespace testrun::supervision {

CaseNames::CaseNames(const RunPlan& plan) : plan_(plan) {
    // A power of two, so masking replaces modulo, and at least half empty, so probes end: 100
    // cases get 256 slots.
    std::size_t slots = 16;
    while (slots < 2 * plan_.size()) slots *= 2;
    slots_.assign(slots, kEmpty);
    for (std::size_t id = 0; id < plan_.size(); ++id) {
        std::size_t slot = first_slot(plan_.at(id).name);
        while (slots_[slot] != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
        slots_[slot] = static_cast<std::uint32_t>(id);
    }
}

std::optional<std::size_t> CaseNames::find(std::string_view name) const {
    for (std::size_t slot = first_slot(name); slots_[slot] != kEmpty; slot = (slot + 1) & (slots_.size() - 1)) {
        if (plan_.at(slots_[slot]).name == name) return slots_[slot];
    }
    return std::nullopt;
}

std::size_t CaseNames::first_slot(std::string_view name) const {
    return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
}

}  // namespace testrun::supervision
