#include "run/threads/case_launcher.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <sys/prctl.h>
#include <utility>
#include <vector>

#include "run/context/thread_name.hpp"
#include "run/faults/failure_report.hpp"
#include "run/model/spinning_mutex.hpp"
#include "run/threads/cpu_affinity.hpp"
#include "run/threads/stack_pool.hpp"

namespace testrun {
namespace {

using Clock = CaseLaunchers::Clock;

// How long a launcher with nothing to do watches for its next case before it
// sleeps: longer than the main thread takes to hand over the next case after
// a completion woke it.
constexpr auto kWatchFor = std::chrono::microseconds(200);

// How long the main thread lets a case wait for a busy launcher before it
// wakes or creates another for it.
constexpr auto kWaitAtMost = std::chrono::microseconds(100);

// Launchers made as soon as cases wait for one. Creating and ending threads
// from more of them at once only makes them wait for each other's locks, so
// more are made only while none takes a case: while the cases are long.
constexpr std::size_t kQuickLaunchers = 4;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

struct CaseLaunchers::State {
    std::shared_ptr<CompletionChannel> channel;
    Settings settings;
    // The CPUs a case thread puts back, and those the launchers stay on, one
    // each in turn; none when the launchers are not pinned.
    std::optional<CpuMask> usual;
    std::vector<int> cpus;

    struct Queued {
        std::unique_ptr<CaseJob> job;
        Clock::time_point since;
    };

    SpinningMutex mutex;
    SpinningCondition ready;
    std::deque<Queued> jobs;
    std::size_t started = 0;   // launchers created or being created
    std::size_t starting = 0;  // of those, the ones not yet looking for a job
    std::size_t watching = 0;  // launchers watching for a job before they sleep
    std::size_t sleeping = 0;  // launchers asleep until woken for a job
    std::size_t woken = 0;     // of those, the ones woken and not yet awake
    bool grow = true;          // false once a launcher could not be created
    Clock::time_point last_take;
    // When the main thread looks at the queue next at the latest.
    Clock::time_point main_looks_by = Clock::time_point::max();
    bool closed = false;
    // For launchers that watch without the lock.
    std::atomic<std::size_t> queued{0};
    std::atomic<bool> closing{false};
    std::atomic<int> failure{0};

    // What the queue asks for, decided by the main thread under the lock:
    // nothing while a launcher looks at it, or while a busy one may soon come
    // back for the first case waiting, since waking a sleeping launcher costs
    // its waker about as much as a short case takes; else a sleeping launcher
    // woken, or failing that one more launcher.
    struct Attention {
        bool wake = false;
        std::size_t first_spawn = 0;  // the index of the first launcher to create
        std::size_t spawns = 0;
    };
    Attention tend(Clock::time_point now) {
        Attention attention;
        if (jobs.empty() || watching + starting + woken != 0) return attention;
        const bool busy = started != sleeping;
        if (busy && now < jobs.front().since + kWaitAtMost) return attention;
        if (sleeping != 0) {
            attention.wake = true;
            ++woken;
            return attention;
        }
        if (!grow) return attention;
        // A launcher for each case waiting, up to kQuickLaunchers while the
        // launchers take cases, up to the most allowed while they do not.
        const bool stalled = !busy || now >= last_take + kWaitAtMost;
        const std::size_t most = stalled ? settings.launchers : std::min(settings.launchers, kQuickLaunchers);
        if (started < most) {
            attention.first_spawn = started;
            attention.spawns = std::min(jobs.size(), most - started);
            started += attention.spawns;
            starting += attention.spawns;
        }
        return attention;
    }

    // When the main thread must look at the queue again: when the first
    // case waiting has waited long enough, unless a launcher is looking for
    // it or nothing could be done for it.
    std::optional<Clock::time_point> next_look() const {
        if (jobs.empty() || watching + starting + woken != 0) return std::nullopt;
        if (sleeping == woken && !(grow && started < settings.launchers)) return std::nullopt;
        return jobs.front().since + kWaitAtMost;
    }

    // A launcher that takes a case and leaves others with nobody looking for
    // them makes sure that the main thread looks in time: it wakes the main
    // thread unless that will look soon anyway.
    bool needs_main_thread(Clock::time_point now) {
        if (jobs.empty() || watching + starting + woken != 0) return false;
        if (sleeping == woken && !(grow && started < settings.launchers)) return false;
        if (main_looks_by <= now + kWaitAtMost) return false;
        main_looks_by = now;
        return true;
    }

    void push(std::unique_ptr<CaseJob> job, Clock::time_point now) {
        jobs.push_back(Queued{std::move(job), now});
        queued.store(jobs.size(), std::memory_order_release);
    }

    // Takes the next job, watching and then sleeping while there is none;
    // null once closed and empty. `wake_main` says whether the main thread
    // must be woken to look after the cases left waiting.
    std::unique_ptr<CaseJob> take(bool first, bool& wake_main) {
        std::unique_lock lock(mutex);
        if (first) --starting;
        if (jobs.empty() && !closed) {
            ++watching;
            lock.unlock();
            watch();
            lock.lock();
            --watching;
        }
        while (jobs.empty() && !closed) {
            ++sleeping;
            ready.wait(lock);
            --sleeping;
            if (woken != 0) --woken;
        }
        if (jobs.empty()) {
            lock.unlock();
            ready.notify_one();  // the next sleeper ends too
            return nullptr;
        }
        std::unique_ptr<CaseJob> job = std::move(jobs.front().job);
        jobs.pop_front();
        last_take = Clock::now();
        queued.store(jobs.size(), std::memory_order_release);
        wake_main = needs_main_thread(last_take);
        return job;
    }

    // Spins until a job is queued, the launchers close or kWatchFor has
    // passed, giving way to any other thread that wants this CPU.
    void watch() const {
        const Clock::time_point until = Clock::now() + kWatchFor;
        for (unsigned turn = 1; queued.load(std::memory_order_acquire) == 0 && !closing.load(std::memory_order_relaxed);
             ++turn) {
            relax();
            if (turn % 16 == 0) {
                if (Clock::now() >= until) return;
                ::sched_yield();
            }
        }
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
            closing.store(true, std::memory_order_relaxed);
        }
        ready.notify_one();
    }
};

namespace {

struct LauncherStart {
    std::shared_ptr<CaseLaunchers::State> state;
    std::size_t index = 0;
};

void* launcher_main(void* raw);

int spawn_launcher(const std::shared_ptr<CaseLaunchers::State>& state, std::size_t index) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A case whose own thread cannot be created runs on its launcher.
    ::pthread_attr_setstacksize(&attributes, state->settings.stack_size);
    auto start = std::make_unique<LauncherStart>(LauncherStart{state, index});
    pthread_t thread;
    const int result = state->settings.spawn(&thread, &attributes, launcher_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (result == 0) start.release();
    return result;
}

// Wakes the sleeper or creates the launchers that the queue asked for; once
// one cannot be created, the launchers that there are take every case.
void give_attention(const std::shared_ptr<CaseLaunchers::State>& state,
                    const CaseLaunchers::State::Attention& attention) {
    if (attention.wake) state->ready.notify_one();
    for (std::size_t spawn = 0; spawn < attention.spawns; ++spawn) {
        if (spawn_launcher(state, attention.first_spawn + spawn) != 0) {
            std::lock_guard lock(state->mutex);
            const std::size_t failed = attention.spawns - spawn;
            state->started -= failed;
            state->starting -= failed;
            state->grow = false;
            return;
        }
    }
}

// Runs a case whose thread could not be created for a thread limit on the
// launcher itself, under the case's name and on the usual CPUs.
TestCompletion run_here(const CaseJob& job, const CaseLaunchers::State& state, const CpuMask* own) {
    const std::string previous(thread_name());
    set_thread_name(job.descriptor.name);
    if (own != nullptr) state.usual->apply_to_calling_thread();
    TestCompletion completion = run_case(job);
    if (own != nullptr) own->apply_to_calling_thread();
    set_thread_name(previous);
    return completion;
}

void* launcher_main(void* raw) {
    std::unique_ptr<LauncherStart> start(static_cast<LauncherStart*>(raw));
    const std::shared_ptr<CaseLaunchers::State> state = std::move(start->state);
    ::prctl(PR_SET_NAME, "case launcher", 0, 0, 0);
    std::optional<CpuMask> own;
    if (!state->cpus.empty()) {
        // The first launcher stays where it started, beside the main thread,
        // unless its CPU is given.
        const int cpu = start->index == 0 && !state->settings.first_cpu ? ::sched_getcpu()
                                                                         : state->cpus[start->index % state->cpus.size()];
        own = CpuMask::only(cpu >= 0 ? cpu : state->cpus.front());
        if (!own->apply_to_calling_thread()) own.reset();
    }
    const CpuMask* const usual = own.has_value() ? &*state->usual : nullptr;
    StackPool stacks(state->settings.stack_size);
    // The case thread posts here; once it has been joined its completion is
    // waiting, and goes on to the run's channel.
    const auto joined = std::make_shared<CompletionChannel>();
    // Read by each case thread as it starts; it is joined before the next.
    CaseThreadStart thread_start;
    for (bool first = true;; first = false) {
        bool wake_main = false;
        std::unique_ptr<CaseJob> job = state->take(first, wake_main);
        if (!job) break;
        if (wake_main) state->channel->wake();
        job->channel = joined;
        CaseThreadHandle created;
        const int result = create_case_thread(job, usual, thread_start, stacks, state->settings.stack_size,
                                              state->settings.spawn, created);
        if (result == 0) {
            void* const returned = join_case_thread(created, stacks);
            std::optional<TestCompletion> completion = joined->receive(std::nullopt);
            apply_join_rule(returned, *completion);
            state->channel->post(std::move(*completion));
        } else if (result == EAGAIN) {
            state->channel->post(run_here(*job, *state, own.has_value() ? &*own : nullptr));
        } else {
            int none = 0;
            state->failure.compare_exchange_strong(none, result);
            state->channel->wake();
        }
    }
    return nullptr;
}

}  // namespace

CaseLaunchers::CaseLaunchers(std::shared_ptr<CompletionChannel> channel, const Settings& settings)
    : state_(std::make_shared<State>()) {
    state_->channel = std::move(channel);
    state_->settings = settings;
    state_->settings.launchers = std::max<std::size_t>(settings.launchers, 1);
    state_->usual = CpuMask::of_calling_thread();
    if (state_->usual.has_value() && state_->usual->count() > 1) {
        // The first launcher shares the main thread's CPU, so that a short
        // run wakes nothing on another CPU; the others take the CPUs after.
        std::vector<int> cpus = state_->usual->cpus();
        const auto here = settings.first_cpu ? cpus.begin() + static_cast<std::ptrdiff_t>(*settings.first_cpu % cpus.size())
                                             : std::find(cpus.begin(), cpus.end(), ::sched_getcpu());
        if (here != cpus.end()) std::rotate(cpus.begin(), here, cpus.end());
        state_->cpus = std::move(cpus);
    }
}

CaseLaunchers::~CaseLaunchers() { state_->close(); }

void CaseLaunchers::finish() { state_->close(); }

int CaseLaunchers::launch(std::unique_ptr<CaseJob>& job) {
    State& state = *state_;
    const Clock::time_point now = Clock::now();
    State::Attention attention;
    bool first = false;
    {
        std::lock_guard lock(state.mutex);
        // The first launcher is the main thread's to create, so that a
        // failure to create threads at all comes back here. Its case is
        // queued before it starts, so that it finds one whenever it looks.
        first = state.started == 0;
        state.push(std::move(job), now);
        if (first) {
            state.started = 1;
            state.starting = 1;
        } else {
            attention = state.tend(now);
        }
    }
    if (first) {
        // Created from the main thread pinned to its CPU, it starts there.
        std::optional<PinToCurrentCpu> pin(std::in_place);
        const int result = spawn_launcher(state_, 0);
        pin.reset();
        if (result != 0) {
            // No launcher took the case: it goes back to the caller.
            std::lock_guard lock(state.mutex);
            state.started = 0;
            state.starting = 0;
            job = std::move(state.jobs.back().job);
            state.jobs.pop_back();
            state.queued.store(state.jobs.size(), std::memory_order_release);
            return result;
        }
    }
    give_attention(state_, attention);
    return 0;
}

std::optional<CaseLaunchers::Clock::time_point> CaseLaunchers::tend() {
    State::Attention attention;
    {
        std::lock_guard lock(state_->mutex);
        attention = state_->tend(Clock::now());
    }
    give_attention(state_, attention);
    std::lock_guard lock(state_->mutex);
    const std::optional<Clock::time_point> next = state_->next_look();
    state_->main_looks_by = next.value_or(Clock::time_point::max());
    return next;
}

std::optional<int> CaseLaunchers::failure() const {
    const int error = state_->failure.load();
    if (error == 0) return std::nullopt;
    return error;
}

}  // namespace testrun
