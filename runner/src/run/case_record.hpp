#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace testrun {

// What the threads of one case share about its failures: the case's own
// thread and every thread it starts note each failed check here, so that the
// case fails even when the code that failed goes on (a swallowed unwinding, a
// check that does not end the case, a check on a helper thread).
class CaseRecord {
public:
    // Keeps the first failure's message; later ones only count.
    void note_failure(std::string_view message);
    // The first failure's message, when there was one.
    std::optional<std::string> first_failure() const;

    // Keeps the first reason: the case ends ignored with it unless it fails.
    void note_skip(std::string_view reason);
    std::optional<std::string> skip_reason() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> first_failure_;
    std::optional<std::string> skip_reason_;
};

// The record of the case the calling thread works for, or none outside cases.
void set_thread_case(std::shared_ptr<CaseRecord> record);
const std::shared_ptr<CaseRecord>& thread_case();

}  // namespace testrun
