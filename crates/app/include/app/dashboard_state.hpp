#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/card_refresh_state.hpp"

namespace model {

struct SlotState {
    std::string text;
    std::unordered_set<std::string> first_set;
    std::unordered_set<std::string> second_set;
    std::optional<bool> choice;
    std::optional<std::string> aux_text;
    bool toggle = false;
};

struct SlotBlock {
    bool toggle = false;
    std::array<SlotState, 4> slots{};
    std::optional<std::chrono::nanoseconds> stamp;
};

// A plain value that owns no resources, kept beside a text key.
struct IndexValue {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};
static_assert(sizeof(IndexValue) == 16);

struct IndexBlock {
    std::unordered_map<std::string, IndexValue> entries;
    std::optional<std::pair<std::string, std::uint64_t>> current;
};

// Member order is the order of creation and of release.
struct DashboardState {
    std::unordered_map<std::string, CardRefreshState> cards;
    SlotBlock slot_block;
    IndexBlock index_block;
};

namespace detail {

inline CardRefreshState& card_for(DashboardState& state, std::string_view recipient) {
    // try_emplace keeps the stored key when the card already exists.
    return state.cards.try_emplace(std::string(recipient)).first->second;
}

}  // namespace detail

inline void set_control_flag(DashboardState& state, std::string_view recipient, bool value) {
    detail::card_for(state, recipient).control_flag = value;
}

// Marks one card refreshing or idle; every other card is left alone.
inline void set_card_refreshing(DashboardState& state, std::string_view recipient, bool refreshing) {
    CardRefreshState& card = detail::card_for(state, recipient);
    card.status = refreshing ? RefreshStatus::Refreshing : RefreshStatus::Idle;
    if (refreshing) {
        card.message.reset();
    }
}

}  // namespace model
