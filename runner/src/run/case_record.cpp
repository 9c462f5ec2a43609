#include "run/case_record.hpp"

#include <utility>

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

void set_thread_case(std::shared_ptr<CaseRecord> record) { t_case = std::move(record); }

const std::shared_ptr<CaseRecord>& thread_case() { return t_case; }

}  // namespace testrun
