#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/result.hpp"
#include "run/isolation/worker.hpp"
#include "run/isolation/worker_link.hpp"
#include "run/threads/cpu_affinity.hpp"

namespace testrun::supervision {

// A started worker as its supervisor holds it: the process and the
// supervisor's ends of the link.
struct WorkerProcess {
    pid_t pid = -1;
    int events = -1;   // read end, non-blocking
    int orders = -1;   // write end
    int records = -1;  // the record file
    int notes = -1;    // the notes file (see WorkerLink)
    int pidfd = -1;    // readable once the process has ended; -1 where the system has none
    int output = -1;   // read end of the worker's standard output and error, non-blocking; -1: they are ours
    int copies = -1;   // the shared copies of its cases' output, with the output
    // The worker's own end of the events, kept while the process can be
    // watched by its pidfd: the events then never read as ended, and a worker
    // whose case closed its end can open it again. Its end is the process's.
    int events_kept = -1;
    // Closes the supervisor's ends (the process is reaped elsewhere).
    void close_ends();
};

// The supervisor's ends of a link being made: the read end of the events, the
// write end of the orders and the read end of the output.
struct SupervisorEnds {
    int events = -1;
    int orders = -1;
    int output = -1;  // the read end of the worker's standard output, or -1
};

// How a worker process comes to be: the child's end of a link in (and the
// supervisor's, which the child must not keep), the child's pid out (-1 with
// errno set when none could be made). The child
// starts on the CPU its supervisor is `pinned` to, and puts back the usual
// CPUs first of all.
class WorkerStart {
public:
    virtual ~WorkerStart() = default;
    virtual pid_t start(const WorkerLink& child_ends, const SupervisorEnds& ends, PinToCurrentCpu& pinned) = 0;
    // Whether the child has the orders in memory (`child_ends.orders_given`)
    // rather than in the notes file.
    virtual bool gives_orders_in_memory() const { return false; }
};

// The worker is this process as it is now, forked: the run is prepared and
// no case has run. Only while this process runs one thread, since another
// thread may hold a lock the child would need.
class ForkedWorkerStart final : public WorkerStart {
public:
    // What the child does with its end of the link; it never returns.
    explicit ForkedWorkerStart(std::function<void(const WorkerLink&)> become_worker)
        : become_worker_(std::move(become_worker)) {}
    bool available() const;
    pid_t start(const WorkerLink& child_ends, const SupervisorEnds& ends, PinToCurrentCpu& pinned) override;
    bool gives_orders_in_memory() const override { return true; }
    // Descriptors the next child closes first: the supervisor's ends of the
    // other workers' links, which are none of its business.
    void close_in_child(std::vector<int> descriptors) { others_ = std::move(descriptors); }

private:
    std::function<void(const WorkerLink&)> become_worker_;
    std::vector<int> others_;
};

// The worker is the program started anew with the same arguments, told its
// end of the link by the environment.
class FreshWorkerStart final : public WorkerStart {
public:
    explicit FreshWorkerStart(std::vector<std::string> args) : args_(std::move(args)) {}
    pid_t start(const WorkerLink& child_ends, const SupervisorEnds& ends, PinToCurrentCpu& pinned) override;

private:
    std::vector<std::string> args_;
};

// How long a worker that has been asked to end, or has sent its end, has to
// be gone before it is killed: every wait on a worker ends.
inline constexpr std::chrono::seconds kWorkerGrace{2};

// How a worker process ended: its wait status, and whether the supervisor
// had to kill it because it was still there at the deadline.
struct WorkerExit {
    int status = 0;
    bool killed = false;
};

// Waits for the worker to end until `deadline`, then kills it (SIGKILL) and
// waits for that.
WorkerExit reap_worker(const WorkerProcess& worker, std::chrono::steady_clock::time_point deadline);

// Makes a link (two pipes, a record file and a notes file, completed with
// the supervisor's ends) and starts a worker on it with `orders`, which a
// worker started anew finds in the notes. Unless
// the orders ask for acknowledgements (the cases then write to the console
// themselves), the worker's standard output and error are a third pipe,
// which the supervisor reads, and its cases keep a copy of what they capture
// in a file the supervisor reads when the worker dies. The
// worker's ends are moved to descriptors high above those a program
// usually has, out of the way of a case that writes to a number it did not
// open. The error is the line that says why not.
Result<WorkerProcess, std::string> start_worker(WorkerStart& how, worker_link::Orders orders);

}  // namespace testrun::supervision
