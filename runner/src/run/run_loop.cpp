#include "run/run_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "run/case_launcher.hpp"
#include "run/case_thread.hpp"
#include "run/completion_channel.hpp"
#include "run/panic.hpp"
#include "run/stack_pool.hpp"
#include "select/shuffle.hpp"

namespace testrun {
namespace {

using Clock = CompletionChannel::Clock;

// A case with its position in the selected list before any shuffling.
// The descriptor stays in the prepared run, which outlives the run loop.
using NumberedCase = std::pair<std::size_t, std::reference_wrapper<const TestDescriptor>>;

// A started case: its thread, when it got one.
struct StartedCase {
    std::optional<CaseThreadHandle> thread;
};

// How one pass over a list of cases ended, when nothing broke it off.
enum class PassEnd : std::uint8_t { Completed, StoppedEarly };
using PassResult = Result<PassEnd, RunError>;

RunSummary summary_of(PassEnd end, bool cases_left_running) {
    return RunSummary{end == PassEnd::StoppedEarly, cases_left_running};
}

class Runner {
public:
    Runner(const RunConfig& config, RunEventSink& sink, const RunLoopSettings& settings)
        : config_(config),
          sink_(sink),
          settings_(settings),
          channel_(std::make_shared<CompletionChannel>()),
          stacks_(settings.stack_size) {}

    // One case at a time, each joined before the next starts: none is left
    // running however the pass ends.
    Result<RunSummary, RunFailure> run_sequential(const std::vector<NumberedCase>& cases, CaseMode mode,
                                                  bool fail_fast) {
        PassResult pass = sequential_pass(cases, mode, fail_fast);
        if (!pass) return Unexpected(RunFailure{std::move(pass).error(), false});
        return summary_of(pass.value(), false);
    }

    Result<RunSummary, RunFailure> run_parallel(const std::vector<NumberedCase>& cases) {
        // Cases left running when the pass ends are the launchers' to finish;
        // nobody waits for them, and the process ends without tearing
        // anything down underneath them.
        std::size_t running = 0;
        PassResult pass = parallel_pass(cases, running);
        const bool left_running = running != 0;
        if (!pass) return Unexpected(RunFailure{std::move(pass).error(), left_running});
        return summary_of(pass.value(), left_running);
    }

private:
    PassResult sequential_pass(const std::vector<NumberedCase>& cases, CaseMode mode, bool fail_fast) {
        // The main thread stays on one CPU and so starts every case thread
        // there: the thread's start and its end wake their waiter on the
        // same CPU instead of an idle one.
        PinToCurrentCpu pin;
        for (const auto& [sequence_number, descriptor] : cases) {
            if (auto status = sink_.on_event(TestStarted{descriptor}); !status) return Unexpected(status.error());
            Result<StartedCase, SpawnFailure> started = start_sequential(descriptor, sequence_number, mode, pin);
            if (!started) return Unexpected(started.error());
            // A case posts its completion before its thread ends, so once the
            // thread has ended the completion is waiting: the main thread
            // sleeps once per case instead of twice (completion, then end).
            void* const returned = wait_for_end(started.value());
            std::optional<TestCompletion> completion = channel_->receive(std::nullopt);
            apply_join_rule(returned, *completion);
            const bool stop = fail_fast && completion->outcome.is_failure();
            if (auto status = sink_.on_event(TestFinished{std::move(*completion)}); !status) {
                return Unexpected(status.error());
            }
            if (stop) return PassEnd::StoppedEarly;
        }
        return PassEnd::Completed;
    }

    // Keeps up to thread_count cases running; `running_count` is the number
    // started and not yet received when it returns.
    PassResult parallel_pass(const std::vector<NumberedCase>& cases, std::size_t& running_count) {
        // One entry per started case, kept until its deadline: a reference
        // to the descriptor rather than a copy.
        struct Deadline {
            std::size_t sequence_number;
            std::reference_wrapper<const TestDescriptor> descriptor;
            Clock::time_point at;
        };
        std::size_t end = 0;
        for (const auto& [sequence_number, descriptor] : cases) end = std::max(end, sequence_number + 1);
        std::vector<bool> running(end, false);  // by sequence number
        std::size_t next = 0;
        std::deque<Deadline> deadlines;
        // Completions taken from the channel, reported from `next_arrived` on.
        std::vector<TestCompletion> arrived;
        std::size_t next_arrived = 0;
        const std::size_t limit = settings_.thread_count;
        CaseLaunchers launchers(
            channel_, CaseLaunchers::Settings{std::min(limit, cases.size()), settings_.stack_size, settings_.spawn});

        while (next < cases.size() || running_count != 0) {
            while (running_count < limit && next < cases.size()) {
                const auto& [sequence_number, descriptor] = cases[next++];
                const Clock::time_point deadline =
                    Clock::now() + std::chrono::duration_cast<Clock::duration>(settings_.long_running_after);
                if (auto status = sink_.on_event(TestStarted{descriptor}); !status) return Unexpected(status.error());
                if (auto started = start_parallel(descriptor, sequence_number, launchers); !started) {
                    return Unexpected(started.error());
                }
                running[sequence_number] = true;
                ++running_count;
                deadlines.push_back(Deadline{sequence_number, descriptor, deadline});
            }

            std::optional<TestCompletion> completion;
            while (!completion.has_value()) {
                if (next_arrived == arrived.size()) {
                    arrived.clear();
                    next_arrived = 0;
                    // Nothing to report: look after the launchers, then wait
                    // for the next completions, no longer than the next
                    // deadline.
                    std::optional<Clock::time_point> until = launchers.tend();
                    if (!deadlines.empty()) {
                        until = std::min(until.value_or(deadlines.front().at), deadlines.front().at);
                    }
                    channel_->receive_all(arrived, until);
                    if (const std::optional<int> error = launchers.failure()) {
                        return Unexpected(SpawnFailure{*error, SourcePosition::current()});
                    }
                }
                if (next_arrived != arrived.size()) completion.emplace(std::move(arrived[next_arrived++]));
                if (deadlines.empty()) continue;
                const Clock::time_point now = Clock::now();
                while (!deadlines.empty() && deadlines.front().at <= now) {
                    Deadline due = std::move(deadlines.front());
                    deadlines.pop_front();
                    if (running[due.sequence_number]) {
                        if (auto status = sink_.on_event(TestTimeout{due.descriptor}); !status) {
                            return Unexpected(status.error());
                        }
                    }
                }
            }

            running[completion->sequence_number] = false;
            --running_count;
            const bool stop = config_.fail_fast && completion->outcome.is_failure();
            if (auto status = sink_.on_event(TestFinished{std::move(*completion)}); !status) {
                return Unexpected(status.error());
            }
            if (stop) return PassEnd::StoppedEarly;
        }
        return PassEnd::Completed;
    }

    std::unique_ptr<CaseJob> make_job(const TestDescriptor& descriptor, std::size_t sequence_number, CaseMode mode) {
        auto job = std::make_unique<CaseJob>();
        job->sequence_number = sequence_number;
        job->descriptor = descriptor;
        job->mode = mode;
        job->run_entry = !descriptor.ignore && (config_.run_tests || mode == CaseMode::Benchmark);
        job->capture_output = !config_.no_capture;
        job->time_options = config_.time_options;
        job->channel = channel_;
        return job;
    }

    // A thread limit was reached: the case runs here, under its own name and
    // on the usual CPUs.
    void run_here(const CaseJob& job, PinToCurrentCpu* pin) {
        const std::string previous(thread_name());
        set_thread_name(job.descriptor.name);
        if (pin != nullptr) pin->suspend();
        channel_->post(run_case(job));
        if (pin != nullptr) pin->resume();
        set_thread_name(previous);
    }

    Result<void, SpawnFailure> start_parallel(const TestDescriptor& descriptor, std::size_t sequence_number,
                                              CaseLaunchers& launchers) {
        std::unique_ptr<CaseJob> job = make_job(descriptor, sequence_number, CaseMode::Test);
        if (!job->run_entry) {
            channel_->post(run_case(*job));
            return {};
        }
        const int result = launchers.launch(job);
        if (result == EAGAIN) run_here(*job, nullptr);
        if (result == 0 || result == EAGAIN) return {};
        return Unexpected(SpawnFailure{result, SourcePosition::current()});
    }

    // One case started from the pinned main thread.
    Result<StartedCase, SpawnFailure> start_sequential(const TestDescriptor& descriptor, std::size_t sequence_number,
                                                       CaseMode mode, PinToCurrentCpu& pin) {
        std::unique_ptr<CaseJob> job = make_job(descriptor, sequence_number, mode);
        if (!job->run_entry) {
            channel_->post(run_case(*job));
            return StartedCase{};
        }
        CaseThreadHandle created;
        const int result = create_case_thread(job, pin.original(), thread_start_, stacks_, settings_.stack_size,
                                              settings_.spawn, created);
        if (result == 0) return StartedCase{created};
        if (result == EAGAIN) {
            run_here(*job, &pin);
            return StartedCase{};
        }
        return Unexpected(SpawnFailure{result, SourcePosition::current()});
    }

    // What the case's thread returned, once it has ended; none without a thread.
    void* wait_for_end(const StartedCase& started) {
        return started.thread.has_value() ? join_case_thread(*started.thread, stacks_) : nullptr;
    }

    const RunConfig& config_;
    RunEventSink& sink_;
    const RunLoopSettings& settings_;
    std::shared_ptr<CompletionChannel> channel_;
    StackPool stacks_;
    // Read by each case thread of a sequential pass as it starts; the thread
    // is joined before the next is created.
    CaseThreadStart thread_start_;
};

}  // namespace

std::string SpawnFailure::message() const {
    return std::string("failed to spawn thread to run test: ") + std::strerror(error_number);
}

Result<RunSummary, RunFailure> execute_run(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
                                           const RunLoopSettings& settings) {
    const std::size_t selected = prepared.tests.size() + prepared.benchmarks.size();
    if (auto status = sink.on_event(FilteredOut{prepared.filtered_out}); !status) {
        return Unexpected(RunFailure{status.error()});
    }
    if (auto status = sink.on_event(RunStarted{selected, settings.shuffle_seed}); !status) {
        return Unexpected(RunFailure{status.error()});
    }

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

    Runner runner(config, sink, settings);
    Result<RunSummary, RunFailure> summary = settings.thread_count == 1
                                                 ? runner.run_sequential(tests, CaseMode::Test, config.fail_fast)
                                                 : runner.run_parallel(tests);
    if (!summary || summary->stopped_early || prepared.benchmarks.empty()) {
        return summary;
    }
    // Every test has been received by now; benchmarks run one at a time.
    std::vector<NumberedCase> benchmarks;
    for (std::size_t index = 0; index < prepared.benchmarks.size(); ++index) {
        benchmarks.emplace_back(tests.size() + index, prepared.benchmarks[index]);
    }
    return runner.run_sequential(benchmarks, CaseMode::Benchmark, false);
}

}  // namespace testrun
