/*
 * Holds a shared pointer per thread, so a record lives at least as long as a thread refers to it.
 */
#include "run/context/case_context.hpp"

#include <utility>

namespace testrun {
namespace {

thread_local std::shared_ptr<CaseRecord> t_case;

}  // namespace

void set_thread_case(std::shared_ptr<CaseRecord> record) { t_case = std::move(record); }

const std::shared_ptr<CaseRecord>& thread_case() { return t_case; }

}  // namespace testrun
