/*
 * Decides, for each thread, whether output goes into a capture buffer or straight to a file
 * descriptor. The C++ streams and C's stdout and stderr are replaced by unbuffered fronts that all
 * end in route_bytes(). It looks up the calling thread's ThreadRoute, which holds the buffer and
 * the unfinished line. Whole lines go to the shared buffer under its lock, so threads of one case
 * do not cut into each other's lines. The terminate hook and the crash functions rescue what is
 * still captured when the process dies.
 */
#include "run/capture.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <pthread.h>
#include <streambuf>
#include <unistd.h>

namespace testrun::capture {
namespace {

// Above this size an unfinished line is committed anyway, so that output
// without line feeds does not pile up outside the buffer.
constexpr std::size_t kPendingLimit = 64 * 1024;

// One thread's target and its unfinished line. pending is filled only while a buffer is set;
// without one, bytes bypass it.
struct ThreadRoute {
    std::shared_ptr<CaptureBuffer> buffer;
    std::string pending;

    ~ThreadRoute();

    void commit() {
        if (buffer && !pending.empty()) {
            buffer->append(pending);
        }
        pending.clear();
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

// At thread exit the unfinished line is still committed, then the pointer is cleared so that a
// signal handler does not follow it to a destroyed object.
ThreadRoute::~ThreadRoute() {
    commit();
    t_route = nullptr;
}

std::atomic<bool> g_terminate_hook_ran{false};

bool write_fd(int fd, std::string_view bytes) {
    std::lock_guard lock(console_mutex());
    return write_all_raw(fd, bytes);
}

bool route_bytes(int fd, std::string_view bytes) {
    ThreadRoute& current = route();
    if (!current.buffer) {
        return write_fd(fd, bytes);
    }
    // Whole lines with nothing waiting before them skip the copy through pending.
    if (current.pending.empty() && !bytes.empty() && bytes.back() == '\n') {
        current.buffer->append(bytes);
        return true;
    }
    // With "ab" pending and "c\nde" arriving, held is 2 and the line feed is found at index 3:
    // "abc\n" goes to the buffer and "de" stays pending.
    const std::size_t held = current.pending.size();
    current.pending.append(bytes);
    // The pending part never holds a line feed, so only the new bytes are
    // searched: a long line written in pieces is not scanned over and over.
    const void* found = ::memrchr(current.pending.data() + held, '\n', bytes.size());
    if (found != nullptr) {
        const auto last_line_feed = static_cast<std::size_t>(static_cast<const char*>(found) - current.pending.data());
        current.buffer->append(std::string_view(current.pending).substr(0, last_line_feed + 1));
        current.pending.erase(0, last_line_feed + 1);
    } else if (current.pending.size() >= kPendingLimit) {
        current.commit();
    }
    return true;
}

// Unbuffered on purpose: a shared buffer would let one thread's bytes be
// flushed from another thread, into the wrong capture.
class RoutingStreambuf final : public std::streambuf {
public:
    explicit RoutingStreambuf(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            // Asked to write end-of-file, there is no byte to pass on; any value other than eof
            // reports success.
            return traits_type::not_eof(ch);
        }
        const char byte = traits_type::to_char_type(ch);
        return route_bytes(fd_, std::string_view(&byte, 1)) ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return route_bytes(fd_, std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
    }

private:
    int fd_;
};

ssize_t cookie_write(void* cookie, const char* data, size_t size) {
    // The cookie is the descriptor number itself, stored as a pointer value by routed_file(), so
    // nothing has to be allocated or freed.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    if (!route_bytes(fd, std::string_view(data, size))) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

FILE* routed_file(int fd) {
    cookie_io_functions_t functions{};
    functions.write = cookie_write;
    FILE* file = ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", functions);
    if (file != nullptr) {
        ::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void terminate_hook() {
    // Whatever the dying thread captured would otherwise be lost with the
    // process: it goes to standard output first, then the standard report.
    std::lock_guard lock(console_mutex());
    ::flockfile(stdout);
    ::flockfile(stderr);
    g_terminate_hook_ran.store(true);
    ThreadRoute& current = route();
    if (current.buffer) {
        current.commit();
        // Taking the buffer off the route makes anything the previous handler prints from this
        // thread go to the descriptor instead of back into the capture.
        std::shared_ptr<CaptureBuffer> buffer = std::move(current.buffer);
        current.buffer = nullptr;
        // write_fd locks the console mutex this thread already holds, which is why that mutex is
        // recursive.
        write_fd(1, buffer->take());
    }
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
}

std::string CaptureBuffer::take() {
    std::lock_guard lock(mutex_);
    return std::move(bytes_);
}

std::recursive_mutex& console_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void install_routing() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed: the standard streams flush through them at exit.
        auto* out_buffer = new RoutingStreambuf(1);
        auto* err_buffer = new RoutingStreambuf(2);
        // Flushed before the switch, so that text written earlier leaves through the old buffers
        // and comes out ahead of routed text.
        std::cout.flush();
        std::cerr.flush();
        std::clog.flush();
        std::cout.rdbuf(out_buffer);
        std::cerr.rdbuf(err_buffer);
        std::clog.rdbuf(err_buffer);
        std::fflush(stdout);
        std::fflush(stderr);
        // If no routed file can be made, the stream keeps its original target.
        if (FILE* routed = routed_file(1)) stdout = routed;
        if (FILE* routed = routed_file(2)) stderr = routed;
    });
}

void install_inheritance_and_terminate_hook() {
    static std::once_flag once;
    // Once only: a second call would get terminate_hook back as the previous handler, and the hook
    // would then call itself.
    std::call_once(once, [] { g_previous_terminate = std::set_terminate(terminate_hook); });
}

void set_thread_capture(std::shared_ptr<CaptureBuffer> buffer) {
    ThreadRoute& current = route();
    // Commits before the switch, so an unfinished line lands in the buffer of the case that wrote
    // it.
    current.commit();
    current.buffer = std::move(buffer);
}

const std::shared_ptr<CaptureBuffer>& thread_capture() { return route().buffer; }

void commit_pending() { route().commit(); }

void write_thread_capture_for_crash(int fd) {
    ThreadRoute* current = t_route;
    if (current == nullptr || !current->buffer) return;
    const std::string& bytes = current->buffer->bytes_;
    // The committed lines go first, then the unfinished line that follows them.
    write_all_raw(fd, bytes);
    write_all_raw(fd, current->pending);
}

const char* thread_capture_owner_for_crash() {
    ThreadRoute* current = t_route;
    if (current == nullptr || !current->buffer) return "";
    return current->buffer->owner().c_str();
}

bool write_all_raw(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool terminate_hook_ran() { return g_terminate_hook_ran.load(); }

void write_stdout(std::string_view bytes) { route_bytes(1, bytes); }
void write_stderr(std::string_view bytes) { route_bytes(2, bytes); }

}  // namespace testrun::capture
