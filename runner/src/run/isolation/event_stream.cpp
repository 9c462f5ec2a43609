#include "run/isolation/event_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace testrun::supervision {
namespace {

// How long the supervisor lets a stream of events gather between reads, at
// most: far below what a reader of the report notices, and long enough that
// its wake-ups take next to nothing from cases that keep every core busy.
constexpr std::int64_t kLongestPauseNanos = 2'000'000;
// What the events gathered in one pause may cost to take in after the worker
// has ended: the busier the supervisor is taking them in, the shorter its
// pauses, so that it never falls far behind a fast stream.
constexpr std::int64_t kTailBudgetNanos = 250'000;
// How often the worker's output is read while it comes slowly, at least; a
// read of this much makes it come fast.
constexpr int kOutputLookMs = 20;
constexpr std::size_t kBusyOutput = 64 * 1024;

// The pause after taking in events for `busy` of the last `cycle`.
std::int64_t pause_nanos(EventStream::Clock::duration busy, EventStream::Clock::duration cycle) {
    const std::int64_t busy_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(busy).count();
    const std::int64_t idle_nanos =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(cycle - busy).count());
    if (busy_nanos <= 0 || idle_nanos >= kLongestPauseNanos * busy_nanos / kTailBudgetNanos) return kLongestPauseNanos;
    return kTailBudgetNanos * idle_nanos / busy_nanos;
}

}  // namespace

Result<EventStream::Round, std::string> EventStream::read_round(
    int timeout_ms, const std::function<void()>& on_wake, const std::function<bool(worker_link::Message)>& deliver) {
    Round round;
    const bool watch_output = tap_ != nullptr && tap_->open() && output_busy_;
    pollfd watched[4] = {{worker_.events, POLLIN, 0},
                         {wake_, POLLIN, 0},
                         {watch_output ? worker_.output : -1, POLLIN, 0},
                         {worker_.pidfd, POLLIN, 0}};
    const int count = worker_.pidfd >= 0 ? 4 : 3;
    if (tap_ != nullptr && tap_->open() && !output_busy_) {
        timeout_ms = timeout_ms < 0 ? kOutputLookMs : std::min(timeout_ms, kOutputLookMs);
    }
    const int ready = ::poll(watched, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0 && errno != EINTR) {
        round.gone = true;
        return round;
    }
    if ((watched[1].revents & POLLIN) != 0) {
        char taken[64];
        while (::read(wake_, taken, sizeof taken) > 0) {}
    }
    if (tap_ != nullptr) output_busy_ = tap_->read_available() >= kBusyOutput;
    woke_ = Clock::now();
    on_wake();
    const bool exited = count == 4 && (watched[3].revents & POLLIN) != 0;
    // Everything the worker wrote before it died is in the pipe by now.
    bool go_on = true;
    const auto take = [&](worker_link::Message message) {
        if (go_on) go_on = deliver(std::move(message));
    };
    char buffer[64 * 1024];
    while (go_on) {
        const ssize_t got = ::read(worker_.events, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) round.gone = true;
        if (got <= 0) break;
        round.got_any = true;
        if (auto status = decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)), take); !status) {
            return Unexpected(status.error());
        }
    }
    if (exited) round.gone = true;
    return round;
}

void EventStream::add_waits(std::vector<pollfd>& waits, int& timeout_ms) const {
    const bool watch_output = tap_ != nullptr && tap_->open() && output_busy_;
    waits.push_back({worker_.events, POLLIN, 0});
    if (watch_output) waits.push_back({worker_.output, POLLIN, 0});
    if (worker_.pidfd >= 0) waits.push_back({worker_.pidfd, POLLIN, 0});
    if (tap_ != nullptr && tap_->open() && !output_busy_) {
        timeout_ms = timeout_ms < 0 ? kOutputLookMs : std::min(timeout_ms, kOutputLookMs);
    }
}

std::int64_t EventStream::next_pause() {
    const Clock::time_point now = Clock::now();
    const std::int64_t pause = pause_nanos(now - woke_, now - taken_in_);
    taken_in_ = now;
    return pause;
}

void EventStream::add_ends(std::vector<pollfd>& ends) const {
    ends.push_back({worker_.orders, 0, 0});
    if (worker_.pidfd >= 0) ends.push_back({worker_.pidfd, POLLIN, 0});
}

void EventStream::pause(int limit_ms) {
    EventStream* self = this;
    pause_all(std::span<EventStream* const>(&self, 1), limit_ms);
}

void EventStream::pause_all(std::span<EventStream* const> streams, int limit_ms) {
    std::int64_t pause = kLongestPauseNanos;
    std::vector<pollfd> ends;
    for (EventStream* stream : streams) {
        pause = std::min(pause, stream->next_pause());
        stream->add_ends(ends);
    }
    if (limit_ms >= 0) pause = std::min<std::int64_t>(pause, std::int64_t{limit_ms} * 1'000'000);
    const timespec wait{0, static_cast<long>(pause)};
    (void)::ppoll(ends.data(), static_cast<nfds_t>(ends.size()), &wait, nullptr);
}
}  // namespace testrun::supervision
