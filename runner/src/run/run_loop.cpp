#include "run/run_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/case_groups.hpp"
#include "run/case_thread.hpp"
#include "run/completion_channel.hpp"
#include "run/interruption.hpp"
#include "run/panic.hpp"
#include "run/stack_pool.hpp"
#include "select/shuffle.hpp"

namespace testrun {
namespace {

using Clock = CompletionChannel::Clock;

// A case with its position in the selected list before any shuffling.
// The descriptor stays in the prepared run, which outlives the run loop.
using NumberedCase = std::pair<std::size_t, std::reference_wrapper<const TestDescriptor>>;

struct StartedCase {
    std::optional<pthread_t> thread;
    void* stack = nullptr;  // from the runner's pool, when it supplied one
    // What a case cut short is reported with: its descriptor, what it had
    // written, and when it started among the others.
    const TestDescriptor* descriptor = nullptr;
    std::shared_ptr<capture::CaptureBuffer> output;
    std::size_t started_as = 0;
};

using RunningCases = std::unordered_map<std::size_t, StartedCase>;

// How one pass over a list of cases ended, when nothing broke it off.
enum class PassEnd : std::uint8_t { Completed, StoppedEarly, CutShort };
using PassResult = Result<PassEnd, RunError>;

class Runner {
public:
    Runner(const RunConfig& config, RunEventSink& sink, const RunLoopSettings& settings)
        : config_(config),
          sink_(sink),
          settings_(settings),
          channel_(std::make_shared<CompletionChannel>()),
          listener_(channel_),
          stacks_(settings.stack_size) {}

    // One case at a time, each joined before the next starts: none is left
    // running unless the run was cut short.
    Result<RunSummary, RunFailure> run_sequential(const std::vector<NumberedCase>& cases, CaseMode mode,
                                                  bool fail_fast) {
        RunningCases running;
        GroupSchedule groups = schedule_for(cases, mode);
        PassResult pass = sequential_pass(cases, mode, fail_fast, groups, running);
        return leave_running(std::move(pass), running);
    }

    Result<RunSummary, RunFailure> run_parallel(const std::vector<NumberedCase>& cases) {
        RunningCases running;
        GroupSchedule groups = schedule_for(cases, CaseMode::Test);
        PassResult pass = parallel_pass(cases, groups, running);
        return leave_running(std::move(pass), running);
    }

private:
    bool runs_entry(const TestDescriptor& descriptor, CaseMode mode) const {
        return !descriptor.ignore && (config_.run_tests || mode == CaseMode::Benchmark);
    }

    // The groups of the cases that will run their entries, in the pass's order.
    GroupSchedule schedule_for(const std::vector<NumberedCase>& cases, CaseMode mode) const {
        std::vector<const TestDescriptor*> running;
        for (const auto& [sequence_number, descriptor] : cases) {
            if (runs_entry(descriptor, mode)) running.push_back(&descriptor.get());
        }
        return GroupSchedule(running);
    }

    Result<RunSummary, RunFailure> leave_running(PassResult pass, const RunningCases& running) {
        // However the pass ended, nobody waits for the cases still running
        // then: they release themselves when they end, and the process ends
        // without tearing anything down underneath them.
        for (const auto& [sequence_number, other] : running) {
            if (other.thread.has_value()) ::pthread_detach(*other.thread);
        }
        const bool left_running = !running.empty();
        if (!pass) return Unexpected(RunFailure{std::move(pass).error(), left_running});
        const PassEnd end = pass.value();
        return RunSummary{end != PassEnd::Completed, left_running,
                          end == PassEnd::CutShort ? std::optional<CutShort>(cut_short_) : std::nullopt};
    }

    // `running` holds the case still running when a cut ended the pass.
    PassResult sequential_pass(const std::vector<NumberedCase>& cases, CaseMode mode, bool fail_fast,
                               GroupSchedule& groups, RunningCases& running) {
        for (const auto& [sequence_number, descriptor] : cases) {
            if (auto status = sink_.on_event(TestStarted{descriptor}); !status) return Unexpected(status.error());
            // One case at a time never holds a case back: only the set-ups
            // and tear-downs it runs are asked for.
            GroupParts parts;
            if (runs_entry(descriptor, mode)) parts = groups.start(descriptor, sequence_number);
            Result<StartedCase, SpawnFailure> started = start(descriptor, sequence_number, mode, std::move(parts));
            if (!started) return Unexpected(started.error());
            // The completion first, then the thread's end: a run cut short
            // wakes the loop through the channel, never through a join.
            std::optional<TestCompletion> completion = channel_->receive(std::nullopt);
            if (interruption::Listener::is_mark(*completion)) {
                running.emplace(sequence_number, started.value());
                return cut_short(running);
            }
            apply_join_rule(wait_for_end(started.value()), *completion);
            if (runs_entry(descriptor, mode)) groups.finish(descriptor, sequence_number);
            const bool stop = fail_fast && completion->outcome.is_failure();
            if (auto status = sink_.on_event(TestFinished{std::move(*completion)}); !status) {
                return Unexpected(status.error());
            }
            if (stop) return PassEnd::StoppedEarly;
        }
        return PassEnd::Completed;
    }

    // Keeps up to thread_count cases running; `running` holds those started
    // and not yet received when it returns.
    // A case its groups hold back waits, in its place, while the cases after
    // it go ahead (see GroupSchedule).
    PassResult parallel_pass(const std::vector<NumberedCase>& cases, GroupSchedule& groups, RunningCases& running) {
        // One entry per started case, kept until its deadline: a reference
        // to the descriptor rather than a copy.
        struct Deadline {
            std::size_t sequence_number;
            std::reference_wrapper<const TestDescriptor> descriptor;
            Clock::time_point at;
        };
        std::deque<std::size_t> waiting;
        for (std::size_t index = 0; index < cases.size(); ++index) waiting.push_back(index);
        std::deque<Deadline> deadlines;
        const std::size_t limit = settings_.thread_count;

        while (!waiting.empty() || !running.empty()) {
            while (running.size() < limit && !waiting.empty()) {
                auto next = waiting.begin();
                if (!groups.holds_nothing_back()) {
                    next = std::find_if(waiting.begin(), waiting.end(), [&](std::size_t index) {
                        const TestDescriptor& descriptor = cases[index].second;
                        return !runs_entry(descriptor, CaseMode::Test) || groups.may_start(descriptor);
                    });
                    if (next == waiting.end()) break;
                }
                const std::size_t index = *next;
                waiting.erase(next);
                const auto& [sequence_number, descriptor] = cases[index];
                GroupParts parts;
                if (runs_entry(descriptor, CaseMode::Test)) parts = groups.start(descriptor, sequence_number);
                const Clock::time_point deadline =
                    Clock::now() + std::chrono::duration_cast<Clock::duration>(settings_.long_running_after);
                if (auto status = sink_.on_event(TestStarted{descriptor}); !status) return Unexpected(status.error());
                Result<StartedCase, SpawnFailure> started =
                    start(descriptor, sequence_number, CaseMode::Test, std::move(parts));
                if (!started) return Unexpected(started.error());
                running.emplace(sequence_number, started.value());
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
                            return Unexpected(status.error());
                        }
                    }
                }
            }

            if (interruption::Listener::is_mark(*completion)) return cut_short(running);
            const std::size_t entry_number = completion->sequence_number;
            auto entry = running.find(entry_number);
            const StartedCase started = entry->second;
            running.erase(entry);
            apply_join_rule(wait_for_end(started), *completion);
            if (runs_entry(*started.descriptor, CaseMode::Test)) groups.finish(*started.descriptor, entry_number);
            const bool stop = config_.fail_fast && completion->outcome.is_failure();
            if (auto status = sink_.on_event(TestFinished{std::move(*completion)}); !status) {
                return Unexpected(status.error());
            }
            if (stop) return PassEnd::StoppedEarly;
        }
        return PassEnd::Completed;
    }

    // What has finished by now is reported as finished; then every case
    // still running, in the order they started, as failed with the cut's
    // message and what it had written. Those are left running.
    PassResult cut_short(RunningCases& running) {
        cut_short_ = listener_.request();
        while (std::optional<TestCompletion> done = channel_->receive(Clock::now())) {
            auto entry = running.find(done->sequence_number);
            if (entry == running.end()) continue;  // the mark
            const StartedCase started = entry->second;
            running.erase(entry);
            apply_join_rule(wait_for_end(started), *done);
            if (auto status = sink_.on_event(TestFinished{std::move(*done)}); !status) {
                return Unexpected(status.error());
            }
        }
        std::vector<std::pair<std::size_t, StartedCase>> left(running.begin(), running.end());
        std::sort(left.begin(), left.end(),
                  [](const auto& a, const auto& b) { return a.second.started_as < b.second.started_as; });
        for (const auto& [sequence_number, started] : left) {
            TestCompletion completion;
            completion.sequence_number = sequence_number;
            completion.descriptor = *started.descriptor;
            completion.outcome = TestOutcome::failed_with_message(cut_short_.message_for(sequence_number));
            if (started.output) completion.captured_output = started.output->take();
            if (auto status = sink_.on_event(TestFinished{std::move(completion)}); !status) {
                return Unexpected(status.error());
            }
        }
        return PassEnd::CutShort;
    }

    Result<StartedCase, SpawnFailure> start(const TestDescriptor& descriptor, std::size_t sequence_number,
                                            CaseMode mode, GroupParts groups) {
        auto job = std::make_unique<CaseJob>();
        job->sequence_number = sequence_number;
        job->descriptor = descriptor;
        job->mode = mode;
        job->run_entry = runs_entry(descriptor, mode);
        job->groups = std::move(groups);
        job->capture_output = !config_.no_capture;
        job->time_options = config_.time_options;
        job->channel = channel_;
        if (job->run_entry && job->capture_output) {
            job->output = std::make_shared<capture::CaptureBuffer>(std::string(descriptor.name));
        }
        if (!job->run_entry) {
            channel_->post(run_case(*job));
            return StartedCase{std::nullopt, nullptr, &descriptor, nullptr, started_count_++};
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
        std::shared_ptr<capture::CaptureBuffer> output = job->output;
        CaseJob* raw = job.release();
        const int result = settings_.spawn(&thread, &attributes, case_thread, raw);
        ::pthread_attr_destroy(&attributes);
        if (result == 0) {
            return StartedCase{thread, stack, &descriptor, std::move(output), started_count_++};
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
            return StartedCase{std::nullopt, nullptr, &descriptor, nullptr, started_count_++};
        }
        return Unexpected(SpawnFailure{result, SourcePosition::current()});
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

    const RunConfig& config_;
    RunEventSink& sink_;
    const RunLoopSettings& settings_;
    std::shared_ptr<CompletionChannel> channel_;
    interruption::Listener listener_;
    StackPool stacks_;
    std::size_t started_count_ = 0;
    CutShort cut_short_;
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
