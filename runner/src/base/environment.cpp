/*
 * Copies the process environment into a map once, so lookups read that snapshot and miss later
 * changes to environ.
 */
#include "base/environment.hpp"

#include <cstring>

#include "base/utf8.hpp"

extern char** environ;

namespace testrun {

Environment Environment::from_process() {
    std::map<std::string, std::string, std::less<>> values;
    // The pointer itself can be null, as after clearenv, and then the map stays empty.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // Splits at the first equals sign: "A=b=c" gives name "A" and value "b=c".
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) {
            continue;
        }
        // The first definition of a name wins, as getenv would have it.
        values.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), std::string(equals + 1));
    }
    return Environment(std::move(values));
}

std::optional<std::string_view> Environment::raw(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // The view points into the stored string, so it must not outlive it.
    return std::string_view(found->second);
}

std::optional<std::string_view> Environment::text(std::string_view name) const {
    auto value = raw(name);
    // Unset and invalid UTF-8 look the same here; raw() tells them apart.
    if (!value.has_value() || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace testrun
