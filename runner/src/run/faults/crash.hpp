#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace testrun::crash {

// What the report under way writes when a case crashes in a process that
// reports its own crashes (no supervisor): the report's writer gives it, so
// that only the writers know report text. `render` puts the notice for the
// case `name` killed by the signal `signal` ("SIGSEGV") into `out` and gives
// the bytes used; a signal handler calls it, so it must neither allocate nor
// lock. The notice goes to standard output in one write, before the case's
// captured output. With `ends_stdout`, standard output is pointed at
// standard error after it, where the rest of the crash report (and anything
// else written before the process dies) goes, so that standard output stays
// as the format needs it: one JSON object a line, say.
struct CrashNotice {
    std::size_t (*render)(std::string_view name, std::string_view signal, std::span<char> out) = nullptr;
    bool ends_stdout = false;
};

// A case that dies from a signal (a bad memory access, abort, an illegal
// instruction) still leaves its captured output, as it is, on standard
// output, and a one-line report naming it on standard error, before the
// process dies from that same signal; so does a case one of whose threads
// ends the process with an exception that cannot be caught (std::terminate),
// with the standard report between the two. A signal sent to the process
// whose default action would end it (a timer's SIGALRM, a SIGUSR1), and
// that the program has not taken over (handled or ignored) before, ends the
// case that runs the same way, when only one runs. Installed once per process,
// after the capture's terminate hook, which this one goes in front of.
void install_handlers(CrashNotice notice = {});

// The size of the alternate signal stack a case thread reports a crash on.
inline constexpr std::size_t kAlternateStackSize = 64 * 1024;

// Called on a case's thread before its entry function: the name to report,
// an alternate signal stack so that a stack overflow can be reported too, and
// the thread counted among those that run a case.
// The name must outlive the case (descriptor names are static). The runner
// passes memory of kAlternateStackSize bytes that stays the thread's until it
// ends; without it, the thread gets one mapped for it.
void enter_case(std::string_view name, std::span<char> alternate_stack = {});
void leave_case();

// For the life of a thread that a case started: the case's name to report,
// and an alternate signal stack of the thread's own behind a guard page,
// released when the object is destroyed (also when the thread ends by
// pthread_exit or cancellation, which unwind through it).
class HelperThreadReports {
public:
    explicit HelperThreadReports(std::string_view case_name);
    ~HelperThreadReports();
    HelperThreadReports(const HelperThreadReports&) = delete;
    HelperThreadReports& operator=(const HelperThreadReports&) = delete;

private:
    void* mapping_ = nullptr;
    std::size_t mapped_size_ = 0;
};

// For a case on the calling thread that ends the process where no run loop
// can report it: its captured output as a crash report writes it, then
// `line` on standard error. When the notice ends standard output, the output
// goes to standard error too.
void write_process_end_report(std::string_view line);

// In a worker process, whose supervisor reports its crashes: the crash report
// becomes a record on `fd` (a file the supervisor reads once the worker has
// died) instead of lines on the console. A record is a head line, the
// crashing case's name, then its captured output; see write_record_head.
// Before any case runs.
void report_to_supervisor(int fd);
bool reports_to_supervisor();

// The head of a record: "<kind> <number> <name length>\n" and the name, where
// kind is 's' (the process ends by signal <number>) or 'e' (by exit status
// <number>).
inline constexpr char kSignalRecord = 's';
inline constexpr char kExitRecord = 'e';

// For a case that ends a worker with exit or quick_exit: its record, then the
// process ends with `status`. Returns only when another thread's crash is
// already being recorded, so that the caller waits for the end.
void record_case_exit(int status);

}  // namespace testrun::crash
