// The C library's exit and quick_exit, as a case calls them.
#include <dlfcn.h>

#include "run/faults/interruption.hpp"
#include "run/interpose/interpose.hpp"

namespace testrun::interpose {
namespace {

using EndFn = testrun::interruption::EndFn;

EndFn real_end(const char* name) { return reinterpret_cast<EndFn>(::dlsym(RTLD_NEXT, name)); }

EndFn real_exit() {
    static const EndFn real = real_end("exit");
    return real;
}

EndFn real_quick_exit() {
    static const EndFn real = real_end("quick_exit");
    return real;
}

}  // namespace

void resolve_process_exit() {
    (void)real_exit();
    (void)real_quick_exit();
}

}  // namespace testrun::interpose

// A case that ends the process with exit or quick_exit is reported and the
// run fails, instead of the process ending with whatever status the case gave
// and the output of every case lost. Anything else that calls them (the
// runner itself, a child process a case forked) ends as it asked.
extern "C" void exit(int status) noexcept {
    testrun::interruption::end_as_asked(testrun::CutShort::Cause::Exit, testrun::interpose::real_exit(), status);
}

extern "C" void quick_exit(int status) noexcept {
    testrun::interruption::end_as_asked(testrun::CutShort::Cause::QuickExit, testrun::interpose::real_quick_exit(),
                                        status);
}
