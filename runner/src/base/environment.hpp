#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testrun {

// A snapshot of environment settings, read once at start-up. Values are raw
// bytes; `text` also requires them to be valid UTF-8, which is what the
// runner's settings ask of a value before they use it.
class Environment {
public:
    Environment() = default;
    explicit Environment(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}

    static Environment from_process();

    std::optional<std::string_view> raw(std::string_view name) const;
    // The value when present and valid UTF-8; absent otherwise.
    std::optional<std::string_view> text(std::string_view name) const;
    bool contains(std::string_view name) const { return raw(name).has_value(); }

    void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace testrun
