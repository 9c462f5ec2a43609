#include "run/crash.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "run/capture.hpp"

namespace testrun::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

// Everything the handler reads is plain data set up in advance.
thread_local const char* t_case_name = nullptr;
thread_local std::size_t t_case_name_length = 0;
// Mapped for a thread that runs a case without the runner's memory for it
// (the main thread, when a thread limit was reached), and kept: not part of
// the static TLS block, which every thread would otherwise carry and clear.
thread_local char* t_mapped_alt_stack = nullptr;

std::atomic<bool> g_reporting{false};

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
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] == signal) return i;
    }
    return 0;
}

void on_crash(int signal, siginfo_t* info, void* context) {
    // Only the first crashing thread reports; the terminate hook has already
    // written the output of a thread that ended by an uncaught exception.
    if (!(signal == SIGABRT && capture::terminate_hook_ran()) && !g_reporting.exchange(true)) {
        capture::write_held_lines_for_crash();
        const char* name = t_case_name;
        std::size_t length = t_case_name_length;
        const char* owner = capture::thread_capture_owner_for_crash();
        if (name == nullptr && owner[0] != '\0') {
            name = owner;
            length = std::strlen(owner);
        }
        if (name == nullptr) {
            name = "<unnamed>";
            length = std::strlen(name);
        }
        write_text(1, "\n---- ");
        write_text(1, name, length);
        write_text(1, " stdout ----\n");
        capture::write_thread_capture_for_crash(1);
        write_text(1, "\n");
        write_text(2, "error: test ");
        write_text(2, name, length);
        write_text(2, " died from signal ");
        write_number(2, signal);
        write_text(2, " (");
        write_text(2, signal_name(signal));
        write_text(2, ")\n");
    }
    // Hand the signal on: to whatever handled it before (a sanitizer's report),
    // or to the default action, which ends the process with this signal.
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

}  // namespace

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            struct sigaction action {};
            action.sa_sigaction = on_crash;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            ::sigaction(kSignals[i], &action, &g_previous[i]);
        }
    });
}

void enter_case(std::string_view name, std::span<char> alternate_stack) {
    t_case_name = name.data();
    t_case_name_length = name.size();
    // Keep an alternate stack that someone else (a sanitizer) installed: it
    // owns that memory and releases it when the thread ends.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        return;
    }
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
}

}  // namespace testrun::crash
