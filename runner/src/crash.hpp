#pragma once

#include <string_view>

namespace testrun::crash {

// A case that dies from a signal (a bad memory access, abort, an illegal
// instruction) still leaves its name and captured output on standard output,
// and a one-line report on standard error, before the process dies from that
// same signal. Handlers are installed once per process.
void install_handlers();

// Called on a case's thread before its entry function: the name to report,
// and an alternate signal stack so that a stack overflow can be reported too.
// The name must outlive the case (descriptor names are static).
void enter_case(std::string_view name);
void leave_case();

}  // namespace testrun::crash
