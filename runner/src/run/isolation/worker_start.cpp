#include "run/isolation/worker_start.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/capture/capture.hpp"

extern char** environ;

namespace testrun::supervision {
namespace {

void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether this process runs one thread. Unknown counts as more.
bool only_thread() {
    char text[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // After the name in parentheses, the threads are the eighteenth field.
    const char* field = std::strrchr(text, ')');
    for (int skipped = 0; field != nullptr && skipped < 18; ++skipped) field = std::strchr(field + 1, ' ');
    return field != nullptr && field[1] == '1' && field[2] == ' ';
}

// In a worker just forked: its standard output and error become the pipe
// the supervisor reads them from, when there is one.
void take_output(const WorkerLink& child_ends) {
    if (child_ends.output < 0) return;
    ::dup2(child_ends.output, 1);
    ::dup2(child_ends.output, 2);
}

// In a worker just forked: SIGINT and SIGTERM wait until it can cut its run
// short, and it never outlives the supervisor.
void enter_worker(pid_t supervisor) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != supervisor) ::_exit(127);
}

// The lowest descriptor a worker's end of the link takes: near the top of
// what the process may open (the soft limit, counting at most 1024, so that
// the descriptor table stays small), where a program's own descriptors and
// the numbers a case might write to without opening them do not reach.
int high_descriptors() {
    static const int lowest = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
        const auto top = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1024));
        return top >= 256 ? top - 64 : -1;
    }();
    return lowest;
}

// fd moved up among the high descriptors, close-on-exec; as it was when
// there is no room there.
int moved_high(int fd) {
    const int lowest = high_descriptors();
    if (fd < 0 || lowest < 0 || fd >= lowest) return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (high < 0) return fd;
    ::close(fd);
    return high;
}

std::string cannot_start() {
    return std::string("cannot start a worker process to run the cases: ") + std::strerror(errno);
}

}  // namespace

void WorkerProcess::close_ends() {
    close_quietly(events);
    close_quietly(orders);
    close_quietly(records);
    close_quietly(notes);
    close_quietly(pidfd);
    close_quietly(events_kept);
    close_quietly(output);
    close_quietly(copies);
}

bool ForkedWorkerStart::available() const { return become_worker_ && only_thread(); }

pid_t ForkedWorkerStart::start(const WorkerLink& child_ends, const SupervisorEnds& ends, PinToCurrentCpu& pinned) {
    // Held standard I/O goes out once, here, not again from the child.
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        pinned.suspend();
        enter_worker(parent);
        take_output(child_ends);
        ::close(ends.events);
        ::close(ends.orders);
        if (ends.output >= 0) ::close(ends.output);
        for (int fd : others_) ::close(fd);
        become_worker_(child_ends);
        ::_exit(127);
    }
    return pid;
}

pid_t FreshWorkerStart::start(const WorkerLink& child_ends, const SupervisorEnds& ends, PinToCurrentCpu& pinned) {
    // Everything the child needs is made before the fork: it only calls what
    // is safe between fork and exec.
    const std::string link = std::string(kWorkerVariable) + "=" + std::to_string(child_ends.events) + "," +
                             std::to_string(child_ends.orders) + "," + std::to_string(child_ends.records) + "," +
                             std::to_string(child_ends.notes) +
                             (child_ends.output >= 0 ? "," + std::to_string(child_ends.output) + "," +
                                                           std::to_string(child_ends.copies)
                                                     : std::string());
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(const_cast<char*>(link.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& arg : args_) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    (void)ends;  // closed on exec
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        pinned.suspend();
        enter_worker(parent);
        take_output(child_ends);
        for (int fd : {child_ends.events, child_ends.orders, child_ends.records, child_ends.notes, child_ends.output,
                       child_ends.copies}) {
            if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
        }
        ::execve("/proc/self/exe", argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

WorkerExit reap_worker(const WorkerProcess& worker, std::chrono::steady_clock::time_point deadline) {
    WorkerExit exit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        if (worker.pidfd >= 0) {
            // Readable once the process has ended, when it is reaped at once:
            // a worker that is still ending costs no look before the wait.
            pollfd ended{worker.pidfd, POLLIN, 0};
            if (::poll(&ended, 1, wait_ms) < 0 && errno == EINTR) continue;
        }
        const pid_t reaped = ::waitpid(worker.pid, &exit.status, WNOHANG);
        if (reaped == worker.pid || (reaped < 0 && errno != EINTR)) return exit;
        if (wait_ms == 0) break;
        if (worker.pidfd < 0) {
            // Without a descriptor of the process, a look every millisecond.
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    ::kill(worker.pid, SIGKILL);
    while (::waitpid(worker.pid, &exit.status, 0) < 0 && errno == EINTR) {}
    // Unless it ended by itself just then.
    exit.killed = WIFSIGNALED(exit.status) && WTERMSIG(exit.status) == SIGKILL;
    return exit;
}

Result<WorkerProcess, std::string> start_worker(WorkerStart& how, worker_link::Orders orders) {
    int events[2] = {-1, -1};
    int orders_pipe[2] = {-1, -1};
    int output[2] = {-1, -1};
    int records = -1;
    int notes = -1;
    int copies = -1;
    const auto give_up = [&] {
        const int saved = errno;
        for (int* fd : {&events[0], &events[1], &orders_pipe[0], &orders_pipe[1], &output[0], &output[1], &records, &notes, &copies}) close_quietly(*fd);
        errno = saved;
        return Unexpected(cannot_start());
    };
    if (::pipe2(events, O_CLOEXEC) != 0 || ::pipe2(orders_pipe, O_CLOEXEC) != 0) return give_up();
    if (!orders.acknowledge) {
        copies = static_cast<int>(::syscall(SYS_memfd_create, "testrun captured copies", MFD_CLOEXEC));
        // A slot for each case running and for each finished one not yet
        // reported; more only when cases start threads that outlive them.
        const std::size_t slots = std::min<std::size_t>(2 * orders.thread_count + 2, 256);
        if (::pipe2(output, O_CLOEXEC) != 0 || copies < 0 ||
            ::ftruncate(copies, static_cast<off_t>(capture::SharedCopies::file_size(slots))) != 0) {
            return give_up();
        }
    }
    records = static_cast<int>(::syscall(SYS_memfd_create, "testrun crash record", MFD_CLOEXEC));
    notes = static_cast<int>(::syscall(SYS_memfd_create, "testrun worker notes", MFD_CLOEXEC));
    if (records < 0 || notes < 0) return give_up();
    // The output first, below the rest: a case that writes to every
    // descriptor in turn has its bytes there before it breaks the link.
    output[1] = moved_high(output[1]);
    events[1] = moved_high(events[1]);
    orders_pipe[0] = moved_high(orders_pipe[0]);
    records = moved_high(records);
    notes = moved_high(notes);
    copies = moved_high(copies);
    orders.supervisor_events = events[0];
    orders.supervisor_orders = orders_pipe[1];
    orders.supervisor_output = output[0];
    if (!how.gives_orders_in_memory() && !capture::write_all_raw(notes, worker_link::encode_orders(orders))) {
        return give_up();
    }
    pid_t pid = -1;
    {
        // The worker starts on this CPU, where its supervisor is about to
        // wait for it, rather than on an idle one that must first be woken;
        // it puts back the usual CPUs before anything else.
        PinToCurrentCpu pin;
        pid = how.start(WorkerLink{events[1], orders_pipe[0], records, notes, output[1], copies,
                                   how.gives_orders_in_memory() ? &orders : nullptr},
                        SupervisorEnds{events[0], orders_pipe[1], output[0]}, pin);
    }
    if (pid < 0) return give_up();
    close_quietly(orders_pipe[0]);
    close_quietly(output[1]);
    WorkerProcess worker;
    worker.pid = pid;
    worker.events = events[0];
    worker.orders = orders_pipe[1];
    worker.records = records;
    worker.notes = notes;
    worker.output = output[0];
    worker.copies = copies;
    if (worker.output >= 0) {
        ::fcntl(worker.output, F_SETFL, O_NONBLOCK);
        // Room for what a case prints between two of its marks, mostly.
        ::fcntl(worker.output, F_SETPIPE_SZ, 1024 * 1024);
    }
    worker.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (worker.pidfd >= 0) {
        worker.events_kept = events[1];
    } else {
        close_quietly(events[1]);
    }
    ::fcntl(worker.events, F_SETFL, O_NONBLOCK);
    // Room for the events of a pause between reads, and more: a worker
    // never waits for the supervisor to read (the system's limit may keep
    // the pipe smaller, which only costs a wait now and then).
    ::fcntl(worker.events, F_SETPIPE_SZ, 1024 * 1024);
    return worker;
}

}  // namespace testrun::supervision
