#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace model {

enum class RefreshStatus : std::uint8_t {
    Idle = 0,
    Refreshing = 1,
    Error = 2,
};

constexpr std::string_view to_string(RefreshStatus status) {
    switch (status) {
        case RefreshStatus::Idle: return "Idle";
        case RefreshStatus::Refreshing: return "Refreshing";
        case RefreshStatus::Error: return "Error";
    }
    return "Idle";
}

// The refresh record of one recipient card.
struct CardRefreshState {
    // Its presence, whatever the value inside, shows the card's refresh control.
    std::optional<bool> control_flag;
    RefreshStatus status = RefreshStatus::Idle;
    std::optional<std::string> message;
    std::uint8_t aux_byte_1 = 0;
    std::uint8_t aux_byte_2 = 0;
    std::optional<std::string> aux_text;

    bool is_refresh_disabled() const { return status == RefreshStatus::Refreshing; }
    bool should_show_refresh_control() const { return control_flag.has_value(); }
};

}  // namespace model
