/*
 * Builds the text of a failure report and writes it out. The report ends with a backtrace or, the
 * first time there is none, with a note on how to get one. Two atomic flags shared by all threads
 * decide which. One writer hands the text to the capture's stderr, the other writes straight to
 * descriptor 2 under the console lock.
 */
#include "run/faults/failure_report.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "run/capture/capture.hpp"
#include "run/context/thread_name.hpp"

namespace testrun {
namespace {

std::atomic<bool> g_backtraces{false};
std::atomic<bool> g_first_report_written{false};

std::string demangled(const char* symbol_line) {
    // backtrace_symbols gives "module(mangled+offset) [address]".
    std::string line(symbol_line);
    const auto open = line.find('(');
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol, as in "app(+0x1a) [0x55]", has nothing to demangle and stays as it
    // is.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return line;
    }
    // For "app(_Z3foov+0x1a) [0x55]", open is 3 and plus is 11, so the 7 characters "_Z3foov" are
    // taken and the result is "app(foo()+0x1a) [0x55]".
    const std::string mangled = line.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    if (status != 0 || name == nullptr) {
        return line;
    }
    return line.substr(0, open + 1) + name.get() + line.substr(plus);
}

std::string backtrace_text() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::string text = "stack backtrace:\n";
    // The array and its strings are one malloc block, so a single free releases them; if it is
    // null, each frame prints "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    for (int i = 0; i < count; ++i) {
        text += "  " + std::to_string(i) + ": ";
        text += symbols ? demangled(symbols.get()[i]) : std::string("?");
        text += '\n';
    }
    return text;
}

}  // namespace

void configure_failure_reports(bool backtraces) { g_backtraces.store(backtraces); }

std::string failure_report(std::string_view message, std::string_view file, std::uint32_t line, std::uint32_t column) {
    std::string report = "\nthread '";
    report += thread_name();
    report += "' (";
    report += std::to_string(::gettid());
    report += ") panicked at ";
    report += file;
    report += ':';
    report += std::to_string(line);
    report += ':';
    report += std::to_string(column);
    report += ":\n";
    report += message;
    report += '\n';
    // The exchange lets just one of several threads failing at once add the note.
    if (g_backtraces.load()) {
        report += backtrace_text();
    } else if (!g_first_report_written.exchange(true)) {
        report += backtrace_note();
    }
    return report;
}

std::string_view backtrace_note() {
    return "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";
}

void mark_first_failure_report_written() { g_first_report_written.store(true); }

void write_failure_report(std::string_view message, std::string_view file, std::uint32_t line, std::uint32_t column) {
    capture::write_stderr(failure_report(message, file, line, column));
}

void write_main_thread_failure(std::string_view message, SourcePosition where) {
    // Built before locking, so that the console mutex is not held during symbol lookup.
    const std::string report = failure_report(message, where.file, where.line, where.column);
    std::lock_guard lock(capture::console_mutex());
    capture::write_all_raw(2, report);
}

}  // namespace testrun
