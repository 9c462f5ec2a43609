#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "run/model/completion_channel.hpp"
#include "run/model/outcome.hpp"

namespace testrun {

// What cut a run short while cases were running: a SIGINT or SIGTERM that
// the process caught, or a case that ended the process itself with exit or
// quick_exit. The run loop then reports what has finished, and every case
// still running as failed with message_for's text; the entry writes
// error_line() to standard error and ends the process: by the signal, or
// with the case's status.
struct CutShort {
    enum class Cause : std::uint8_t { Signal, Exit, QuickExit };

    Cause cause = Cause::Signal;
    int number = 0;  // the signal, or the status the case ended the process with
    // The case that ended the process, for exit and quick_exit.
    std::size_t case_sequence_number = 0;
    std::string case_name;

    // For a case that was running: "interrupted by SIGINT"; for the case that
    // ended the process, "ended the process with exit(3)" (or quick_exit(0));
    // for the others then, "interrupted when test <name> ended the process".
    std::string message_for(std::size_t sequence_number) const;
    // "error: the run was interrupted by SIGTERM", or "error: test <name>
    // ended the process with exit(3)".
    std::string error_line() const;
    // For an exit: the case's status when it says failure, else
    // failure_status; a run one of whose cases ended the process never passes.
    int exit_status(int failure_status) const;
};

namespace interruption {

// Catches SIGINT and SIGTERM, each unless the process started with it
// ignored; the handler itself only posts a semaphore, which wakes a watcher
// thread that the first Listener starts. `failure_status` is what a case's
// exit(0) becomes when nothing but the case can report it. Once per process,
// from its main thread: a process forked from one that installed them (a
// worker) installs its own, starting from nothing caught.
// Alone (the process the user started), the handler also sets both signals
// back to their default action, so that a second one ends the process at
// once, even while the report is written. In a worker, whose supervisor ends
// at a second signal, every later one is caught and changes nothing; and a
// signal the worker sent itself (a case's raise, or kill of its own process,
// from any thread) cuts nothing: it ends the process as it would without a
// handler, and the supervisor reports the case as crashed.
enum class Role : std::uint8_t { Alone, Worker };
void install_handlers(int failure_status, Role role = Role::Alone);

// From now on every SIGINT or SIGTERM caught goes on to `worker` (a pid above
// 0) as well, until stop_forwarding_to; one caught already goes at once.
// False when kMostForwardedTo workers are forwarded to already: this one then
// gets only the signal caught already, if any.
inline constexpr std::size_t kMostForwardedTo = 64;
bool forward_to(pid_t worker);
void stop_forwarding_to(pid_t worker);

// The first SIGINT or SIGTERM caught, if any: the process ends by it,
// whatever else happens first.
std::optional<int> caught_signal();

// A descriptor that becomes readable once a SIGINT or SIGTERM has been
// caught (also one caught before it was made), for a process that waits on
// others with poll, so that no signal slips in between a look at
// caught_signal() and the wait. Made on the first call; -1 when it cannot be.
int wake_descriptor();

// Ends the process by the signal's default action, as a shell expects.
[[noreturn]] void end_by_signal(int signal);

// The run loop's end of a cut-short request. While a Listener lives, a
// caught signal, or a case (or a thread it started) that calls exit or
// quick_exit, posts one mark to the channel, and a case that ended the
// process waits for the process to end. A signal caught before the listener
// was made is marked at once. Made on the thread that runs the cases' loop.
class Listener {
public:
    explicit Listener(std::shared_ptr<CompletionChannel> channel);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Whether a received completion is the mark rather than a case's.
    static bool is_mark(const TestCompletion& completion);
    // The request that the mark stands for; only after a mark.
    CutShort request() const;
};

// What the process-ending calls of the C library do in their stand-ins
// (interpose/process_exit.cpp): a case's call is reported and the run goes
// on as the supervisor or the run loop decides; anyone else's goes on to the
// C library's function `real_end` (or _Exit when it could not be found).
using EndFn = void (*)(int);
[[noreturn]] void end_as_asked(CutShort::Cause cause, EndFn real_end, int status);

}  // namespace interruption
}  // namespace testrun
