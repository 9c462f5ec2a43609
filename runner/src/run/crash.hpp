#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace testrun::crash {

// A case that dies from a signal (a bad memory access, abort, an illegal
// instruction) still leaves its name and captured output on standard output,
// and a one-line report on standard error, before the process dies from that
// same signal. Handlers are installed once per process.
void install_handlers();

// The size of the alternate signal stack a case thread reports a crash on.
inline constexpr std::size_t kAlternateStackSize = 64 * 1024;

// Called on a case's thread before its entry function: the name to report,
// and an alternate signal stack so that a stack overflow can be reported too.
// The name must outlive the case (descriptor names are static). The runner
// passes memory of kAlternateStackSize bytes that stays the thread's until it
// ends; without it, the thread gets one mapped for it.
void enter_case(std::string_view name, std::span<char> alternate_stack = {});
void leave_case();

}  // namespace testrun::crash
