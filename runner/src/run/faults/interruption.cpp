#include "run/faults/interruption.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "run/capture/capture.hpp"
#include "run/context/case_context.hpp"
#include "run/faults/crash.hpp"

namespace testrun {
namespace {

constexpr std::size_t kMark = std::numeric_limits<std::size_t>::max();

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

std::string ending_call(const CutShort& cut) {
    return std::string(cut.cause == CutShort::Cause::QuickExit ? "quick_exit(" : "exit(") + std::to_string(cut.number) +
           ")";
}

// What the signal handler touches: set up before it is installed.
constexpr int kSignals[] = {SIGINT, SIGTERM};
bool g_caught_here[sizeof kSignals / sizeof kSignals[0]] = {};
std::atomic<int> g_caught{0};
sem_t g_wake;
pid_t g_pid = 0;
int g_failure_status = 1;
bool g_worker = false;
// The worker processes that run the cases: each signal caught goes on to
// every one. Slots, since the handler can take no lock; 0 is a free one.
std::atomic<pid_t> g_forward_to[interruption::kMostForwardedTo] = {};
// The ends of the pipe that wake_descriptor() gives; the handler writes a
// byte to the second.
int g_wake_pipe[2] = {-1, -1};
std::atomic<int> g_wake_write{-1};
pid_t g_installed_in = 0;  // the process the handlers are installed for
bool g_watched = false;    // some signal is caught here
bool g_watching = false;   // the watcher thread runs; under g_mutex

// The request and the run that listens for it.
std::mutex g_mutex;
std::optional<CutShort> g_request;  // the first one made
std::shared_ptr<CompletionChannel> g_channel;
pthread_t g_listener_thread{};
bool g_marked = false;

void post_mark_locked() {
    if (g_channel && g_request && !g_marked) {
        g_marked = true;
        TestCompletion mark;
        mark.sequence_number = kMark;
        g_channel->post(std::move(mark));
    }
}

// Whether this process sent the signal itself: raise, or kill of its own pid,
// from any of its threads. A terminal's signal comes from the kernel, a
// supervisor's from the supervisor.
bool sent_by_itself(const siginfo_t* info) {
    if (info == nullptr || info->si_pid != g_pid) return false;
    return info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE;
}

void on_signal(int signal, siginfo_t* info, void*) {
    const int saved_errno = errno;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // A child that a case forked: as if the handler were not there; and so
    // for a worker's case that signals its own process. The signal, blocked
    // while its handler runs, ends the process as this returns.
    if (::getpid() != g_pid || (g_worker && sent_by_itself(info))) {
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
        errno = saved_errno;
        return;
    }
    for (const std::atomic<pid_t>& slot : g_forward_to) {
        if (const pid_t worker = slot.load(); worker > 0) ::kill(worker, signal);
    }
    for (std::size_t i = 0; !g_worker && i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (g_caught_here[i]) ::sigaction(kSignals[i], &fallback, nullptr);
    }
    int none = 0;
    g_caught.compare_exchange_strong(none, signal);
    ::sem_post(&g_wake);
    if (const int wake = g_wake_write.load(); wake >= 0) (void)!::write(wake, "!", 1);
    errno = saved_errno;
}

void watch() {
    ::prctl(PR_SET_NAME, "testrun signals", 0, 0, 0);
    while (::sem_wait(&g_wake) != 0 && errno == EINTR) {}
    std::lock_guard lock(g_mutex);
    if (!g_request) {
        g_request = CutShort{CutShort::Cause::Signal, g_caught.load(), 0, {}};
    }
    post_mark_locked();
}

[[noreturn]] void wait_for_the_end() {
    sem_t never;
    ::sem_init(&never, 0, 0);
    for (;;) ::sem_wait(&never);
}

void* run_watcher(void*) {
    watch();
    return nullptr;
}

// The watcher only ever waits. Kept on the CPU of the thread that starts it,
// its start wakes no idle CPU, and neither does its end when the process
// ends, which on a virtual machine costs a good part of a short run.
bool start_watcher() {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = false;
    if (const int cpu = ::sched_getcpu(); cpu >= 0) {
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(cpu, &here);
        started = ::pthread_attr_setaffinity_np(&attributes, sizeof here, &here) == 0 &&
                  ::pthread_create(&thread, &attributes, run_watcher, nullptr) == 0;
    }
    if (!started) {
        // Anywhere, then: a CPU the process may no longer use, say.
        ::pthread_attr_destroy(&attributes);
        if (::pthread_attr_init(&attributes) != 0) return false;
        ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = ::pthread_create(&thread, &attributes, run_watcher, nullptr) == 0;
    }
    ::pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

std::string CutShort::message_for(std::size_t sequence_number) const {
    if (cause == Cause::Signal) return std::string("interrupted by ") + signal_name(number);
    if (sequence_number == case_sequence_number) return "ended the process with " + ending_call(*this);
    return "interrupted when test " + case_name + " ended the process";
}

std::string CutShort::error_line() const {
    if (cause == Cause::Signal) return std::string("error: the run was interrupted by ") + signal_name(number);
    return "error: test " + case_name + " ended the process with " + ending_call(*this);
}

int CutShort::exit_status(int failure_status) const { return number != 0 ? number : failure_status; }

namespace interruption {

void install_handlers(int failure_status, Role role) {
    // Once per process: a worker forked from its supervisor installs its own,
    // over the supervisor's state that it inherited.
    const pid_t self = ::getpid();
    if (g_installed_in == self) return;
    const bool forked = g_installed_in != 0;
    g_installed_in = self;
    g_pid = self;
    g_failure_status = failure_status;
    g_worker = role == Role::Worker;
    for (std::atomic<pid_t>& slot : g_forward_to) slot.store(0);
    g_caught.store(0);
    // The pipe of the process this one was forked from is not its own.
    g_wake_write.store(-1);
    for (int& end : g_wake_pipe) {
        if (forked && end >= 0) ::close(end);
        end = -1;
    }
    g_watching = false;
    g_watched = false;
    if (forked) ::sem_destroy(&g_wake);
    if (::sem_init(&g_wake, 0, 0) != 0) return;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        g_caught_here[i] = false;
        struct sigaction current {};
        // A signal ignored from the start (a background job) stays ignored.
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        g_caught_here[i] = true;
        g_watched = true;
    }
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (!g_caught_here[i]) continue;
        struct sigaction action {};
        action.sa_sigaction = on_signal;
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

bool forward_to(pid_t worker) {
    bool placed = false;
    for (std::atomic<pid_t>& slot : g_forward_to) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, worker)) {
            placed = true;
            break;
        }
    }
    // A signal caught before there was a worker to forward it to.
    if (const int signal = g_caught.load(); signal != 0) ::kill(worker, signal);
    return placed;
}

void stop_forwarding_to(pid_t worker) {
    for (std::atomic<pid_t>& slot : g_forward_to) {
        pid_t taken = worker;
        if (slot.compare_exchange_strong(taken, 0)) return;
    }
}

std::optional<int> caught_signal() {
    const int signal = g_caught.load();
    return signal != 0 ? std::optional<int>(signal) : std::nullopt;
}

int wake_descriptor() {
    if (g_wake_pipe[0] < 0 && ::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wake_write.store(g_wake_pipe[1]);
        if (caught_signal()) (void)!::write(g_wake_pipe[1], "!", 1);
    }
    return g_wake_pipe[0];
}

void end_by_signal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // only if the signal could not end the process
}

Listener::Listener(std::shared_ptr<CompletionChannel> channel) {
    std::lock_guard lock(g_mutex);
    g_channel = std::move(channel);
    g_listener_thread = ::pthread_self();
    g_marked = false;
    // The watcher has work only for a listener: a process that never runs
    // cases itself (a supervisor) stays one thread, and can fork its workers.
    if (g_watched && !g_watching && g_installed_in == ::getpid()) g_watching = start_watcher();
    post_mark_locked();
}

Listener::~Listener() {
    std::lock_guard lock(g_mutex);
    g_channel.reset();
}

bool Listener::is_mark(const TestCompletion& completion) { return completion.sequence_number == kMark; }

CutShort Listener::request() const {
    std::lock_guard lock(g_mutex);
    return g_request.value_or(CutShort{});
}

namespace {

// Returns when the calling thread does not work for a case of this process,
// so that the process ends as it asked.
void case_ends_process(CutShort::Cause cause, int status) {
    const std::shared_ptr<CaseRecord>& record = thread_case();
    if (!record || g_pid == 0 || ::getpid() != g_pid) return;
    if (capture::thread_capture()) capture::commit_pending();
    if (crash::reports_to_supervisor()) {
        // The supervisor reports the case and runs the others again.
        crash::record_case_exit(status);
        wait_for_the_end();
    }
    CutShort cut{cause, status, record->sequence_number(), std::string(record->name())};
    {
        std::unique_lock lock(g_mutex);
        if (g_channel && ::pthread_equal(::pthread_self(), g_listener_thread)) {
            // The case runs on the run loop's own thread (a thread limit was
            // reached), so nobody else can write its report.
            lock.unlock();
            crash::write_process_end_report(cut.error_line() + "\n");
            std::_Exit(cut.exit_status(g_failure_status));
        }
        if (!g_request) g_request = std::move(cut);
        post_mark_locked();
    }
    // The run loop reports the case and ends the process; without one (the
    // run is over), the process is ending already.
    wait_for_the_end();
}

}  // namespace

void end_as_asked(CutShort::Cause cause, EndFn real_end, int status) {
    case_ends_process(cause, status);
    if (real_end != nullptr) real_end(status);
    std::_Exit(status);
}

}  // namespace interruption
}  // namespace testrun
