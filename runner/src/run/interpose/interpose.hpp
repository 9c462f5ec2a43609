#pragma once

// The runner's stand-ins for C library functions that a case may call and
// that would otherwise escape the run: pthread_create (a case's threads
// belong to it), exit and quick_exit (a case that ends the process is
// reported), and the stdio calls that would break the routed standard
// streams (freopen, fclose, setvbuf and their kin). Each stand-in hands every
// call that is not a case's to the C library's own function.
namespace testrun::interpose {

// Looks the C library's own functions up while the process is still one
// thread. The entry calls it before anything runs; being called is also what
// makes the linker take the stand-ins from the runner's static library into
// every program.
void install();

// Each file's part of install().
void resolve_thread_start();
void resolve_process_exit();
void resolve_stdio_calls();

}  // namespace testrun::interpose
