#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "cli/run_config.hpp"
#include "run/isolation/worker.hpp"
#include "run/model/run_event.hpp"
#include "run/threads/run_loop.hpp"
#include "select/selection.hpp"

// A run whose cases may kill their process: the process the user started
// supervises, and a worker process (forked from it, or the same program
// started again with the same arguments) runs the cases and sends every
// event back. When a worker
// dies, the case that caused it is reported failed and the cases not yet
// reported run again in a fresh worker, so that a crash is one failed case
// among the others and the report stays whole. A large run on many threads
// is shared among several workers at once, each of which runs its cases as
// the only one would: a worker's main thread, which starts every case and
// sends its events, is then no longer the one thread that all the run waits
// on.
namespace testrun::supervision {

struct SupervisorSettings {
    std::size_t thread_count = 1;
    std::optional<std::uint64_t> shuffle_seed;
    // A case still running after this many milliseconds has its worker killed.
    std::optional<std::uint64_t> kill_after_ms;
    // Workers that share the run's tests, each on its share of the threads:
    // TESTRUN_WORKERS, else the plan's choice. Always one when the cases
    // acknowledge their events (--no-capture), and when workers are started
    // anew (this process runs more than one thread).
    std::optional<std::size_t> worker_count;
    // As RunLoopSettings::run_failures_again_alone; the runs alone are
    // batches of their own.
    bool run_failures_again_alone = false;
    // The program's arguments, program name first, to start workers with.
    std::vector<std::string> args;
    // What a worker forked from this process does with its end of the link:
    // run as run_worker does and end the process, never returning. Without
    // it, or while the process runs more than one thread, a worker is the
    // program started again with `args`.
    std::function<void(const WorkerLink&)> become_worker;
};

// A worker that could not be started, or died again and again before it ran
// anything: "error: " and the message.
struct WorkerFailure {
    std::string message;
    // The worker was the program started anew and ended before the run's
    // first case, with nothing but the run's announcement reported: the
    // program's own start-up may be what cannot run twice at once (it takes
    // a lock only one process may hold), and the cases can still run in this
    // process.
    bool program_cannot_start_again = false;
};

// What a worker's run failure stands for in the supervisor: a spawn failure
// names the place in the worker's run loop where it was found.
using SupervisedFailure = std::variant<RunFailure, WorkerFailure>;

// How a supervised run went: as the run loop's, and whether a worker that
// had reported all its cases then ended badly (a non-zero status, a signal,
// still running after the grace period), which fails the run. The line that
// says how is on standard error by then.
struct SupervisedSummary {
    RunSummary run;
    bool a_worker_ended_badly = false;
};

// Delivers the run's events to the sink as execute_run does, from workers
// that it starts and restarts; returns when every case is reported, or the
// run stopped early or was cut short.
Result<SupervisedSummary, SupervisedFailure> supervise_run(const RunConfig& config, const PreparedRun& prepared,
                                                          RunEventSink& sink, const SupervisorSettings& settings);

}  // namespace testrun::supervision
