/*
 * Collects failures and a skip reason from several threads under one mutex; the getters return
 * copies, so a caller's value stays valid while other threads go on noting.
 */
#include "run/model/case_record.hpp"

namespace testrun {

void CaseRecord::note_failure(std::string_view message) {
    std::lock_guard lock(mutex_);
    ++failures_;
    // After failures "a" and "b" the count is 2 and the message is still "a".
    if (!first_failure_.has_value()) {
        first_failure_.emplace(message);
    }
}

std::size_t CaseRecord::failure_count() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::optional<std::string> CaseRecord::first_failure() const {
    std::lock_guard lock(mutex_);
    return first_failure_;
}

void CaseRecord::note_skip(std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (!skip_reason_.has_value()) {
        skip_reason_.emplace(reason);
    }
}

std::optional<std::string> CaseRecord::skip_reason() const {
    std::lock_guard lock(mutex_);
    return skip_reason_;
}

}  // namespace testrun
