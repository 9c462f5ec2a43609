// What a case's code calls to fail or skip the case it runs for (the
// public check header): the failure is reported where it happens and noted
// in the case's record, which every thread of the case shares.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "run/context/case_context.hpp"
#include "run/faults/failure_report.hpp"
#include "testrun/check.hpp"

namespace testrun {

void report_failure(std::string_view message, SourcePosition where) {
    write_failure_report(message, where.file, where.line, where.column);
    if (const std::shared_ptr<CaseRecord>& record = thread_case()) {
        record->note_failure(message);
    }
}

[[noreturn]] void fail(std::string message, SourcePosition where) {
    report_failure(message, where);
    throw CheckFailure(std::move(message));
}

void skip_case(std::string_view reason) {
    if (thread_case()) {
        thread_case()->note_skip(reason);
    }
}

bool case_has_failed() { return thread_case() && thread_case()->first_failure().has_value(); }

std::size_t case_failure_count() { return thread_case() ? thread_case()->failure_count() : 0; }

std::optional<std::string> case_skip_reason() { return thread_case() ? thread_case()->skip_reason() : std::nullopt; }

}  // namespace testrun
