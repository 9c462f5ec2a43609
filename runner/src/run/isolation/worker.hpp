#pragma once

#include <optional>

#include "cli/run_config.hpp"
#include "run/threads/run_loop.hpp"
#include "select/selection.hpp"

// The worker's own side of a supervised run: a process that runs the cases
// its supervisor orders and sends every event back over the link.
namespace testrun::worker_link {
struct Orders;
}

namespace testrun::supervision {

// The variable that makes a process a worker: the descriptors of its end of
// the link, "<events>,<orders>,<records>,<notes>[,<output>,<copies>]".
inline constexpr const char* kWorkerVariable = "TESTRUN_WORKER_LINK";

struct WorkerLink {
    int events = -1;   // the run's events go out here
    int orders = -1;   // the supervisor's orders and acknowledgements come in here
    int records = -1;  // a crash's record goes here
    // A file: the orders of a worker started anew, written before it starts,
    // so that giving them never waits on the worker, and emptied by the
    // worker once it has read them; once the worker has sent its end, what
    // it writes to standard error as it ends (an exit handler's message, a
    // sanitizer's report), which the supervisor reads when it has gone.
    int notes = -1;
    // The pipe the worker's standard output and error are (descriptors 1 and
    // 2, which a case may change), kept for the marks that tell the
    // supervisor which case wrote what; -1 when the worker writes to the
    // supervisor's own (--no-capture).
    int output = -1;
    // The file of the shared copies of what the cases capture (see
    // capture::SharedCopies), with the output.
    int copies = -1;
    // The orders of a forked worker, in the memory it was forked with: they
    // cost no file to write, read and empty.
    const worker_link::Orders* orders_given = nullptr;
};

// This process's end of the link when it is a worker. Removes the variable
// from the environment, so that programs a case starts are not workers, and
// keeps the descriptors from them; and names the process after `program`
// (argv[0]) rather than the "exe" it was started as. Before any thread starts.
std::optional<WorkerLink> take_worker_link(const char* program);

// Runs as a worker: reads the orders, runs the cases they name with the
// run loop and sends its events and end. True when cases are left running.
bool run_worker(const WorkerLink& link, const RunConfig& config, const PreparedRun& prepared, RunLoopSettings settings);

}  // namespace testrun::supervision
