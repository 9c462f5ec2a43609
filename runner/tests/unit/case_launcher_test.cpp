#include "run/threads/case_launcher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/settings.hpp"
#include "run/context/thread_name.hpp"

namespace testrun {
namespace {

using namespace std::chrono_literals;

// A case waits at most this long for the others, so that a fault fails the
// test instead of hanging it.
constexpr auto kWaitLimit = 20s;
constexpr std::size_t kCases = 6;

// Set by a case thread's thread-local destructor, which runs only as the
// thread ends.
std::array<std::atomic<bool>, kCases> g_thread_ended{};

std::size_t index_of_this_case() { return static_cast<std::size_t>(thread_name().back() - '0'); }

struct MarksThreadEnd {
    std::optional<std::size_t> index;
    ~MarksThreadEnd() {
        if (!index.has_value()) return;
        // Late enough that a completion passed on before the thread's end
        // would be seen first.
        std::this_thread::sleep_for(20ms);
        g_thread_ended[*index] = true;
    }
};
thread_local MarksThreadEnd t_marks_end;

TestResult marks_its_thread_end() {
    t_marks_end.index = index_of_this_case();
    return TestResult::success();
}

// Cases that pass only when all kCases of them run at once.
std::mutex g_mutex;
std::condition_variable g_arrived_changed;
std::size_t g_arrived = 0;

TestResult waits_for_all_others() {
    std::unique_lock lock(g_mutex);
    ++g_arrived;
    g_arrived_changed.notify_all();
    const bool all = g_arrived_changed.wait_for(lock, kWaitLimit, [] { return g_arrived >= kCases; });
    return all ? TestResult::success() : TestResult::failure("ran without the others");
}

TestResult passes() { return TestResult::success(); }

// Held closed until a test opens it; never destroyed, since a case left
// running may still wait at it while the program ends.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};
Gate& g_gate = *new Gate;

TestResult waits_at_the_gate() {
    std::unique_lock lock(g_gate.mutex);
    const bool opened = g_gate.opened.wait_for(lock, kWaitLimit, [] { return g_gate.open; });
    return opened ? TestResult::success() : TestResult::failure("the gate never opened");
}

const std::array<std::string, kCases> kNames = {"c0", "c1", "c2", "c3", "c4", "c5"};

std::unique_ptr<CaseJob> job_for(std::size_t index, TestFn fn) {
    auto job = std::make_unique<CaseJob>();
    job->sequence_number = index;
    job->descriptor.name = kNames[index];
    job->descriptor.entry_fn = fn;
    job->capture_output = false;
    return job;
}

CaseLaunchers::Settings settings_for(std::size_t launchers, SpawnThread spawn = &::pthread_create) {
    return CaseLaunchers::Settings{launchers, kDefaultStackSize, spawn, std::nullopt};
}

// Receives `count` completions the way the run loop does: the launchers are
// tended before each wait, and no wait is longer than they ask for. `check`
// sees each completion as it arrives.
std::map<std::size_t, TestCompletion> receive(CompletionChannel& channel, CaseLaunchers& launchers, std::size_t count,
                                              const std::function<void(const TestCompletion&)>& check = {}) {
    std::map<std::size_t, TestCompletion> received;
    const auto give_up = CompletionChannel::Clock::now() + 2 * kWaitLimit;
    while (received.size() < count && CompletionChannel::Clock::now() < give_up) {
        const auto look = launchers.tend();
        if (std::optional<TestCompletion> completion = channel.receive(look.value_or(give_up))) {
            EXPECT_EQ(received.count(completion->sequence_number), 0u) << "received twice";
            if (check) check(*completion);
            const std::size_t index = completion->sequence_number;
            received.emplace(index, std::move(*completion));
        }
    }
    return received;
}

std::size_t threads_alive() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(CaseLaunchers, EachCompletionComesOnceAndOnlyAfterItsThreadHasEnded) {
    for (auto& ended : g_thread_ended) ended = false;
    auto channel = std::make_shared<CompletionChannel>();
    CaseLaunchers launchers(channel, settings_for(3));
    for (std::size_t index = 0; index < kCases; ++index) {
        std::unique_ptr<CaseJob> job = job_for(index, marks_its_thread_end);
        ASSERT_EQ(launchers.launch(job), 0);
        EXPECT_EQ(job, nullptr) << "the launchers own a launched job";
    }
    const auto received = receive(*channel, launchers, kCases, [](const TestCompletion& completion) {
        EXPECT_TRUE(g_thread_ended[completion.sequence_number]) << completion.sequence_number;
    });
    EXPECT_EQ(received.size(), kCases);
    for (const auto& [index, completion] : received) EXPECT_EQ(completion.outcome, TestOutcome::passed()) << index;
    EXPECT_FALSE(launchers.failure().has_value());
}

TEST(CaseLaunchers, CasesHandedOverBeforeTheLastStillRunOnceNoMoreCome) {
    auto channel = std::make_shared<CompletionChannel>();
    CaseLaunchers launchers(channel, settings_for(2));
    for (std::size_t index = 0; index < kCases; ++index) {
        std::unique_ptr<CaseJob> job = job_for(index, passes);
        ASSERT_EQ(launchers.launch(job), 0);
    }
    launchers.finish();
    const auto received = receive(*channel, launchers, kCases);
    EXPECT_EQ(received.size(), kCases);
    EXPECT_FALSE(launchers.failure().has_value());
}

TEST(CaseLaunchers, AsManyCasesRunAtOnceAsThereAreLaunchers) {
    // Each case passes only once all have started: with one launcher for
    // each, none waits for another to end.
    {
        std::lock_guard lock(g_mutex);
        g_arrived = 0;
    }
    auto channel = std::make_shared<CompletionChannel>();
    CaseLaunchers launchers(channel, settings_for(kCases));
    for (std::size_t index = 0; index < kCases; ++index) {
        std::unique_ptr<CaseJob> job = job_for(index, waits_for_all_others);
        ASSERT_EQ(launchers.launch(job), 0);
    }
    const auto received = receive(*channel, launchers, kCases);
    EXPECT_EQ(launchers.failure(), std::nullopt);
    ASSERT_EQ(received.size(), kCases);
    for (const auto& [index, completion] : received) EXPECT_EQ(completion.outcome, TestOutcome::passed()) << index;
}

TEST(CaseLaunchers, CasesLeftRunningFinishAndTheLaunchersEndWhenTheyAreDropped) {
    {
        std::lock_guard lock(g_gate.mutex);
        g_gate.open = false;
    }
    // A sanitizer starts a thread of its own with the first thread made.
    std::thread([] {}).join();
    const std::size_t before = threads_alive();
    auto channel = std::make_shared<CompletionChannel>();
    {
        CaseLaunchers launchers(channel, settings_for(2));
        std::unique_ptr<CaseJob> gated = job_for(0, waits_at_the_gate);
        ASSERT_EQ(launchers.launch(gated), 0);
        std::unique_ptr<CaseJob> quick = job_for(1, passes);
        ASSERT_EQ(launchers.launch(quick), 0);
        const auto received = receive(*channel, launchers, 1);
        ASSERT_EQ(received.count(1), 1u);
    }
    {
        std::lock_guard lock(g_gate.mutex);
        g_gate.open = true;
    }
    g_gate.opened.notify_all();
    std::optional<TestCompletion> gated = channel->receive(CompletionChannel::Clock::now() + kWaitLimit);
    ASSERT_TRUE(gated.has_value());
    EXPECT_EQ(gated->sequence_number, 0u);
    EXPECT_EQ(gated->outcome, TestOutcome::passed());
    // Their threads end on their own; nobody joins them.
    const auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
    while (threads_alive() > before && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    EXPECT_LE(threads_alive(), before);
}

std::atomic<int> g_spawns{0};
int refuses_with(int error, pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    ++g_spawns;
    return error;
}
int refuse_eagain(pthread_t* t, const pthread_attr_t* a, void* (*s)(void*), void* p) {
    return refuses_with(EAGAIN, t, a, s, p);
}
int refuse_eperm(pthread_t* t, const pthread_attr_t* a, void* (*s)(void*), void* p) {
    return refuses_with(EPERM, t, a, s, p);
}
// Creates the first thread asked for (the launcher) and refuses the rest.
template <int Error>
int first_only(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    if (g_spawns++ == 0) return ::pthread_create(thread, attributes, start, argument);
    return Error;
}

TEST(CaseLaunchers, NoLauncherAtAllComesBackToTheCallerWithTheJob) {
    for (SpawnThread spawn : {refuse_eagain, refuse_eperm}) {
        g_spawns = 0;
        auto channel = std::make_shared<CompletionChannel>();
        CaseLaunchers launchers(channel, settings_for(2, spawn));
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::unique_ptr<CaseJob> job = job_for(0, passes);
            EXPECT_EQ(launchers.launch(job), spawn == refuse_eagain ? EAGAIN : EPERM);
            EXPECT_NE(job, nullptr) << "the caller keeps the job";
        }
        EXPECT_EQ(g_spawns.load(), 2) << "tried again for the second case";
    }
}

TEST(CaseLaunchers, AThreadLimitRunsTheCaseOnItsLauncherAndAnyOtherFailureIsReported) {
    g_spawns = 0;
    auto channel = std::make_shared<CompletionChannel>();
    CaseLaunchers limited(channel, settings_for(1, first_only<EAGAIN>));
    std::unique_ptr<CaseJob> job = job_for(2, passes);
    ASSERT_EQ(limited.launch(job), 0);
    std::optional<TestCompletion> completion = channel->receive(CompletionChannel::Clock::now() + kWaitLimit);
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->outcome, TestOutcome::passed());
    EXPECT_FALSE(limited.failure().has_value());

    g_spawns = 0;
    CaseLaunchers failing(channel, settings_for(1, first_only<EPERM>));
    job = job_for(3, passes);
    ASSERT_EQ(failing.launch(job), 0);
    // The channel wakes its receiver without a completion; that case never ends.
    EXPECT_FALSE(channel->receive(CompletionChannel::Clock::now() + kWaitLimit).has_value());
    EXPECT_EQ(failing.failure(), std::optional<int>(EPERM));
}

}  // namespace
}  // namespace testrun
