#include "run/capture/reopened_streams.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "run/context/case_context.hpp"

namespace testrun::capture {
namespace {

// A stream that a case reopened to a file. The case is told by its record,
// which every thread of the case holds: once no thread holds it any more,
// the case has ended and its file is closed.
struct Reopened {
    std::weak_ptr<CaseRecord> owner;
    const CaseRecord* key = nullptr;  // null for threads outside any case
    int stream = 0;
    int fd = -1;

    bool ended() const { return key != nullptr && owner.expired(); }
};

std::mutex g_mutex;
std::vector<Reopened> g_reopened;
std::atomic<std::size_t> g_reopened_count{0};

// With g_mutex held.
void close_ended_cases() {
    std::erase_if(g_reopened, [](const Reopened& reopened) {
        if (!reopened.ended()) return false;
        ::close(reopened.fd);
        return true;
    });
    g_reopened_count.store(g_reopened.size(), std::memory_order_release);
}

// With g_mutex held.
Reopened* find(const CaseRecord* key, int stream) {
    for (Reopened& reopened : g_reopened) {
        if (reopened.key == key && reopened.stream == stream) return &reopened;
    }
    return nullptr;
}

}  // namespace

void set_reopened(int stream, int fd) {
    const std::shared_ptr<CaseRecord>& record = thread_case();
    std::lock_guard lock(g_mutex);
    close_ended_cases();
    if (Reopened* reopened = find(record.get(), stream)) {
        ::close(reopened->fd);
        reopened->fd = fd;
        return;
    }
    g_reopened.push_back(Reopened{record, record.get(), stream, fd});
    g_reopened_count.store(g_reopened.size(), std::memory_order_release);
}

void drop_reopened(int stream) {
    const CaseRecord* key = thread_case().get();
    std::lock_guard lock(g_mutex);
    std::erase_if(g_reopened, [&](const Reopened& reopened) {
        if (reopened.key != key || reopened.stream != stream) return false;
        ::close(reopened.fd);
        return true;
    });
    close_ended_cases();
}

int reopened_fd(int stream) {
    if (g_reopened_count.load(std::memory_order_acquire) == 0) {
        return -1;
    }
    const CaseRecord* key = thread_case().get();
    std::lock_guard lock(g_mutex);
    close_ended_cases();
    const Reopened* reopened = find(key, stream);
    return reopened != nullptr ? reopened->fd : -1;
}

void install_reopened_streams() {
    // A child of fork() may look its case's files up: the list must not be
    // caught halfway through a change in another thread.
    ::pthread_atfork([] { g_mutex.lock(); }, [] { g_mutex.unlock(); }, [] { g_mutex.unlock(); });
}

}  // namespace testrun::capture
