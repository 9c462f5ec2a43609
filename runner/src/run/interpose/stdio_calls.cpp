// The C library's calls on the standard streams, as a case may make them.
//
// The runner replaces stdout and stderr with streams of its own
// (fopencookie) that route every thread's output into its case's capture,
// and the stream buffers of std::cout, std::cerr and std::clog with ones
// that do the same. Some calls would break those streams for the whole
// process: freopen and fclose tear down a stream that every other case
// still writes to; setvbuf gives it a buffer that all threads share (and
// that may live on the caller's stack), so one case's lines would be
// flushed into another's block or after the summary; and
// std::ios_base::sync_with_stdio(false) replaces the C++ streams' buffers
// with ones on a descriptor our streams do not have, losing every later
// line. The definitions below take those calls' place in the program, the
// way the runner's pthread_create does (thread_start.cpp): on the routed streams
// they do what the call does for the case that makes it, and on any other
// stream they hand the call to the C library.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <ios>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run/capture/capture.hpp"
#include "run/capture/reopened_streams.hpp"
#include "run/interpose/interpose.hpp"

namespace testrun::capture {
namespace {

// The open(2) flags of an fopen mode ("w", "a+", "wbx", "re", ...).
std::optional<int> open_flags(const char* mode) {
    if (mode == nullptr) return std::nullopt;
    int access = 0;
    int flags = 0;
    switch (mode[0]) {
        case 'r': access = O_RDONLY; break;
        case 'w':
            access = O_WRONLY;
            flags = O_CREAT | O_TRUNC;
            break;
        case 'a':
            access = O_WRONLY;
            flags = O_CREAT | O_APPEND;
            break;
        default: return std::nullopt;
    }
    for (const char* option = mode + 1; *option != '\0' && *option != ','; ++option) {
        if (*option == '+') access = O_RDWR;
        if (*option == 'x') flags |= O_EXCL;
    }
    return access | flags;
}

// freopen on a routed stream: from now on the case's writes to it go to the
// file, as in a plain program; the runner's report and every other case go
// on as before. Without a path the stream keeps its destination. When the
// file cannot be opened the call fails and the stream stays as it was.
std::FILE* reopen(int stream_number, std::FILE* stream, const char* path, const char* mode) {
    commit_pending();  // the unfinished line still goes where the stream went so far
    if (path == nullptr) {
        return stream;
    }
    const std::optional<int> flags = open_flags(mode);
    if (!flags.has_value()) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = ::open(path, *flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    set_reopened(stream_number, fd);
    ::clearerr(stream);
    return stream;
}

// fclose on a routed stream: the runner's stream stays open for everyone,
// the case's own output included, so that no later write (the case's or
// another's) meets a freed stream. A file the case had reopened the stream
// to is closed, and the case's output goes where it went before.
int close_routed(int stream_number) {
    commit_pending();
    drop_reopened(stream_number);
    return 0;
}

template <class Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Freopen = std::FILE* (*)(const char*, const char*, std::FILE*);

std::FILE* reopen_or_hand_on(const char* path, const char* mode, std::FILE* stream, Freopen real) {
    if (const int which = routed_stream(stream)) {
        return reopen(which, stream, path, mode);
    }
    if (real == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return real(path, mode, stream);
}

std::atomic<bool> g_synced_with_stdio{true};

}  // namespace
}  // namespace testrun::capture

namespace testrun::interpose {

void resolve_stdio_calls() { (void)capture::next_definition<capture::Freopen>("freopen"); }

}  // namespace testrun::interpose

using testrun::capture::routed_stream;

extern "C" std::FILE* freopen(const char* path, const char* mode, std::FILE* stream) {
    using testrun::capture::Freopen;
    static const auto real = testrun::capture::next_definition<Freopen>("freopen");
    return testrun::capture::reopen_or_hand_on(path, mode, stream, real);
}

// The name the C library's header gives freopen in programs built with
// 64-bit file offsets.
extern "C" std::FILE* freopen64(const char* path, const char* mode, std::FILE* stream) {
    using testrun::capture::Freopen;
    static const auto real = testrun::capture::next_definition<Freopen>("freopen64");
    return testrun::capture::reopen_or_hand_on(path, mode, stream, real);
}

extern "C" int fclose(std::FILE* stream) {
    if (const int which = routed_stream(stream)) {
        return testrun::capture::close_routed(which);
    }
    using Fclose = int (*)(std::FILE*);
    static const auto real = testrun::capture::next_definition<Fclose>("fclose");
    if (real == nullptr) {
        errno = ENOSYS;
        return EOF;
    }
    return real(stream);
}

// The routed streams stay unbuffered: the routing keeps lines whole per
// thread and buffers per case itself, and a buffer in the stream would be
// shared by every thread of every case. A request to buffer them succeeds
// and changes nothing; what is printed reads the same either way.
extern "C" int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size) noexcept {
    if (routed_stream(stream) != 0) {
        return mode == _IOFBF || mode == _IOLBF || mode == _IONBF ? 0 : EOF;
    }
    using Setvbuf = int (*)(std::FILE*, char*, int, std::size_t);
    static const auto real = testrun::capture::next_definition<Setvbuf>("setvbuf");
    return real != nullptr ? real(stream, buffer, mode, size) : EOF;
}

extern "C" void setbuf(std::FILE* stream, char* buffer) noexcept {
    if (routed_stream(stream) != 0) return;
    using Setbuf = void (*)(std::FILE*, char*);
    static const auto real = testrun::capture::next_definition<Setbuf>("setbuf");
    if (real != nullptr) real(stream, buffer);
}

extern "C" void setbuffer(std::FILE* stream, char* buffer, std::size_t size) noexcept {
    if (routed_stream(stream) != 0) return;
    using Setbuffer = void (*)(std::FILE*, char*, std::size_t);
    static const auto real = testrun::capture::next_definition<Setbuffer>("setbuffer");
    if (real != nullptr) real(stream, buffer, size);
}

extern "C" void setlinebuf(std::FILE* stream) noexcept {
    if (routed_stream(stream) != 0) return;
    using Setlinebuf = void (*)(std::FILE*);
    static const auto real = testrun::capture::next_definition<Setlinebuf>("setlinebuf");
    if (real != nullptr) real(stream);
}

// Once the runner routes the C++ standard streams, they write in step with C
// stdio whatever is asked, so unsyncing them changes nothing but the answer
// to the next call. Before that the call is the standard library's own.
// Weak, so that a program linking the C++ library statically keeps the
// library's definition (and a link without clashes).
[[gnu::weak]] bool std::ios_base::sync_with_stdio(bool sync) {
    if (routed_stream(stdout) == 0) {
        using Sync = bool (*)(bool);
        static const auto real = testrun::capture::next_definition<Sync>("_ZNSt8ios_base15sync_with_stdioEb");
        if (real != nullptr) {
            testrun::capture::g_synced_with_stdio.store(sync);
            return real(sync);
        }
    }
    return testrun::capture::g_synced_with_stdio.exchange(sync);
}
