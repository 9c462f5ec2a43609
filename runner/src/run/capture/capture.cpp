#include "run/capture/capture.hpp"

#include "cli/settings.hpp"
#include "run/capture/reopened_streams.hpp"
#include "run/context/case_context.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <pthread.h>
#include <streambuf>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace testrun::capture {
namespace {

// Above this size an unfinished line is committed anyway, so that output
// without line feeds does not pile up outside the buffer; a piece this large
// is passed on as it is, never copied into the unfinished line.
constexpr std::size_t kPendingLimit = 64 * 1024;

// Once a buffer has a file, it writes to it in steps of this size.
constexpr std::size_t kFileStep = 1024 * 1024;

// Uncaptured standard output held back (see HeldLines): at most this much,
// for at most this long.
constexpr std::size_t kHeldLimit = 64 * 1024;
constexpr auto kHoldFor = std::chrono::milliseconds(20);
// A crash report waits at most this many pauses of 100 µs for a writer.
constexpr int kCrashWaitRounds = 2000;

// nanosleep, unlike the sleeps of <thread>, may be called in a signal handler.
void pause_for_crash() {
    const timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
}

std::atomic<std::FILE*> g_routed_stdout{nullptr};
std::atomic<std::FILE*> g_routed_stderr{nullptr};

// Set once by install_routing, before any case runs.
bool g_hold_stdout = false;
bool g_stdout_is_pipe = false;

// In a child made by fork() from a process that routes: the child writes
// straight to where its case's output goes, without the parent's locks,
// buffers or threads, since it may end with _exit at any moment.
std::atomic<bool> g_forked_child{false};

bool in_forked_child() { return g_forked_child.load(std::memory_order_relaxed); }

bool write_fd(int fd, std::string_view first, std::string_view second = {}) {
    if (in_forked_child()) {
        return write_all_raw(fd, first) && write_all_raw(fd, second);
    }
    std::lock_guard lock(console_mutex());
    return write_all_raw(fd, first) && write_all_raw(fd, second);
}

// On a pipe only a write of up to PIPE_BUF bytes arrives whole: a longer
// one may be split by another writer's, such as a line of the report. Held
// lines go out in writes of that size, cut at line ends.
bool write_held(std::string_view bytes) {
    if (!g_stdout_is_pipe) {
        return write_fd(1, bytes);
    }
    std::lock_guard lock(console_mutex());
    while (!bytes.empty()) {
        std::size_t end = bytes.size();
        if (end > PIPE_BUF) {
            const void* last = ::memrchr(bytes.data(), '\n', PIPE_BUF);
            const void* next = last != nullptr ? last : std::memchr(bytes.data() + PIPE_BUF, '\n', end - PIPE_BUF);
            if (next != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(next) - bytes.data()) + 1;
        }
        if (!write_all_raw(1, bytes.substr(0, end))) return false;
        bytes.remove_prefix(end);
    }
    return true;
}

class HeldLines;
HeldLines& held_lines();

// A lock for a few instructions' worth of work, taken once per line: a
// plain exchange and a store, where a mutex costs a good part of what the
// printing itself does.
class SpinLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// Whole lines on their way to standard output while nothing captures them,
// when it is not a terminal. A write per line would cost more than the
// printing itself, so they are written together: when kHeldLimit bytes are
// held, kHoldFor after the first of them at the latest (a thread of our own
// sees to that, so a case that prints and then hangs is still seen), when
// the case that wrote them ends, before anything goes to standard error, at
// a fork, and when the process ends or crashes. Lines keep the order in
// which their threads finished them.
class HeldLines {
public:
    void add(std::string_view first, std::string_view second) {
        bool was_empty = false;
        bool kept = true;
        bool full = false;
        {
            std::lock_guard lock(lock_);
            was_empty = bytes_.empty();
            try {
                bytes_.reserve(bytes_.size() + first.size() + second.size());
                bytes_.append(first);
                bytes_.append(second);
            } catch (const std::bad_alloc&) {
                kept = false;  // no room to hold them: they go out at once, after the others
            }
            held_.store(bytes_.size(), std::memory_order_relaxed);
            full = !kept || bytes_.size() >= kHeldLimit;
        }
        if (full) {
            write_out();
            if (!kept) write_fd(1, first, second);
        } else if (was_empty) {
            wanted_.store(true, std::memory_order_release);
            wanted_.notify_one();
            if (!writer_started_.exchange(true)) start_writer();
        }
    }

    // Takes what is held and writes it; successive write-outs keep order. A
    // forked child's copy is the parent's to write.
    void write_out() {
        if (held_.load(std::memory_order_acquire) == 0 || in_forked_child()) return;
        std::lock_guard order(write_order_);
        writing_now_.store(true);
        if (crashing_.load()) {
            writing_now_.store(false);  // the crash report writes what is held
            return;
        }
        {
            std::lock_guard lock(lock_);
            bytes_.swap(writing_);
            held_.store(0, std::memory_order_relaxed);
        }
        write_held(writing_);
        writing_.clear();
        writing_now_.store(false);
    }

    // From the signal handler of a crashing thread, while the other threads
    // still run: a write-out under way ends first, no other one starts, and
    // the lines still held go out once. Every wait is bounded: the process
    // is ending.
    void write_out_for_crash() {
        crashing_.store(true);
        for (int round = 0; round < kCrashWaitRounds && writing_now_.load(); ++round) pause_for_crash();
        if (writing_now_.load()) return;  // stuck writing: what follows it is not written before it
        bool locked = lock_.try_lock();
        for (int round = 0; round < kCrashWaitRounds && !locked; ++round) {
            pause_for_crash();
            locked = lock_.try_lock();
        }
        if (!locked) return;
        write_all_raw(1, bytes_);
        bytes_.clear();
        lock_.unlock();
    }

private:
    void start_writer() {
        // The writer belongs to no case, though a case's thread starts it.
        const std::shared_ptr<CaseRecord> record = thread_case();
        set_thread_case(nullptr);
        try {
            std::thread([this] { write_behind(); }).detach();
        } catch (const std::system_error&) {
            // Without it, held lines still go out at the other occasions.
        }
        set_thread_case(record);
        // Registered after the case's own exit handlers may be: runs first.
        std::atexit([] { held_lines().write_out(); });
        std::at_quick_exit([] { held_lines().write_out(); });
    }

    [[noreturn]] void write_behind() {
        for (;;) {
            wanted_.wait(false, std::memory_order_acquire);
            std::this_thread::sleep_for(kHoldFor);
            wanted_.store(false, std::memory_order_relaxed);
            write_out();
        }
    }

    SpinLock lock_;                     // over bytes_
    std::string bytes_;                 // lines not yet taken
    std::atomic<std::size_t> held_{0};  // bytes_.size(), for a look without the lock
    std::mutex write_order_;            // over writing_, and the order of write-outs
    std::string writing_;
    std::atomic<bool> wanted_{false};       // lines arrived since the writer last wrote
    std::atomic<bool> writing_now_{false};  // a write-out is under way
    std::atomic<bool> crashing_{false};     // the crash report has taken over
    std::atomic<bool> writer_started_{false};
};

// For a signal handler, which must not make one.
std::atomic<HeldLines*> g_held_lines{nullptr};

// Never destroyed: the writer thread and the exit handlers use it to the end.
HeldLines& held_lines() {
    static HeldLines* const lines = [] {
        auto* made = new HeldLines;
        g_held_lines.store(made);
        return made;
    }();
    return *lines;
}

// Where finished lines of a thread without a capture buffer go.
bool write_console(int fd, std::string_view first, std::string_view second) {
    if (in_forked_child()) {
        return write_fd(fd, first, second);
    }
    if (fd == 1 && g_hold_stdout && first.size() + second.size() < kHeldLimit) {
        held_lines().add(first, second);
        return true;
    }
    // What was held comes first, also before anything on standard error.
    held_lines().write_out();
    return write_fd(fd, first, second);
}

struct ThreadRoute {
    std::shared_ptr<CaptureBuffer> buffer;
    // The unfinished line: one for both streams while captured (they share
    // the buffer), one per stream otherwise.
    std::string pending[2];

    ~ThreadRoute();

    std::string& pending_for(int fd) { return pending[buffer == nullptr && fd == 2 ? 1 : 0]; }

    // Passes finished bytes on: into the buffer, or to the console.
    bool emit(int fd, std::string_view first, std::string_view second) {
        if (in_forked_child()) {
            const int child_file = buffer ? buffer->child_fd() : -1;
            const int target = child_file >= 0 ? child_file : fd;
            return write_all_raw(target, first) && write_all_raw(target, second);
        }
        if (buffer) {
            buffer->append(first, second);
            return true;
        }
        return write_console(fd, first, second);
    }

    void commit() {
        for (int index = 0; index < 2; ++index) {
            if (!pending[index].empty()) {
                emit(index + 1, pending[index], {});
                pending[index].clear();
            }
        }
    }
};

// Plain pointers that a signal handler can read without running any
// thread-local initialisation.
thread_local ThreadRoute* t_route = nullptr;

ThreadRoute& route() {
    thread_local ThreadRoute thread_route;
    t_route = &thread_route;
    return thread_route;
}

ThreadRoute::~ThreadRoute() {
    commit();
    t_route = nullptr;
}

std::atomic<bool> g_terminate_hook_ran{false};

// Finished lines go on as they are completed; what follows the last line
// feed waits for the rest of its line.
bool route_line_pieces(ThreadRoute& current, int fd, std::string_view bytes) {
    std::string& pending = current.pending_for(fd);
    if (bytes.size() >= kPendingLimit) {
        const bool written = current.emit(fd, pending, bytes);
        pending.clear();
        return written;
    }
    const std::size_t held = pending.size();
    // The pending part never holds a line feed, so only the new bytes are
    // searched: a long line written in pieces is not scanned over and over.
    const void* found = ::memrchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
        pending.append(bytes);
        if (pending.size() >= kPendingLimit) {
            const bool written = current.emit(fd, pending, {});
            pending.clear();
            return written;
        }
        return true;
    }
    const auto line_end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
    bool written = true;
    if (held == 0) {
        written = current.emit(fd, bytes.substr(0, line_end), {});
    } else {
        pending.append(bytes.substr(0, line_end));
        written = current.emit(fd, pending, {});
        pending.clear();
    }
    pending.append(bytes.substr(line_end));
    return written;
}

// `from_case` is false for the runner's own writes, which a case's reopened
// stream does not take.
bool route_bytes(int fd, std::string_view bytes, bool from_case) noexcept {
    if (from_case) {
        if (const int reopened = reopened_fd(fd); reopened >= 0) {
            return write_all_raw(reopened, bytes);
        }
    }
    ThreadRoute& current = route();
    if (in_forked_child()) {
        return current.emit(fd, bytes, {});
    }
    if (current.buffer) current.buffer->keep_copy(bytes);
    try {
        return route_line_pieces(current, fd, bytes);
    } catch (const std::bad_alloc&) {
        // No room for the unfinished line: the piece goes on as it is.
        return current.emit(fd, bytes, {});
    }
}

// Unbuffered on purpose: a shared buffer would let one thread's bytes be
// flushed from another thread, into the wrong capture.
class RoutingStreambuf final : public std::streambuf {
public:
    explicit RoutingStreambuf(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        const char byte = traits_type::to_char_type(ch);
        return route_bytes(fd_, std::string_view(&byte, 1), true) ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return route_bytes(fd_, std::string_view(text, static_cast<std::size_t>(count)), true) ? count : 0;
    }

private:
    int fd_;
};

ssize_t cookie_write(void* cookie, const char* data, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    if (!route_bytes(fd, std::string_view(data, size), true)) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

std::FILE* routed_file(int fd) {
    cookie_io_functions_t functions{};
    functions.write = cookie_write;
    std::FILE* file = ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", functions);
    if (file != nullptr) {
        ::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

void write_output(int fd, const CapturedOutput& output) {
    output.for_each_piece([fd](std::string_view piece) { write_fd(fd, piece); });
}

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<int> g_terminate_output{1};

[[noreturn]] void terminate_hook() {
    // Whatever the dying thread captured would otherwise be lost with the
    // process: it goes to standard output first, then the standard report.
    held_lines().write_out();
    std::lock_guard lock(console_mutex());
    ::flockfile(stdout);
    ::flockfile(stderr);
    g_terminate_hook_ran.store(true);
    ThreadRoute& current = route();
    if (current.buffer) {
        current.commit();
        std::shared_ptr<CaptureBuffer> buffer = std::move(current.buffer);
        current.buffer = nullptr;
        write_output(g_terminate_output.load(), buffer->take());
    }
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

// A child made by fork() shares the parent's descriptors, not its memory:
// what the parent holds for the console is written out before the child
// can write after it, and a capturing thread's case gets a file that the
// child appends to, so that the child's output lands in the case's block.
void before_fork() {
    if (in_forked_child()) return;
    ThreadRoute* current = t_route;
    if (current != nullptr) {
        current->commit();  // else the child would hold a copy of the unfinished line
    }
    held_lines().write_out();
    if (current != nullptr && current->buffer) {
        current->buffer->prepare_for_child();
    }
}

void in_child_after_fork() { g_forked_child.store(true, std::memory_order_relaxed); }

}  // namespace

void CaptureBuffer::append(std::string_view first, std::string_view second) {
    std::lock_guard lock(mutex_);
    const std::size_t count = first.size() + second.size();
    if (!loss_reason_.empty()) {
        lost_ += count;
        return;
    }
    try {
        if (fits_in_memory(count)) {
            keep_in_memory(first, second);
            return;
        }
        if (file_ == nullptr && !move_to_file(true)) {
            lost_ += count;
            return;
        }
        if (memory_.size() + count <= kFileStep) {
            keep_in_memory(first, second);
            return;
        }
        write_to_file(memory_);
        memory_.clear();
        if (count <= kFileStep) {
            keep_in_memory(first, second);
        } else {
            write_to_file(first);
            write_to_file(second);
        }
    } catch (const std::bad_alloc&) {
        if (loss_reason_.empty()) loss_reason_ = "out of memory";
        lost_ += count;
    }
}

bool CaptureBuffer::fits_in_memory(std::size_t count) const {
    return file_ == nullptr && memory_.size() + count <= kMemoryLimit;
}

// Reserves first, so that running out of memory leaves the bytes as they were.
void CaptureBuffer::keep_in_memory(std::string_view first, std::string_view second) {
    memory_.reserve(memory_.size() + first.size() + second.size());
    memory_.append(first);
    memory_.append(second);
}

bool CaptureBuffer::move_to_file(bool failure_is_loss) {
    IoResult<std::shared_ptr<SpillFile>> created = SpillFile::create(spill_directory());
    if (!created) {
        if (failure_is_loss) {
            loss_reason_ = "no temporary file could be created for it in " + spill_directory() + ": " +
                           created.error().diagnostic();
        }
        return false;
    }
    file_ = std::move(created.value());
    write_to_file(memory_);
    memory_.clear();
    memory_.shrink_to_fit();
    return loss_reason_.empty();
}

void CaptureBuffer::write_to_file(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!loss_reason_.empty()) {
        lost_ += bytes.size();
        return;
    }
    const SpillFile::Appended appended = file_->append(bytes);
    written_ += appended.written;
    if (appended.error.has_value()) {
        loss_reason_ = "its temporary file could not be written: " + appended.error->diagnostic();
        lost_ += bytes.size() - appended.written;
    }
}

CaptureBuffer::~CaptureBuffer() {
    if (copy_ != nullptr) copy_->release();
}

void CaptureBuffer::keep_copy(std::string_view bytes) {
    if (!SharedCopies::active()) return;
    std::lock_guard lock(mutex_);
    if (!copy_sought_) {
        copy_sought_ = true;
        if (!owner_.empty()) copy_ = SharedCopies::take_slot(owner_);
    }
    if (copy_ != nullptr) copy_->append(bytes, {});
}

CapturedOutput CaptureBuffer::take() {
    std::lock_guard lock(mutex_);
    child_fd_.store(-1, std::memory_order_relaxed);
    if (copy_ != nullptr) copy_->release();
    copy_ = nullptr;
    copy_sought_ = false;
    if (file_ == nullptr) {
        CapturedOutput output(std::move(memory_));
        memory_.clear();
        return output;
    }
    write_to_file(memory_);
    memory_.clear();
    memory_.shrink_to_fit();
    // The file's own size counts what a forked child appended too.
    const std::uint64_t size = file_->size().value_or(written_);
    written_ = 0;
    return CapturedOutput(std::move(file_), size);
}

std::optional<std::string> CaptureBuffer::loss() const {
    std::lock_guard lock(mutex_);
    if (loss_reason_.empty()) return std::nullopt;
    return "captured output could not be kept: " + loss_reason_ + "; the last " + std::to_string(lost_) +
           " bytes of it are missing";
}

void CaptureBuffer::prepare_for_child() {
    std::lock_guard lock(mutex_);
    if (!loss_reason_.empty() || (file_ == nullptr && !move_to_file(false))) {
        return;  // the child writes to the console instead
    }
    write_to_file(memory_);
    memory_.clear();
    child_fd_.store(file_->fd(), std::memory_order_relaxed);
}

const std::string& spill_directory() {
    static const std::string directory = [] {
        // A test bridge (Bazel) gives each test a directory of its own.
        for (const Setting& setting : {setting::kTestTmpdir, setting::kTmpdir}) {
            const std::string name(setting.name);
            const char* value = std::getenv(name.c_str());
            if (value != nullptr && value[0] != '\0') return std::string(value);
        }
        return std::string("/tmp");
    }();
    return directory;
}

std::recursive_mutex& console_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void install_routing() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)spill_directory();
        // Made now, so that it outlives the exit handlers that write through it.
        (void)console_mutex();
        g_hold_stdout = ::isatty(1) != 1;
        struct stat status {};
        g_stdout_is_pipe = ::fstat(1, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
        // Never destroyed: the standard streams flush through them at exit.
        auto* out_buffer = new RoutingStreambuf(1);
        auto* err_buffer = new RoutingStreambuf(2);
        std::cout.flush();
        std::cerr.flush();
        std::clog.flush();
        std::cout.rdbuf(out_buffer);
        std::cerr.rdbuf(err_buffer);
        std::clog.rdbuf(err_buffer);
        std::fflush(stdout);
        std::fflush(stderr);
        if (std::FILE* routed = routed_file(1)) {
            stdout = routed;
            g_routed_stdout.store(routed);
        }
        if (std::FILE* routed = routed_file(2)) {
            stderr = routed;
            g_routed_stderr.store(routed);
        }
        ::pthread_atfork(before_fork, nullptr, in_child_after_fork);
        install_reopened_streams();
    });
}

void install_inheritance_and_terminate_hook() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous_terminate = std::set_terminate(terminate_hook); });
}

void set_thread_capture(std::shared_ptr<CaptureBuffer> buffer) {
    ThreadRoute& current = route();
    current.commit();
    current.buffer = std::move(buffer);
}

const std::shared_ptr<CaptureBuffer>& thread_capture() { return route().buffer; }

void commit_pending() {
    route().commit();
    held_lines().write_out();
}

void write_thread_capture_for_crash(int fd) {
    ThreadRoute* current = t_route;
    if (current == nullptr || !current->buffer) return;
    const CaptureBuffer& buffer = *current->buffer;
    if (const SpillFile* file = buffer.file_.get()) {
        char chunk[4096];
        std::uint64_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(file->fd(), chunk, sizeof chunk, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || !write_all_raw(fd, std::string_view(chunk, static_cast<std::size_t>(got)))) break;
            offset += static_cast<std::uint64_t>(got);
        }
    }
    write_all_raw(fd, buffer.memory_);
    write_all_raw(fd, current->pending[0]);
}

const char* thread_capture_owner_for_crash() {
    ThreadRoute* current = t_route;
    if (current == nullptr || !current->buffer) return "";
    return current->buffer->owner().c_str();
}

void write_held_lines_for_crash() {
    if (HeldLines* lines = g_held_lines.load()) lines->write_out_for_crash();
}

bool write_all_raw(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool terminate_hook_ran() { return g_terminate_hook_ran.load(); }

void set_terminate_output(int fd) { g_terminate_output.store(fd); }

void write_stdout(std::string_view bytes) { route_bytes(1, bytes, false); }
void write_stderr(std::string_view bytes) { route_bytes(2, bytes, false); }

int routed_stream(const std::FILE* stream) {
    if (stream == nullptr) return 0;
    if (stream == g_routed_stdout.load(std::memory_order_relaxed)) return 1;
    if (stream == g_routed_stderr.load(std::memory_order_relaxed)) return 2;
    return 0;
}

}  // namespace testrun::capture
