#include "run/faults/crash.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "run/capture/capture.hpp"

namespace testrun::crash {
namespace {

// What a thread does wrong: the thread that gets the signal is the one to
// blame.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Sent to the process (a timer with no handler, kill), whose default action
// ends it: the kernel hands such a signal to any thread, most often the main
// one, so it is passed on to the case when only one runs.
constexpr int kSentSignals[] = {SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1,   SIGUSR2,
                                SIGXCPU, SIGXFSZ,   SIGIO,   SIGSTKFLT, SIGPWR};
constexpr std::size_t kSignalCount = std::size(kFaultSignals) + std::size(kSentSignals);
int g_signals[kSignalCount];
struct sigaction g_previous[kSignalCount];

// Everything the handler reads is plain data set up in advance.
thread_local const char* t_case_name = nullptr;
thread_local std::size_t t_case_name_length = 0;
// Mapped for a thread that runs a case without the runner's memory for it
// (the main thread, when a thread limit was reached), and kept: not part of
// the static TLS block, which every thread would otherwise carry and clear.
thread_local char* t_mapped_alt_stack = nullptr;

// Set before the handlers are installed, read by them.
CrashNotice g_notice;
std::atomic<bool> g_reporting{false};
// Set when the terminate hook has begun a case's report, which the handler
// of the SIGABRT that follows finishes.
std::atomic<bool> g_terminate_report_open{false};
std::terminate_handler g_previous_terminate = nullptr;
// The worker's record file, or -1 when crashes are reported on the console.
std::atomic<int> g_record_fd{-1};
pid_t g_record_pid = 0;
// The process that installed the handlers: a child a case forked is not it.
pid_t g_installed_pid = 0;

// The kernel's ids of the threads that run a case now, for a signal sent to
// the process; a case that finds no free slot is counted all the same, so
// that the signal is passed on only when the one case running is known.
constexpr std::size_t kRunningSlots = 256;
std::atomic<pid_t> g_running_threads[kRunningSlots];
std::atomic<int> g_running_count{0};
thread_local int t_running_slot = -1;
thread_local bool t_counted_as_running = false;

// The record file, in the worker itself: a child that a case forked shares
// the file but reports its crash as a process of its own would.
int record_fd() { return ::getpid() == g_record_pid ? g_record_fd.load() : -1; }

void write_text(int fd, const char* text, std::size_t length) {
    capture::write_all_raw(fd, std::string_view(text, length));
}

void write_text(int fd, const char* text) { write_text(fd, text, std::strlen(text)); }

const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        case SIGALRM: return "SIGALRM";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGUSR1: return "SIGUSR1";
        case SIGUSR2: return "SIGUSR2";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        case SIGIO: return "SIGIO";
        case SIGSTKFLT: return "SIGSTKFLT";
        case SIGPWR: return "SIGPWR";
        default: return "signal";
    }
}

void write_number(int fd, int value) {
    char digits[16];
    int at = sizeof digits;
    unsigned magnitude = static_cast<unsigned>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && at > 0);
    write_text(fd, digits + at, sizeof digits - static_cast<std::size_t>(at));
}

std::size_t index_of(int signal) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_signals[i] == signal) return i;
    }
    return 0;
}

bool is_sent_signal(int signal) {
    for (const int sent : kSentSignals) {
        if (sent == signal) return true;
    }
    return false;
}

bool on_a_case_thread() { return t_case_name != nullptr || capture::thread_capture_owner_for_crash()[0] != '\0'; }

// The thread of the one case running, or 0 when none or several run.
pid_t only_running_thread() {
    if (g_running_count.load() != 1) return 0;
    for (const std::atomic<pid_t>& slot : g_running_threads) {
        if (const pid_t thread = slot.load(); thread != 0) return thread;
    }
    return 0;
}

void count_as_running() {
    if (t_counted_as_running) return;
    t_counted_as_running = true;
    g_running_count.fetch_add(1);
    const pid_t self = ::gettid();
    for (std::size_t i = 0; i < kRunningSlots; ++i) {
        pid_t free_slot = 0;
        if (g_running_threads[i].compare_exchange_strong(free_slot, self)) {
            t_running_slot = static_cast<int>(i);
            return;
        }
    }
}

void count_as_finished() {
    if (!t_counted_as_running) return;
    t_counted_as_running = false;
    if (t_running_slot >= 0) g_running_threads[t_running_slot].store(0);
    t_running_slot = -1;
    g_running_count.fetch_sub(1);
}

// A line built in place, without allocating, and written in one piece when
// it fits: a JSON line must not be split by another thread's write.
class LineBuffer {
public:
    explicit LineBuffer(int fd) : fd_(fd) {}

    void append(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) put(text[i]);
    }
    void append(const char* text) { append(text, std::strlen(text)); }

    void flush() {
        write_text(fd_, bytes_, used_);
        used_ = 0;
    }

private:
    void put(char byte) {
        if (used_ == sizeof bytes_) flush();
        bytes_[used_++] = byte;
    }

    int fd_;
    std::size_t used_ = 0;
    char bytes_[4096];
};

// The name the report gives the calling thread's case: its own, else the
// owner of the output it captures, else "<unnamed>".
std::string_view reported_name() {
    if (t_case_name != nullptr) return std::string_view(t_case_name, t_case_name_length);
    const char* owner = capture::thread_capture_owner_for_crash();
    if (owner[0] != '\0') return std::string_view(owner, std::strlen(owner));
    return "<unnamed>";
}

// The report's notice of the crash, when it has one.
void write_notice(std::string_view name, int signal) {
    if (g_notice.render == nullptr) return;
    char line[4096];
    const std::size_t used = g_notice.render(name, signal_name(signal), std::span<char>(line, sizeof line));
    write_text(1, line, used);
    if (g_notice.ends_stdout) ::dup2(2, 1);
}

void write_signal_line(std::string_view name, int signal) {
    LineBuffer line(2);
    line.append("error: test ");
    line.append(name.data(), name.size());
    line.append(" died from signal ");
    line.flush();
    write_number(2, signal);
    line.append(" (");
    line.append(signal_name(signal));
    line.append(")\n");
    line.flush();
}

void write_record_head(int fd, char kind, int number, std::string_view name) {
    char head[2] = {kind, ' '};
    write_text(fd, head, sizeof head);
    write_number(fd, number);
    write_text(fd, " ");
    write_number(fd, static_cast<int>(name.size()));
    write_text(fd, "\n");
    write_text(fd, name.data(), name.size());
}

// The supervisor's record of a crash on a thread of a case: only the first
// crashing thread writes one. Nothing for a thread that is not a case's.
void write_signal_record(int fd, int signal) {
    if (!on_a_case_thread()) return;
    if (g_reporting.exchange(true)) return;
    capture::write_held_lines_for_crash();
    write_record_head(fd, kSignalRecord, signal, reported_name());
    capture::write_thread_capture_for_crash(fd);
}

// Sets the signal back to what it was before the handlers and delivers it
// again: to whatever handled it then (a sanitizer's report), or to the
// default action, which ends the process with this signal.
void hand_on(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[index_of(signal)];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        ::sigaction(signal, &previous, nullptr);
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        ::sigaction(signal, &previous, nullptr);
        previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// For a signal sent to the process, which came to whichever thread the
// kernel picked: only when one case runs is it that case's end, reported on
// the case's own thread. True when it has been dealt with otherwise: passed
// on to that thread, or, with no one case to blame (or in a child that a
// case forked), handed on as it would be without us.
bool settled_elsewhere(int signal, siginfo_t* info, void* context) {
    const pid_t thread = ::getpid() == g_installed_pid ? only_running_thread() : 0;
    if (thread != 0 && on_a_case_thread()) return false;
    if (thread != 0 && ::tgkill(g_installed_pid, thread, signal) == 0) return true;
    if (::getpid() == g_installed_pid) capture::write_held_lines_for_crash();
    hand_on(signal, info, context);
    return true;
}

void on_crash(int signal, siginfo_t* info, void* context) {
    if (is_sent_signal(signal) && settled_elsewhere(signal, info, context)) return;
    const std::string_view name = reported_name();
    if (const int fd = record_fd(); fd >= 0) {
        // The terminate hook has written the record of an uncaught exception.
        if (!(signal == SIGABRT && (g_terminate_report_open.load() || capture::terminate_hook_ran()))) {
            write_signal_record(fd, signal);
        }
    } else if (signal == SIGABRT && g_terminate_report_open.exchange(false)) {
        // The terminate hook gave the notice and the capture's hook wrote the
        // output, which the standard report has followed.
        write_signal_line(name, signal);
    } else if (!(signal == SIGABRT && capture::terminate_hook_ran()) && !g_reporting.exchange(true)) {
        // Only the first crashing thread reports; the terminate hook has
        // already written the output of a thread that ended by an uncaught
        // exception.
        capture::write_held_lines_for_crash();
        write_notice(name, signal);
        capture::write_thread_capture_for_crash(1);
        write_signal_line(name, signal);
    }
    hand_on(signal, info, context);
}

// In front of the capture's hook, which writes the dying thread's captured
// output and then the standard report: on a thread of a case, the case is
// named first, so that the output is not anonymous; abort's SIGABRT closes
// the report. Taking no lock of a capture buffer, it cannot wait on one the
// dying thread holds.
[[noreturn]] void terminate_hook() {
    if (const int fd = record_fd();
        fd >= 0 && t_case_name != nullptr && capture::thread_capture() && !g_reporting.exchange(true)) {
        // The capture's hook writes the captured output after the record's
        // head, and the standard report follows it there too.
        std::lock_guard lock(capture::console_mutex());
        write_record_head(fd, kSignalRecord, SIGABRT, reported_name());
        capture::set_terminate_output(fd);
        ::dup2(fd, 2);
        g_terminate_report_open.store(true);
        if (g_previous_terminate != nullptr) g_previous_terminate();
        std::abort();
    }
    if (t_case_name != nullptr && capture::thread_capture() && !g_reporting.exchange(true)) {
        std::lock_guard lock(capture::console_mutex());
        write_notice(reported_name(), SIGABRT);
        g_terminate_report_open.store(true);
        if (g_previous_terminate != nullptr) g_previous_terminate();
        std::abort();
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

// An alternate signal stack that someone else (a sanitizer) installed is
// kept: it owns that memory and releases it when the thread ends.
bool has_alternate_stack() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace

void install_handlers(CrashNotice notice) {
    g_notice = notice;
    static std::once_flag once;
    std::call_once(once, [] {
        g_installed_pid = ::getpid();
        std::size_t at = 0;
        for (const int signal : kFaultSignals) g_signals[at++] = signal;
        for (const int signal : kSentSignals) g_signals[at++] = signal;
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            // A sent signal the program handles or ignores itself stays its own.
            if (i >= std::size(kFaultSignals)) {
                ::sigaction(g_signals[i], nullptr, &g_previous[i]);
                if ((g_previous[i].sa_flags & SA_SIGINFO) != 0 || g_previous[i].sa_handler != SIG_DFL) continue;
            }
            struct sigaction action {};
            action.sa_sigaction = on_crash;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            ::sigaction(g_signals[i], &action, &g_previous[i]);
        }
        g_previous_terminate = std::set_terminate(terminate_hook);
    });
}

void enter_case(std::string_view name, std::span<char> alternate_stack) {
    t_case_name = name.data();
    t_case_name_length = name.size();
    count_as_running();
    if (has_alternate_stack()) return;
    if (alternate_stack.empty()) {
        if (t_mapped_alt_stack == nullptr) {
            void* mapped = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (mapped == MAP_FAILED) return;  // no report of a stack overflow then
            t_mapped_alt_stack = static_cast<char*>(mapped);
        }
        alternate_stack = std::span<char>(t_mapped_alt_stack, kAlternateStackSize);
    }
    stack_t alternate{};
    alternate.ss_sp = alternate_stack.data();
    alternate.ss_size = alternate_stack.size();
    ::sigaltstack(&alternate, nullptr);
}

void leave_case() {
    t_case_name = nullptr;
    t_case_name_length = 0;
    count_as_finished();
}

HelperThreadReports::HelperThreadReports(std::string_view case_name) {
    t_case_name = case_name.data();
    t_case_name_length = case_name.size();
    if (has_alternate_stack()) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, page + kAlternateStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return;  // no report of a stack overflow then
    stack_t alternate{};
    alternate.ss_sp = static_cast<char*>(mapped) + page;
    alternate.ss_size = kAlternateStackSize;
    if (::mprotect(mapped, page, PROT_NONE) != 0 || ::sigaltstack(&alternate, nullptr) != 0) {
        ::munmap(mapped, page + kAlternateStackSize);
        return;
    }
    mapping_ = mapped;
    mapped_size_ = page + kAlternateStackSize;
}

HelperThreadReports::~HelperThreadReports() {
    leave_case();
    if (mapping_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mapping_, mapped_size_);
}

void write_process_end_report(std::string_view line) {
    std::lock_guard lock(capture::console_mutex());
    capture::write_thread_capture_for_crash(g_notice.ends_stdout ? 2 : 1);
    write_text(2, line.data(), line.size());
}

void report_to_supervisor(int fd) {
    g_record_pid = ::getpid();
    g_record_fd.store(fd);
}

bool reports_to_supervisor() { return record_fd() >= 0; }

void record_case_exit(int status) {
    const int fd = record_fd();
    if (g_reporting.exchange(true)) return;
    {
        std::lock_guard lock(capture::console_mutex());
        write_record_head(fd, kExitRecord, status & 0xff, reported_name());
        capture::write_thread_capture_for_crash(fd);
    }
    std::_Exit(status);
}

}  // namespace testrun::crash
