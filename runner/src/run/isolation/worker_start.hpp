#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/result.hpp"
#include "run/isolation/worker.hpp"
#include "run/threads/cpu_affinity.hpp"

namespace testrun::supervision {

// A started worker as its supervisor holds it: the process and the
// supervisor's ends of the link.
struct WorkerProcess {
    pid_t pid = -1;
    int events = -1;   // read end, non-blocking
    int orders = -1;   // write end
    int records = -1;  // the record file
    int pidfd = -1;    // readable once the process has ended; -1 where the system has none
    // Closes the supervisor's ends (the process is reaped elsewhere).
    void close_ends();
};

// The supervisor's ends of a link being made: the read end of the events, the
// write end of the orders.
struct SupervisorEnds {
    int events = -1;
    int orders = -1;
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

private:
    std::function<void(const WorkerLink&)> become_worker_;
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

// Makes a link (two pipes and a record file) and starts a worker on it.
// The error is the line that says why not.
Result<WorkerProcess, std::string> start_worker(WorkerStart& how);

}  // namespace testrun::supervision
