#include "run/execution.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sched.h>
#include <span>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/capture.hpp"
#include "run/crash.hpp"
#include "run/panic.hpp"
#include "base/hex.hpp"
#include "base/numbers.hpp"
#include "base/siphash.hpp"
#include "testrun/bench.hpp"
#include "testrun/check.hpp"
#include "run/timing.hpp"

namespace testrun {
namespace {

using Clock = std::chrono::steady_clock;

// The one link from case threads back to the main thread.
class CompletionChannel {
public:
    void post(TestCompletion completion) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(completion));
        }
        ready_.notify_one();
    }

    // Blocks until a completion arrives, or until the deadline when one is given.
    std::optional<TestCompletion> receive(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        if (deadline.has_value()) {
            ready_.wait_until(lock, *deadline, [this] { return !queue_.empty(); });
        } else {
            ready_.wait(lock, [this] { return !queue_.empty(); });
        }
        if (queue_.empty()) {
            return std::nullopt;
        }
        TestCompletion completion = std::move(queue_.front());
        queue_.pop_front();
        return completion;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TestCompletion> queue_;
};

enum class CaseMode : std::uint8_t { Test, Benchmark };

// Everything a case thread needs, owned by the thread: a run stopped by
// fail-fast does not wait for it.
struct CaseJob {
    std::size_t sequence_number = 0;
    TestDescriptor descriptor;
    CaseMode mode = CaseMode::Test;
    bool run_entry = true;
    bool capture_output = true;
    std::optional<TimeOptions> time_options;
    std::shared_ptr<CompletionChannel> channel;
    std::span<char> alternate_stack;  // for crash reports; part of the runner's stack
};

// Returned by a case thread whose clean-up failed after it had posted its
// completion.
void* const kPanickedAfterPosting = reinterpret_cast<void*>(1);

std::string thrown_type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Runs the entry function and tells how it ended. A failed check has written
// its own report already; anything else thrown gets one here, at the case.
EntryEnd call_entry(const CaseJob& job, std::optional<BenchSamples>& measured) {
    const TestDescriptor& descriptor = job.descriptor;
    auto report = [&](const std::string& message) {
        write_failure_report(message, descriptor.source_path, descriptor.start_line, descriptor.start_col);
    };
    try {
        TestResult result = TestResult::success();
        if (const auto* test = std::get_if<TestFn>(&descriptor.entry_fn)) {
            result = (*test)();
        } else {
            Bencher bencher(job.mode == CaseMode::Benchmark ? Bencher::Mode::Measure : Bencher::Mode::Single);
            result = std::get<BenchFn>(descriptor.entry_fn)(bencher);
            if (job.mode == CaseMode::Benchmark) {
                measured = bencher.samples();
            }
        }
        if (result.is_success()) {
            return EntryEnd{};
        }
        report(*result.failure_text());
        return EntryEnd{true, *result.failure_text(), nullptr};
    } catch (const CheckFailure& failure) {
        return EntryEnd{true, failure.message(), nullptr};
    } catch (const std::exception& error) {
        report("threw " + thrown_type_name(typeid(error)) + ": " + error.what());
        return EntryEnd{true, std::string(error.what()), nullptr};
    } catch (const std::string& text) {
        report(text);
        return EntryEnd{true, text, nullptr};
    } catch (const char* text) {
        report(text != nullptr ? text : "");
        return EntryEnd{true, std::string(text != nullptr ? text : ""), nullptr};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) {
            // Not a C++ exception: the unwinding of pthread_exit or of a
            // cancellation, which must go on; case_thread reports the case.
            throw;
        }
        report("threw an exception of type " + thrown_type_name(*type));
        return EntryEnd{true, std::nullopt, type};
    }
}

TestCompletion run_case(const CaseJob& job) {
    TestCompletion completion;
    completion.sequence_number = job.sequence_number;
    completion.descriptor = job.descriptor;
    if (!job.run_entry) {
        completion.outcome = TestOutcome::ignored();
        return completion;
    }
    std::shared_ptr<capture::CaptureBuffer> buffer;
    if (job.capture_output) {
        buffer = std::make_shared<capture::CaptureBuffer>(std::string(job.descriptor.name));
        capture::set_thread_capture(buffer);
    }
    crash::enter_case(job.descriptor.name, job.alternate_stack);
    const std::optional<Clock::time_point> started =
        job.time_options.has_value() ? std::optional(Clock::now()) : std::nullopt;
    std::optional<BenchSamples> measured;
    const EntryEnd end = call_entry(job, measured);
    if (started.has_value()) {
        completion.run_time = Duration::from_chrono(Clock::now() - *started);
    }
    crash::leave_case();
    if (buffer) {
        capture::commit_pending();
        capture::set_thread_capture(nullptr);
    }
    completion.outcome =
        overrun_outcome(outcome_for(job.descriptor, end), job.descriptor, completion.run_time, job.time_options);
    if (buffer) {
        completion.captured_output = buffer->take();
    }
    if (!end.panicked) {
        completion.bench = measured;
    }
    return completion;
}

void name_own_thread(std::string_view name) {
    // The system keeps 15 bytes of a thread's name; the runner keeps all of it.
    char short_name[16] = {};
    std::memcpy(short_name, name.data(), std::min<std::size_t>(name.size(), 15));
    ::prctl(PR_SET_NAME, short_name, 0, 0, 0);
    set_thread_name(name);
}

// A case that ends its own thread (pthread_exit) never returns to run_case;
// its completion is posted on the way out, so the run does not wait forever.
struct PostIfThreadEnds {
    const CaseJob& job;
    bool posted = false;

    ~PostIfThreadEnds() {
        if (posted) return;
        TestCompletion completion;
        completion.sequence_number = job.sequence_number;
        completion.descriptor = job.descriptor;
        completion.outcome =
            TestOutcome::failed_with_message("the case ended its thread before it returned (pthread_exit or cancellation)");
        if (const auto& buffer = capture::thread_capture()) {
            capture::commit_pending();
            completion.captured_output = buffer->take();
        }
        crash::leave_case();
        job.channel->post(std::move(completion));
    }
};

void* case_thread(void* raw) {
    std::unique_ptr<CaseJob> job(static_cast<CaseJob*>(raw));
    name_own_thread(job->descriptor.name);
    std::shared_ptr<CompletionChannel> channel = job->channel;
    {
        PostIfThreadEnds guard{*job};
        TestCompletion completion = run_case(*job);
        guard.posted = true;
        channel->post(std::move(completion));
    }
    try {
        job.reset();
        channel.reset();
    } catch (...) {
        return kPanickedAfterPosting;
    }
    return nullptr;
}

// A case with its position in the selected list before any shuffling.
// The descriptor stays in the prepared run, which outlives the run loop.
using NumberedCase = std::pair<std::size_t, std::reference_wrapper<const TestDescriptor>>;

struct StartedCase {
    std::optional<pthread_t> thread;
    void* stack = nullptr;  // from the runner's pool, when it supplied one
};

// Stacks for case threads, supplied by the runner and reused once the thread
// that had one has been joined. A stack that the C library manages is given
// back to the system with madvise when its thread ends, which flushes the TLB
// on every CPU the process runs on and makes every page the next case touches
// fault in again; a reused stack keeps its pages. Below each stack, behind a
// guard page, lies the thread's alternate signal stack, which is only touched
// when a crash is reported; a guard page below that ends the mapping.
class StackPool {
public:
    explicit StackPool(std::size_t size) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        guard_ = page;
        size_ = (size + page - 1) / page * page;
        below_ = guard_ + crash::kAlternateStackSize + guard_;
    }
    // Stacks still in use belong to cases left running (fail-fast, a write
    // error); they stay mapped until the process ends.
    ~StackPool() {
        for (void* stack : free_) ::munmap(static_cast<char*>(stack) - below_, below_ + size_);
    }
    StackPool(const StackPool&) = delete;
    StackPool& operator=(const StackPool&) = delete;

    std::size_t size() const { return size_; }

    // The lowest address of a stack of size() bytes above a guard page, or
    // null when no memory can be had.
    void* acquire() {
        if (!free_.empty()) {
            void* stack = free_.back();
            free_.pop_back();
            return stack;
        }
        char* base = static_cast<char*>(::mmap(nullptr, below_ + size_, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
        if (base == MAP_FAILED) return nullptr;
        if (::mprotect(base, guard_, PROT_NONE) != 0 ||
            ::mprotect(base + guard_ + crash::kAlternateStackSize, guard_, PROT_NONE) != 0) {
            ::munmap(base, below_ + size_);
            return nullptr;
        }
        return base + below_;
    }

    // The alternate signal stack that belongs to a stack of this pool.
    static std::span<char> alternate_for(void* stack) {
        if (stack == nullptr) return {};
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return std::span<char>(static_cast<char*>(stack) - page - crash::kAlternateStackSize,
                               crash::kAlternateStackSize);
    }

    // Only for a stack whose thread has been joined or never started.
    void release(void* stack) {
        if (stack != nullptr) free_.push_back(stack);
    }

private:
    std::size_t size_ = 0;
    std::size_t guard_ = 0;
    std::size_t below_ = 0;  // guard, alternate signal stack, guard
    std::vector<void*> free_;
};

class Runner {
public:
    Runner(const RunConfig& config, RunEventSink& sink, const ExecutionSettings& settings)
        : config_(config),
          sink_(sink),
          settings_(settings),
          channel_(std::make_shared<CompletionChannel>()),
          stacks_(settings.stack_size) {}

    IoResult<> run_sequential(const std::vector<NumberedCase>& cases, CaseMode mode, bool fail_fast, bool& stopped) {
        for (const auto& [sequence_number, descriptor] : cases) {
            if (auto status = sink_.on_event(TestStarted{descriptor}); !status) return status;
            const StartedCase started = start(descriptor, sequence_number, mode);
            // A case posts its completion before its thread ends, so once the
            // thread has ended the completion is waiting: the main thread
            // sleeps once per case instead of twice (completion, then end).
            void* const returned = wait_for_end(started);
            std::optional<TestCompletion> completion = channel_->receive(std::nullopt);
            apply_join_rule(returned, *completion);
            const bool stop = fail_fast && completion->outcome.is_failure();
            if (auto status = sink_.on_event(TestFinished{std::move(*completion)}); !status) return status;
            if (stop) {
                stopped = true;
                return IoResult<>{};
            }
        }
        return IoResult<>{};
    }

    IoResult<> run_parallel(const std::vector<NumberedCase>& cases, bool& stopped, bool& left_running) {
        // One entry per started case, kept until its deadline: a reference
        // to the descriptor rather than a copy.
        struct Deadline {
            std::size_t sequence_number;
            std::reference_wrapper<const TestDescriptor> descriptor;
            Clock::time_point at;
        };
        std::deque<std::size_t> waiting;
        for (std::size_t index = 0; index < cases.size(); ++index) waiting.push_back(index);
        std::unordered_map<std::size_t, StartedCase> running;
        // However the loop ends, nobody waits for the cases still running
        // then: they release themselves when they end, and the process ends
        // without tearing anything down underneath them.
        struct LeaveRunning {
            std::unordered_map<std::size_t, StartedCase>& running;
            bool& left_running;
            ~LeaveRunning() {
                for (const auto& [sequence_number, other] : running) {
                    if (other.thread.has_value()) ::pthread_detach(*other.thread);
                }
                if (!running.empty()) {
                    left_running = true;
                    note_cases_left_running();
                }
            }
        } leave_running{running, left_running};
        std::deque<Deadline> deadlines;
        const std::size_t limit = settings_.thread_count;

        while (!waiting.empty() || !running.empty()) {
            while (running.size() < limit && !waiting.empty()) {
                const std::size_t index = waiting.front();
                waiting.pop_front();
                const auto& [sequence_number, descriptor] = cases[index];
                const Clock::time_point deadline =
                    Clock::now() + std::chrono::duration_cast<Clock::duration>(settings_.long_running_after);
                if (auto status = sink_.on_event(TestStarted{descriptor}); !status) return status;
                running.emplace(sequence_number, start(descriptor, sequence_number, CaseMode::Test));
                deadlines.push_back(Deadline{sequence_number, descriptor, deadline});
            }

            std::optional<TestCompletion> completion;
            while (!completion.has_value()) {
                if (deadlines.empty()) {
                    completion = channel_->receive(std::nullopt);
                    break;
                }
                completion = channel_->receive(deadlines.front().at);
                const Clock::time_point now = Clock::now();
                while (!deadlines.empty() && deadlines.front().at <= now) {
                    Deadline due = std::move(deadlines.front());
                    deadlines.pop_front();
                    if (running.contains(due.sequence_number)) {
                        if (auto status = sink_.on_event(TestTimeout{due.descriptor}); !status) {
                            return status;
                        }
                    }
                }
            }

            auto entry = running.find(completion->sequence_number);
            const StartedCase started = entry->second;
            running.erase(entry);
            finish_join(started, *completion);
            const bool stop = config_.fail_fast && completion->outcome.is_failure();
            if (auto status = sink_.on_event(TestFinished{std::move(*completion)}); !status) return status;
            if (stop) {
                stopped = true;
                return IoResult<>{};
            }
        }
        return IoResult<>{};
    }

private:
    StartedCase start(const TestDescriptor& descriptor, std::size_t sequence_number, CaseMode mode) {
        auto job = std::make_unique<CaseJob>();
        job->sequence_number = sequence_number;
        job->descriptor = descriptor;
        job->mode = mode;
        job->run_entry = !descriptor.ignore && (config_.run_tests || mode == CaseMode::Benchmark);
        job->capture_output = !config_.no_capture;
        job->time_options = config_.time_options;
        job->channel = channel_;
        if (!job->run_entry) {
            channel_->post(run_case(*job));
            return StartedCase{};
        }

        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        void* const stack = stacks_.acquire();
        if (stack != nullptr) {
            ::pthread_attr_setstack(&attributes, stack, stacks_.size());
        } else {
            ::pthread_attr_setstacksize(&attributes, settings_.stack_size);
        }
        job->alternate_stack = StackPool::alternate_for(stack);
        pthread_t thread;
        CaseJob* raw = job.release();
        const int result = settings_.spawn(&thread, &attributes, case_thread, raw);
        ::pthread_attr_destroy(&attributes);
        if (result == 0) {
            return StartedCase{thread, stack};
        }
        stacks_.release(stack);
        job.reset(raw);
        job->alternate_stack = {};  // the stack went back to the pool
        if (result == EAGAIN) {
            // A thread limit was reached: the case runs here, under its own name.
            const std::string previous(thread_name());
            set_thread_name(descriptor.name);
            channel_->post(run_case(*job));
            set_thread_name(previous);
            return StartedCase{};
        }
        fatal_stop(std::string("failed to spawn thread to run test: ") + std::strerror(result));
    }

    // What the case's thread returned, once it has ended; none without a thread.
    void* wait_for_end(const StartedCase& started) {
        void* returned = nullptr;
        if (started.thread.has_value()) {
            ::pthread_join(*started.thread, &returned);
            stacks_.release(started.stack);
        }
        return returned;
    }

    static void apply_join_rule(void* returned, TestCompletion& completion) {
        if (returned == kPanickedAfterPosting && completion.outcome.kind() == TestOutcome::Kind::Passed) {
            completion.outcome = TestOutcome::failed_with_message("panicked after reporting success");
        }
    }

    void finish_join(const StartedCase& started, TestCompletion& completion) {
        apply_join_rule(wait_for_end(started), completion);
    }

    const RunConfig& config_;
    RunEventSink& sink_;
    const ExecutionSettings& settings_;
    std::shared_ptr<CompletionChannel> channel_;
    StackPool stacks_;
};

}  // namespace

std::variant<std::size_t, std::string> resolve_thread_count(const RunConfig& config, const Environment& env) {
    if (config.test_threads.has_value()) {
        return *config.test_threads;
    }
    if (auto value = env.text("TESTRUN_THREADS")) {
        const auto parsed = parse_size(*value);
        if (!parsed || parsed.value() == 0) {
            return std::string("TESTRUN_THREADS is `") + std::string(*value) + "`, should be a positive integer.";
        }
        return parsed.value();
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        const int count = CPU_COUNT(&cpus);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : std::size_t{1};
}

std::size_t resolve_stack_size(const Environment& env) {
    constexpr std::size_t kDefault = 2 * 1024 * 1024;
    std::size_t size = kDefault;
    if (auto value = env.text("TESTRUN_MIN_STACK")) {
        if (const auto parsed = parse_size(*value)) {
            size = parsed.value();
        }
    }
    // A stack below the system's minimum cannot be created at all.
    const long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
    if (minimum > 0 && size < static_cast<std::size_t>(minimum)) {
        size = static_cast<std::size_t>(minimum);
    }
    return size;
}

std::variant<std::optional<std::uint64_t>, std::string> resolve_shuffle_seed(const RunConfig& config) {
    if (config.shuffle_seed.has_value()) {
        return std::optional<std::uint64_t>(config.shuffle_seed);
    }
    if (!config.shuffle) {
        return std::optional<std::uint64_t>();
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < 0) {
        return std::string("Failed to get system time: the clock is before 1970-01-01 00:00:00 UTC");
    }
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(nanos));
}

TestOutcome outcome_for(const TestDescriptor& descriptor, const EntryEnd& end) {
    const ShouldPanic& should_panic = descriptor.should_panic;
    if (!should_panic.is_expected()) {
        return end.panicked ? TestOutcome::failed() : TestOutcome::passed();
    }
    if (!end.panicked) {
        std::string message = "test did not panic as expected";
        if (!descriptor.source_path.empty()) {
            message += " at ";
            message += descriptor.source_path;
            message += ':' + std::to_string(descriptor.start_line) + ':' + std::to_string(descriptor.start_col);
        }
        return TestOutcome::failed_with_message(std::move(message));
    }
    const std::optional<std::string_view> expected = should_panic.expected_text();
    if (!expected.has_value()) {
        return TestOutcome::passed();
    }
    if (end.text.has_value()) {
        if (end.text->find(*expected) != std::string::npos) {
            return TestOutcome::passed();
        }
        return TestOutcome::failed_with_message("panic did not contain expected string\n      panic message: " +
                                                quoted(*end.text) + "\n expected substring: " + quoted(*expected));
    }
    return TestOutcome::failed_with_message("expected panic with string value,\n found non-string value: `" +
                                            type_identity(end.type != nullptr ? *end.type : typeid(void)) +
                                            "`\n     expected substring: " + quoted(*expected));
}

std::string bench_text(const BenchSamples& samples) {
    return "bench: " + std::to_string(samples.ns_per_iter) + " ns/iter (+/- " + std::to_string(samples.deviation) + ")";
}

std::string type_identity(const std::type_info& type) {
    // FNV-1a over the mangled name, 128 bits wide: stable across runs and builds.
    unsigned __int128 hash = (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
    const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13b;
    for (const char* c = type.name(); *c != '\0'; ++c) {
        hash ^= static_cast<unsigned char>(*c);
        hash *= prime;
    }
    std::string text = "TypeId(0x";
    append_hex_digits(text, hash, 32);
    text += ')';
    return text;
}

IoResult<RunSummary> execute_run(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
                               const ExecutionSettings& settings) {
    const std::size_t selected = prepared.tests.size() + prepared.benchmarks.size();
    if (auto status = sink.on_event(FilteredOut{prepared.filtered_out}); !status) return Unexpected(status.error());
    if (auto status = sink.on_event(RunStarted{selected, settings.shuffle_seed}); !status) return Unexpected(status.error());

    std::vector<NumberedCase> tests;
    tests.reserve(prepared.tests.size());
    if (settings.shuffle_seed.has_value()) {
        std::vector<std::string_view> names;
        names.reserve(prepared.tests.size());
        for (const auto& descriptor : prepared.tests) names.push_back(descriptor.name);
        for (std::size_t index : shuffle_order(names, *settings.shuffle_seed)) {
            tests.emplace_back(index, prepared.tests[index]);
        }
    } else {
        for (std::size_t index = 0; index < prepared.tests.size(); ++index) {
            tests.emplace_back(index, prepared.tests[index]);
        }
    }

    RunSummary summary;
    Runner runner(config, sink, settings);
    IoResult<> status = settings.thread_count == 1
                        ? runner.run_sequential(tests, CaseMode::Test, config.fail_fast, summary.stopped_early)
                        : runner.run_parallel(tests, summary.stopped_early, summary.cases_left_running);
    if (!status) return Unexpected(status.error());
    if (!summary.stopped_early && !prepared.benchmarks.empty()) {
        std::vector<NumberedCase> benchmarks;
        for (std::size_t index = 0; index < prepared.benchmarks.size(); ++index) {
            benchmarks.emplace_back(tests.size() + index, prepared.benchmarks[index]);
        }
        bool unused = false;
        status = runner.run_sequential(benchmarks, CaseMode::Benchmark, false, unused);
        if (!status) return Unexpected(status.error());
    }
    return summary;
}

}  // namespace testrun
