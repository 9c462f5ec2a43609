#include "run/case_record.hpp"

#include <utility>

#include "testrun/check.hpp"

namespace testrun {
namespace {

thread_local std::shared_ptr<CaseRecord> t_case;

}  // namespace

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

void set_thread_case(std::shared_ptr<CaseRecord> record) { t_case = std::move(record); }

const std::shared_ptr<CaseRecord>& thread_case() { return t_case; }

void skip_case(std::string_view reason) {
    if (t_case) {
        t_case->note_skip(reason);
    }
}

bool case_has_failed() { return t_case && t_case->first_failure().has_value(); }

std::optional<std::string> case_skip_reason() { return t_case ? t_case->skip_reason() : std::nullopt; }

}  // namespace testrun
