#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace testrun {

// What the threads of one case share about it: the case's own thread and
// every thread it starts note each failed check here, so that the case fails
// even when the code that failed goes on (a swallowed unwinding, a check that
// does not end the case, a check on a helper thread); and they know which case
// they work for when they crash or end the process.
class CaseRecord {
public:
    // The name must outlive every thread of the case (descriptor names are
    // static).
    CaseRecord(std::size_t sequence_number, std::string_view name) : sequence_number_(sequence_number), name_(name) {}

    std::size_t sequence_number() const { return sequence_number_; }
    std::string_view name() const { return name_; }

    // Keeps the first failure's message; later ones only count.
    void note_failure(std::string_view message);
    // The first failure's message, when there was one.
    std::optional<std::string> first_failure() const;
    std::size_t failure_count() const;

    // Keeps the first reason: the case ends ignored with it unless it fails.
    void note_skip(std::string_view reason);
    std::optional<std::string> skip_reason() const;

private:
    const std::size_t sequence_number_;
    const std::string_view name_;
    mutable std::mutex mutex_;
    std::optional<std::string> first_failure_;
    std::size_t failures_ = 0;
    std::optional<std::string> skip_reason_;
};

}  // namespace testrun
