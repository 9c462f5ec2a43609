#pragma once

namespace testsupport {

// Whether the programs under test are built with a sanitizer (the tests are
// built with the same flags): its own reports and allocator may come before
// or after the runner's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace testsupport
