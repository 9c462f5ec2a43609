#include "run/isolation/worker_start.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

std::string cannot_start() {
    return std::string("cannot start a worker process to run the cases: ") + std::strerror(errno);
}

}  // namespace

void WorkerProcess::close_ends() {
    close_quietly(events);
    close_quietly(orders);
    close_quietly(records);
    close_quietly(pidfd);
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
        ::close(ends.events);
        ::close(ends.orders);
        become_worker_(child_ends);
        ::_exit(127);
    }
    return pid;
}

pid_t FreshWorkerStart::start(const WorkerLink& child_ends, const SupervisorEnds& ends, PinToCurrentCpu& pinned) {
    // Everything the child needs is made before the fork: it only calls what
    // is safe between fork and exec.
    const std::string link = std::string(kWorkerVariable) + "=" + std::to_string(child_ends.events) + "," +
                             std::to_string(child_ends.orders) + "," + std::to_string(child_ends.records);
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
        for (int fd : {child_ends.events, child_ends.orders, child_ends.records}) ::fcntl(fd, F_SETFD, 0);
        ::execve("/proc/self/exe", argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

Result<WorkerProcess, std::string> start_worker(WorkerStart& how) {
    int events[2] = {-1, -1};
    int orders[2] = {-1, -1};
    if (::pipe2(events, O_CLOEXEC) != 0) return Unexpected(cannot_start());
    if (::pipe2(orders, O_CLOEXEC) != 0) {
        close_quietly(events[0]);
        close_quietly(events[1]);
        return Unexpected(cannot_start());
    }
    int records = static_cast<int>(::syscall(SYS_memfd_create, "testrun crash record", MFD_CLOEXEC));
    if (records < 0) {
        for (int* fd : {&events[0], &events[1], &orders[0], &orders[1]}) close_quietly(*fd);
        return Unexpected(cannot_start());
    }
    pid_t pid = -1;
    {
        // The worker starts on this CPU, where its supervisor is about to
        // wait for it, rather than on an idle one that must first be woken;
        // it puts back the usual CPUs before anything else.
        PinToCurrentCpu pin;
        pid = how.start(WorkerLink{events[1], orders[0], records}, SupervisorEnds{events[0], orders[1]}, pin);
    }
    close_quietly(events[1]);
    close_quietly(orders[0]);
    if (pid < 0) {
        close_quietly(events[0]);
        close_quietly(orders[1]);
        close_quietly(records);
        return Unexpected(cannot_start());
    }
    WorkerProcess worker;
    worker.pid = pid;
    worker.events = events[0];
    worker.orders = orders[1];
    worker.records = records;
    worker.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::fcntl(worker.events, F_SETFL, O_NONBLOCK);
    // Room for the events of a pause between reads, and more: a worker
    // never waits for the supervisor to read (the system's limit may keep
    // the pipe smaller, which only costs a wait now and then).
    ::fcntl(worker.events, F_SETPIPE_SZ, 1024 * 1024);
    return worker;
}

}  // namespace testrun::supervision
