#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "run/model/captured_output.hpp"
#include "run/capture/shared_copy.hpp"
#include "run/model/spill_file.hpp"

namespace testrun::capture {

// Everything one case (and the threads it starts) writes while captured.
// Up to kMemoryLimit bytes stay in memory; beyond that they move to an
// unlinked temporary file (in spill_directory()) and the rest follows them
// there, so that a case may print any amount without the runner's memory
// growing with it. Bytes that can be kept neither way are counted, and the
// case fails with loss() instead of losing them silently.
class CaptureBuffer {
public:
    static constexpr std::size_t kMemoryLimit = 4 * 1024 * 1024;

    CaptureBuffer() = default;
    // `owner` names the case whose output this is, for crash reports.
    explicit CaptureBuffer(std::string owner) : owner_(std::move(owner)) {}
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;
    ~CaptureBuffer();

    void append(std::string_view bytes) { append(bytes, {}); }
    // Both at once: no other thread's bytes come between them.
    void append(std::string_view first, std::string_view second);
    // Moves the bytes out, leaving the buffer empty.
    CapturedOutput take();
    // Bytes as the case writes them, unfinished lines too, into its shared
    // copy (see SharedCopies), when the process keeps one.
    void keep_copy(std::string_view bytes);
    // Why bytes were lost and how many, once any were.
    std::optional<std::string> loss() const;
    const std::string& owner() const { return owner_; }

    // Before a fork from one of the case's threads: everything so far goes
    // to the file (made now if there is none yet), so that the child can
    // append its own output after it. In the child, the file's descriptor,
    // or -1 when there was none to be had.
    void prepare_for_child();
    int child_fd() const { return child_fd_.load(std::memory_order_relaxed); }

private:
    friend void write_thread_capture_for_crash(int fd);

    bool fits_in_memory(std::size_t count) const;
    void keep_in_memory(std::string_view first, std::string_view second);
    bool move_to_file(bool failure_is_loss);
    void write_to_file(std::string_view bytes);

    const std::string owner_;
    mutable std::mutex mutex_;
    std::string memory_;  // every byte before the file exists, after it those not yet written to it
    std::shared_ptr<SpillFile> file_;
    std::uint64_t written_ = 0;  // to the file
    std::uint64_t lost_ = 0;
    std::string loss_reason_;  // empty while nothing is lost
    std::atomic<int> child_fd_{-1};
    SharedCopySlot* copy_ = nullptr;  // taken at the first byte, released when the bytes are taken
    bool copy_sought_ = false;
};

// Where captured output beyond the memory limit goes: TEST_TMPDIR when it is
// set, else TMPDIR, else /tmp; read once.
const std::string& spill_directory();

// Routes std::cout, std::cerr, std::clog and C's stdout and stderr through
// this layer, once per process. A thread with a capture buffer writes into
// it; any other thread writes to file descriptor 1 or 2, a line at a time
// (see commit_pending), with the stdio calls that would break the routed
// streams taken over (interpose/stdio_calls.cpp).
void install_routing();

// Threads started by a capturing thread write into the same buffer; and an
// exception that ends the process first flushes the thread's captured bytes
// to standard output. Both only when output is captured.
void install_inheritance_and_terminate_hook();

// The calling thread's capture target, or none.
void set_thread_capture(std::shared_ptr<CaptureBuffer> buffer);
const std::shared_ptr<CaptureBuffer>& thread_capture();

// Lines are kept whole while a thread writes them piece by piece. Without a
// capture buffer, finished lines go to the console at once on a terminal;
// anywhere else (a file, a pipe) standard output's are held for a few
// milliseconds and written together, since a write per line would cost more
// than the printing itself. This moves the calling thread's unfinished lines
// on (into its buffer, or out) and writes out what is held: what a case does
// when it ends, so that its output comes before the report's line for it.
void commit_pending();

// Writes as the calling thread's standard output or standard error would:
// the runner's own writes for a case (its failure reports), which go where
// the case's output goes even when the case reopened the stream elsewhere.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

// For a crash report from a signal handler: writes the calling thread's
// captured bytes and its unfinished line to fd, and returns the owning case's
// name (empty when the thread is not capturing). Only async-signal-safe calls;
// it takes no lock, since the crashing thread may hold one.
void write_thread_capture_for_crash(int fd);
const char* thread_capture_owner_for_crash();

// For a crash report: writes out the uncaptured lines that standard output
// still holds, so that they come before the report. Takes no lock.
void write_held_lines_for_crash();

// Writes all the bytes to fd with write(2), again after an interruption;
// false when the descriptor takes no more. Takes no lock and allocates
// nothing, so a signal handler may use it.
bool write_all_raw(int fd, std::string_view bytes);

// Whether the terminate hook has already written the dying thread's output.
bool terminate_hook_ran();

// Where the terminate hook writes the dying thread's output: standard output
// unless a worker's crash record takes it.
void set_terminate_output(int fd);

// Held while writing straight to the process's standard output or error, so
// that the terminate hook's output is not split by another thread's.
std::recursive_mutex& console_mutex();

// 1 or 2 when `stream` is the routed stdout or stderr, else 0.
int routed_stream(const std::FILE* stream);

}  // namespace testrun::capture
