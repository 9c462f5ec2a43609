/*
 * Keeps the first failure message under a mutex; readers get a copy, so no reference escapes the
 * lock.
 */
#include "run/case_record.hpp"

namespace testrun {

void CaseRecord::note_failure(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (!first_failure_.has_value()) {
        first_failure_.emplace(message);
    }
}

std::optional<std::string> CaseRecord::first_failure() const {
    std::lock_guard lock(mutex_);
    return first_failure_;
}

}  // namespace testrun
