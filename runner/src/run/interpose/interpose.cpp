/*
 * Runs the three dlsym lookup steps; none needs another's result.
 */
#include "run/interpose/interpose.hpp"

namespace testrun::interpose {

void install() {
    resolve_thread_start();
    resolve_process_exit();
    resolve_stdio_calls();
}

}  // namespace testrun::interpose
