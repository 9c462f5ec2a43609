#pragma once

// <regex> for the tests, included through here instead of directly. With the
// sanitizers, GCC 12 warns that the regex compiler's state copies use
// std::function members uninitialised (-Wmaybe-uninitialized); they are set
// before every use, so the warning is false, and it is silenced for the
// library's own code only: the tests' code stays checked.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
