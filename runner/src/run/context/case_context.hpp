#pragma once

#include <memory>

#include "run/model/case_record.hpp"

namespace testrun {

// The record of the case the calling thread works for, or none outside cases.
//
// Threads that a case's thread starts, by any means (std::thread, std::async,
// pthread_create), belong to the case: they inherit its record, its capture
// buffer when its output is captured, and its name for crash reports, and each
// gets an alternate signal stack of its own, so that a crash or a stack
// overflow there is reported like one on the case's thread. A failed check
// that unwinds to the top of such a thread ends that thread only: the failure
// is the case's already, and the case goes on.
void set_thread_case(std::shared_ptr<CaseRecord> record);
const std::shared_ptr<CaseRecord>& thread_case();

}  // namespace testrun
