#pragma once

#include <string_view>

namespace testrun {

// The runner's name for the calling thread, as failure reports show it: the
// case's full name on a case thread, "main" on the main thread, "<unnamed>"
// on any other thread.
void set_thread_name(std::string_view name);
std::string_view thread_name();

}  // namespace testrun
