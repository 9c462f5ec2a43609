#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace model {

// What one refresh covers: every card, or the card of one recipient.
struct RefreshCommand {
    struct All {};
    struct Recipient {
        std::string id;
    };

    std::variant<All, Recipient> target;

    static RefreshCommand all() { return RefreshCommand{All{}}; }
    static RefreshCommand recipient(std::string id) { return RefreshCommand{Recipient{std::move(id)}}; }
};

// The result of one backend operation: success, or a failure carrying its message.
class RefreshResult {
public:
    static RefreshResult success() { return RefreshResult{std::nullopt}; }
    static RefreshResult failure(std::string message) { return RefreshResult{std::move(message)}; }

    bool is_success() const { return !error_.has_value(); }
    const std::optional<std::string>& error() const& { return error_; }
    std::optional<std::string> error() && { return std::move(error_); }

private:
    explicit RefreshResult(std::optional<std::string> error) : error_(std::move(error)) {}
    std::optional<std::string> error_;
};

// The component that does the refresh work. Both operations run on a const
// handle: a backend that records anything keeps it in mutable members.
template <class Backend>
concept RefreshBackend = requires(const Backend& backend, std::string_view recipient) {
    { backend.refresh_all() } -> std::same_as<RefreshResult>;
    { backend.refresh_recipient(recipient) } -> std::same_as<RefreshResult>;
};

struct RefreshOutcome {
    std::optional<std::string> recipient;
    bool succeeded = false;
    std::optional<std::string> error;
};

// The one path by which a refresh starts. The command is consumed: a
// recipient's id moves into the outcome. A backend failure is data, never
// retried, wrapped or turned into a different command.
template <RefreshBackend Backend>
RefreshOutcome dispatch_refresh(const Backend& backend, RefreshCommand command) {
    if (auto* recipient = std::get_if<RefreshCommand::Recipient>(&command.target)) {
        RefreshResult result = backend.refresh_recipient(std::string_view(recipient->id));
        const bool succeeded = result.is_success();
        return RefreshOutcome{std::move(recipient->id), succeeded, std::move(result).error()};
    }
    RefreshResult result = backend.refresh_all();
    const bool succeeded = result.is_success();
    return RefreshOutcome{std::nullopt, succeeded, std::move(result).error()};
}

}  // namespace model
