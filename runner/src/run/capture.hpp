#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace testrun::capture {

// Everything one case (and the threads it starts) writes while captured.
class CaptureBuffer {
public:
    CaptureBuffer() = default;
    // `owner` names the case whose output this is, for crash reports.
    explicit CaptureBuffer(std::string owner) : owner_(std::move(owner)) {}

    void append(std::string_view bytes);
    // Moves the bytes out, leaving the buffer empty.
    std::string take();
    const std::string& owner() const { return owner_; }

private:
    friend void write_thread_capture_for_crash(int fd);

    const std::string owner_;
    std::mutex mutex_;
    std::string bytes_;
};

// Routes std::cout, std::cerr, std::clog and C's stdout and stderr through
// this layer, once per process. A thread with a capture buffer writes into
// it; any other thread writes straight to file descriptor 1 or 2, unbuffered.
void install_routing();

// Threads started by a capturing thread write into the same buffer; and an
// exception that ends the process first flushes the thread's captured bytes
// to standard output. Both only when output is captured.
void install_inheritance_and_terminate_hook();

// The calling thread's capture target, or none.
void set_thread_capture(std::shared_ptr<CaptureBuffer> buffer);
const std::shared_ptr<CaptureBuffer>& thread_capture();

// Moves the calling thread's unfinished line into its buffer. Lines are kept
// whole while a thread writes them piece by piece.
void commit_pending();

// Writes as the calling thread's standard output or standard error would.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

// For a crash report from a signal handler: writes the calling thread's
// captured bytes and its unfinished line to fd, and returns the owning case's
// name (empty when the thread is not capturing). Only async-signal-safe calls;
// it takes no lock, since the crashing thread may hold one.
void write_thread_capture_for_crash(int fd);
const char* thread_capture_owner_for_crash();

// Writes all the bytes to fd with write(2), again after an interruption;
// false when the descriptor takes no more. Takes no lock and allocates
// nothing, so a signal handler may use it.
bool write_all_raw(int fd, std::string_view bytes);

// Whether the terminate hook has already written the dying thread's output.
bool terminate_hook_ran();

// Held while writing straight to the process's standard output or error, so
// that the terminate hook's output is not split by another thread's.
std::recursive_mutex& console_mutex();

}  // namespace testrun::capture
