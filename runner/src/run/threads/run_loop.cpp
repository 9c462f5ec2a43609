#include "run/threads/run_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "run/context/thread_name.hpp"
#include "run/faults/failure_report.hpp"
#include "run/faults/interruption.hpp"
#include "run/model/completion_channel.hpp"
#include "run/schedule/run_plan.hpp"
#include "run/threads/case_body.hpp"
#include "run/threads/case_groups.hpp"
#include "run/threads/case_launcher.hpp"
#include "run/threads/case_thread_maker.hpp"
#include "run/threads/stack_pool.hpp"

namespace testrun {
namespace {

using Clock = CompletionChannel::Clock;

// A case with its position in the selected list before any shuffling.
// The descriptor is the one the prepared run refers to, which outlives the
// run loop.
using NumberedCase = std::pair<std::size_t, std::reference_wrapper<const TestDescriptor>>;

// The cases of a pass in the order they run: the prepared ones as they are,
// numbered from `first_number`, or those of `order` (a shuffled order, or a
// case run again alone), which alone takes memory per case.
class CaseOrder {
public:
    CaseOrder(const std::vector<const TestDescriptor*>& cases, std::size_t first_number,
              std::vector<std::size_t> order = {})
        : cases_(cases), first_number_(first_number), order_(std::move(order)) {}

    std::size_t size() const { return order_.empty() ? cases_.size() : order_.size(); }
    NumberedCase operator[](std::size_t at) const {
        const std::size_t index = order_.empty() ? at : order_[at];
        return NumberedCase(first_number_ + index, *cases_[index]);
    }

private:
    const std::vector<const TestDescriptor*>& cases_;
    std::size_t first_number_;
    std::vector<std::size_t> order_;
};

// A started case, from its TestStarted until its TestFinished.
struct StartedCase {
    // Its thread, when the run loop itself created one (sequential passes)
    // and has not joined it yet; what it returned, once joined.
    std::optional<CaseThreadHandle> thread;
    void* returned = nullptr;
    // Its thread was made ahead, on a CPU other than the run loop's; and the
    // place of the maker's that its thread comes from.
    bool made_ahead = false;
    ReadyCaseThread* place = nullptr;
    // What a case cut short is reported with: its descriptor, what it had
    // written, and when it started among the others.
    const TestDescriptor* descriptor = nullptr;
    std::shared_ptr<capture::CaptureBuffer> output;
    std::size_t started_as = 0;
};

using RunningCases = std::unordered_map<std::size_t, StartedCase>;

// Where a case run again alone reports: its start went out with its first
// run, and its end is kept for the plan to weigh against that run's; a
// notice that it runs long goes on as it comes.
class AloneRunSink final : public RunEventSink {
public:
    explicit AloneRunSink(RunEventSink& report) : report_(report) {}

    IoResult<> on_event(RunEvent event) override {
        if (auto* finished = std::get_if<TestFinished>(&event)) {
            completion = std::move(finished->completion);
            return {};
        }
        if (std::holds_alternative<TestStarted>(event)) return {};
        return report_.on_event(std::move(event));
    }
    IoResult<> before_waiting() override { return report_.before_waiting(); }

    std::optional<TestCompletion> completion;

private:
    RunEventSink& report_;
};

// How long a sequential pass waits for a case's thread to end before it waits
// on the channel instead: a cut made meanwhile is seen this much later.
constexpr auto kEndsWithin = std::chrono::milliseconds(20);

// How long a sequential pass watches for the end of a case whose thread runs
// on another CPU before it sleeps: a short case ends within it, and its end
// then wakes nothing.
constexpr auto kEndWatch = std::chrono::microseconds(200);

// How many cases make their own threads after a case whose thread was made
// ahead did not end within the watch: at first, doubled after each such case
// (up to the most) and halved after each that did end within it. Such a case
// was long, so that making its successor ahead saved nothing worth having,
// or its thread had to wait for a CPU that others were using: on a busy
// machine, threads spread over several CPUs wait for each of them, and one
// CPU for every case thread, the main thread's, serves better.
constexpr std::size_t kOwnThreadsAfterAMiss = 64;
constexpr std::size_t kMostOwnThreads = 4096;

// How one pass over a list of cases ended, when nothing broke it off.
enum class PassEnd : std::uint8_t { Completed, StoppedEarly, CutShort };
using PassResult = Result<PassEnd, RunError>;

class Runner {
public:
    Runner(const RunConfig& config, const RunPlan& plan, RunEventSink& sink, const RunLoopSettings& settings)
        : config_(config),
          plan_(plan),
          report_(sink),
          sink_(&sink),
          settings_(settings),
          channel_(std::make_shared<CompletionChannel>()),
          listener_(channel_),
          stacks_(settings.stack_size) {}

    // One case at a time, each joined before the next starts: none is left
    // running unless the run was cut short. With `notices`, a case still
    // running at its deadline gets its long-running notice, as in a parallel
    // pass.
    Result<RunSummary, RunFailure> run_sequential(const CaseOrder& cases, CaseMode mode, bool notices = false) {
        RunningCases running;
        GroupSchedule groups = schedule_for(cases, mode);
        PassResult pass = sequential_pass(cases, mode, notices, groups, running);
        return leave_running(std::move(pass), running);
    }

    Result<RunSummary, RunFailure> run_parallel(const CaseOrder& cases) {
        // A single case has nothing to run beside it: started from the main
        // thread as one at a time is, it needs no launcher, so no thread to
        // create besides its own, no wake-up of the main thread from another
        // CPU and no thread still ending when the process exits.
        if (cases.size() == 1) return run_sequential(cases, CaseMode::Test, true);
        RunningCases running;
        GroupSchedule groups = schedule_for(cases, CaseMode::Test);
        PassResult pass = parallel_pass(cases, groups, running);
        return leave_running(std::move(pass), running);
    }

    // After the tests' pass, each failure it held back runs again alone and
    // is then reported, as the plan weighs the two runs.
    Result<RunSummary, RunFailure> run_held_alone() {
        std::vector<std::size_t> held;
        for (const TestCompletion& first : held_failures_) held.push_back(first.sequence_number);
        for (const RunPlan::Batch& batch : plan_.alone(held)) {
            const std::size_t id = batch.cases->front();
            AloneRunSink alone(report_);
            sink_ = &alone;
            Result<RunSummary, RunFailure> summary =
                run_sequential(CaseOrder(plan_.prepared().tests, 0, *batch.cases), CaseMode::Test, true);
            sink_ = &report_;
            // A cut reported every held failure as it was first seen.
            if (!summary || summary->stopped_early) return summary;
            const auto first = std::find_if(held_failures_.begin(), held_failures_.end(),
                                            [id](const TestCompletion& held) { return held.sequence_number == id; });
            TestCompletion reported = RunPlan::after_alone(std::move(*first), alone.completion->outcome);
            held_failures_.erase(first);
            if (auto status = report_.on_event(TestFinished{std::move(reported)}); !status) {
                return Unexpected(RunFailure{status.error()});
            }
        }
        return RunSummary{};
    }

private:
    bool runs_entry(const TestDescriptor& descriptor, CaseMode mode) const {
        return !descriptor.ignore && (config_.run_tests || mode == CaseMode::Benchmark);
    }

    // The groups of the cases that will run their entries, in the pass's
    // order; a case of no group changes nothing there.
    GroupSchedule schedule_for(const CaseOrder& cases, CaseMode mode) const {
        std::vector<const TestDescriptor*> grouped;
        for (std::size_t at = 0; at < cases.size(); ++at) {
            const TestDescriptor& descriptor = cases[at].second;
            if (descriptor.group != nullptr && runs_entry(descriptor, mode)) grouped.push_back(&descriptor);
        }
        return GroupSchedule(grouped);
    }

    Result<RunSummary, RunFailure> leave_running(PassResult pass, const RunningCases& running) {
        // However the pass ended, nobody waits for the cases still running
        // then: they release themselves when they end (the launchers' cases
        // are theirs to finish), and the process ends without tearing
        // anything down underneath them.
        for (const auto& [sequence_number, other] : running) {
            if (other.thread.has_value()) ::pthread_detach(other.thread->thread);
        }
        const bool left_running = !running.empty();
        if (!pass) return Unexpected(RunFailure{std::move(pass).error(), left_running});
        const PassEnd end = pass.value();
        return RunSummary{end != PassEnd::Completed, left_running,
                          end == PassEnd::CutShort ? std::optional<CutShort>(cut_short_) : std::nullopt};
    }

    // `running` holds the case still running when a cut ended the pass.
    PassResult sequential_pass(const CaseOrder& cases, CaseMode mode, bool notices, GroupSchedule& groups,
                               RunningCases& running) {
        // A thread made ahead and never handed a case ends with the pass,
        // however the pass ends.
        maker_.emplace(stacks_, settings_.stack_size, settings_.spawn, settings_.always_make_ahead);
        struct EndMaker {
            Runner& runner;
            ~EndMaker() { runner.maker_.reset(); }
        } const end_maker{*this};
        // The main thread stays on one CPU and so starts every case thread
        // it makes itself there: the thread's start and its end wake their
        // waiter on the same CPU instead of an idle one.
        PinToCurrentCpu pin;
        // A case its groups hold back (a shuffled order can put a case of one
        // suite between the cases of another that shares its state) waits in
        // its place while the cases after it go ahead, as in a parallel pass.
        std::vector<std::size_t> held;
        std::size_t next = 0;
        for (std::size_t started_count = 0; started_count < cases.size(); ++started_count) {
            std::optional<std::size_t> picked = next_to_start(cases, groups, held, next, mode);
            if (!picked.has_value()) {
                // Nothing runs beside it, so nothing could let it start later:
                // it starts now rather than never.
                picked = held.front();
                held.erase(held.begin());
            }
            const std::size_t at = *picked;
            const auto [sequence_number, descriptor] = cases[at];
            std::optional<Clock::time_point> notice_at;
            if (notices) {
                notice_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(settings_.long_running_after);
            }
            if (auto status = sink_->on_event(TestStarted{descriptor}); !status) return Unexpected(status.error());
            GroupParts parts;
            if (runs_entry(descriptor, mode)) parts = groups.start(descriptor, sequence_number);
            Result<StartedCase, SpawnFailure> started =
                start_sequential(descriptor, sequence_number, mode, pin, std::move(parts),
                                 started_count + 1 < cases.size());
            if (!started) return Unexpected(started.error());
            // A short case is waited for by its thread's end, after which its
            // completion is there: one sleep per case, on the one CPU, instead
            // of a wake-up at the completion and another at the end. A longer
            // one by the channel, since a run cut short wakes the loop there,
            // never through a join.
            StartedCase& current = started.value();
            if (current.thread.has_value()) {
                Clock::duration ends_within = kEndsWithin;
                if (notice_at.has_value()) {
                    ends_within = std::clamp(*notice_at - Clock::now(), Clock::duration::zero(), ends_within);
                }
                std::optional<void*> returned;
                if (current.made_ahead) {
                    returned = join_case_thread_watching(*current.thread, stacks_,
                                                         std::min<Clock::duration>(kEndWatch, ends_within));
                    if (returned.has_value() || settings_.always_make_ahead) {
                        own_threads_after_a_miss_ = std::max(own_threads_after_a_miss_ / 2, kOwnThreadsAfterAMiss);
                    } else {
                        own_threads_ = own_threads_after_a_miss_;
                        own_threads_after_a_miss_ = std::min(2 * own_threads_after_a_miss_, kMostOwnThreads);
                    }
                }
                if (!returned.has_value()) returned = join_case_thread_within(*current.thread, stacks_, ends_within);
                if (returned.has_value()) {
                    current.thread.reset();
                    current.returned = *returned;
                    maker_->release(current.place);
                }
            }
            std::optional<TestCompletion> completion;
            while (!completion.has_value()) {
                completion = channel_->receive(notice_at);
                // Given once, as soon as the deadline has passed, even with
                // the completion already in: the case ran past it.
                if (notice_at.has_value() && Clock::now() >= *notice_at) {
                    notice_at.reset();
                    if (auto status = sink_->on_event(TestTimeout{descriptor}); !status) {
                        running.emplace(sequence_number, std::move(current));
                        return Unexpected(status.error());
                    }
                }
            }
            if (interruption::Listener::is_mark(*completion)) {
                running.emplace(sequence_number, std::move(current));
                return cut_short(running, {});
            }
            apply_join_rule(wait_for_end(current), *completion);
            if (runs_entry(descriptor, mode)) groups.finish(descriptor, sequence_number);
            const bool stop = mode == CaseMode::Test && plan_.stops_after(completion->outcome);
            if (auto status = sink_->on_event(TestFinished{std::move(*completion)}); !status) {
                return Unexpected(status.error());
            }
            if (stop) return PassEnd::StoppedEarly;
        }
        return PassEnd::Completed;
    }

    // The position of the next case to start: the first, in the pass's order,
    // that its groups let start. Those held back wait in `held`, in order,
    // while the cases after them go ahead; every position before `next` has
    // started or is held.
    std::optional<std::size_t> next_to_start(const CaseOrder& cases, const GroupSchedule& groups,
                                             std::vector<std::size_t>& held, std::size_t& next,
                                             CaseMode mode = CaseMode::Test) const {
        if (groups.holds_nothing_back()) {
            if (next == cases.size()) return std::nullopt;
            return next++;
        }
        const auto may_start = [&](std::size_t at) {
            const TestDescriptor& descriptor = cases[at].second;
            return !runs_entry(descriptor, mode) || groups.may_start(descriptor);
        };
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (may_start(*it)) {
                const std::size_t at = *it;
                held.erase(it);
                return at;
            }
        }
        while (next < cases.size()) {
            const std::size_t at = next++;
            if (may_start(at)) return at;
            held.push_back(at);
        }
        return std::nullopt;
    }

    // Keeps up to thread_count cases running; `running` holds those started
    // and not yet received when it returns.
    // A case its groups hold back waits, in its place, while the cases after
    // it go ahead (see GroupSchedule).
    PassResult parallel_pass(const CaseOrder& cases, GroupSchedule& groups, RunningCases& running) {
        // One entry per started case, kept until its deadline: a reference
        // to the descriptor rather than a copy.
        struct Deadline {
            std::size_t sequence_number;
            std::reference_wrapper<const TestDescriptor> descriptor;
            Clock::time_point at;
        };
        std::size_t next = 0;
        std::vector<std::size_t> held;
        std::deque<Deadline> deadlines;
        // Completions taken from the channel, reported from `next_arrived` on.
        std::vector<TestCompletion> arrived;
        std::size_t next_arrived = 0;
        const std::size_t limit = settings_.thread_count;
        const std::size_t at_once = std::min(limit, cases.size());
        running.reserve(at_once);
        CaseLaunchers launchers(
            channel_, CaseLaunchers::Settings{std::min(limit, cases.size()), settings_.stack_size, settings_.spawn,
                                              settings_.first_launcher_cpu});

        while (next < cases.size() || !held.empty() || !running.empty()) {
            while (running.size() < limit) {
                const std::optional<std::size_t> at = next_to_start(cases, groups, held, next);
                if (!at.has_value()) break;
                const auto [sequence_number, descriptor] = cases[*at];
                GroupParts parts;
                if (runs_entry(descriptor, CaseMode::Test)) parts = groups.start(descriptor, sequence_number);
                const Clock::time_point deadline =
                    Clock::now() + std::chrono::duration_cast<Clock::duration>(settings_.long_running_after);
                if (auto status = sink_->on_event(TestStarted{descriptor}); !status) return Unexpected(status.error());
                Result<StartedCase, SpawnFailure> started =
                    start_parallel(descriptor, sequence_number, launchers, std::move(parts));
                if (!started) return Unexpected(started.error());
                running.emplace(sequence_number, std::move(started.value()));
                deadlines.push_back(Deadline{sequence_number, descriptor, deadline});
                if (next == cases.size() && held.empty()) launchers.finish();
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
                    if (auto status = sink_->before_waiting(); !status) return Unexpected(status.error());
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
                    if (running.contains(due.sequence_number)) {
                        if (auto status = sink_->on_event(TestTimeout{due.descriptor}); !status) {
                            return Unexpected(status.error());
                        }
                    }
                }
            }

            if (interruption::Listener::is_mark(*completion)) {
                // Completions taken with the mark have finished by now too.
                std::vector<TestCompletion> taken(std::make_move_iterator(arrived.begin() + next_arrived),
                                                  std::make_move_iterator(arrived.end()));
                return cut_short(running, std::move(taken));
            }
            const std::size_t entry_number = completion->sequence_number;
            auto entry = running.find(entry_number);
            const TestDescriptor& finished = *entry->second.descriptor;
            running.erase(entry);
            // The launcher joined the case's thread before passing its
            // completion on: the case has ended.
            if (runs_entry(finished, CaseMode::Test)) groups.finish(finished, entry_number);
            if (plan_.runs_again_alone(entry_number, completion->outcome, at_once)) {
                held_failures_.push_back(std::move(*completion));
                continue;
            }
            const bool stop = plan_.stops_after(completion->outcome);
            if (auto status = sink_->on_event(TestFinished{std::move(*completion)}); !status) {
                return Unexpected(status.error());
            }
            if (stop) return PassEnd::StoppedEarly;
        }
        return PassEnd::Completed;
    }

    // What has finished by now is reported as finished: `taken`, already
    // received, then what waits on the channel; then every case still
    // running, in the order they started, as failed with the cut's message
    // and what it had written. Those are left running.
    PassResult cut_short(RunningCases& running, std::vector<TestCompletion> taken) {
        cut_short_ = listener_.request();
        // The failures held back to run again alone finished first, and go
        // out as they were seen; what a run alone cut short now gets no
        // further than its own sink.
        for (TestCompletion& first : held_failures_) {
            if (auto status = report_.on_event(TestFinished{std::move(first)}); !status) {
                return Unexpected(status.error());
            }
        }
        held_failures_.clear();
        std::size_t next_taken = 0;
        for (;;) {
            std::optional<TestCompletion> done;
            if (next_taken != taken.size()) {
                done.emplace(std::move(taken[next_taken++]));
            } else {
                done = channel_->receive(Clock::now());
                if (!done.has_value()) break;
            }
            auto entry = running.find(done->sequence_number);
            if (entry == running.end()) continue;  // the mark
            const StartedCase started = std::move(entry->second);
            running.erase(entry);
            apply_join_rule(wait_for_end(started), *done);
            if (auto status = sink_->on_event(TestFinished{std::move(*done)}); !status) {
                return Unexpected(status.error());
            }
        }
        std::vector<std::pair<std::size_t, const StartedCase*>> left;
        left.reserve(running.size());
        for (const auto& [sequence_number, started] : running) left.emplace_back(sequence_number, &started);
        std::sort(left.begin(), left.end(),
                  [](const auto& a, const auto& b) { return a.second->started_as < b.second->started_as; });
        for (const auto& [sequence_number, started] : left) {
            TestCompletion completion;
            completion.sequence_number = sequence_number;
            completion.descriptor = *started->descriptor;
            completion.outcome = TestOutcome::failed_with_message(cut_short_.message_for(sequence_number));
            if (started->output) completion.captured_output = started->output->take();
            if (auto status = sink_->on_event(TestFinished{std::move(completion)}); !status) {
                return Unexpected(status.error());
            }
        }
        return PassEnd::CutShort;
    }

    std::unique_ptr<CaseJob> make_job(const TestDescriptor& descriptor, std::size_t sequence_number, CaseMode mode,
                                      GroupParts groups) {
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
        return job;
    }

    // What the run loop keeps of a case it hands over or starts.
    StartedCase started_case(const CaseJob& job, const TestDescriptor& descriptor) {
        return StartedCase{std::nullopt, nullptr, false, nullptr, &descriptor, job.output, started_count_++};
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

    Result<StartedCase, SpawnFailure> start_parallel(const TestDescriptor& descriptor, std::size_t sequence_number,
                                                     CaseLaunchers& launchers, GroupParts groups) {
        std::unique_ptr<CaseJob> job = make_job(descriptor, sequence_number, CaseMode::Test, std::move(groups));
        StartedCase started = started_case(*job, descriptor);
        if (!job->run_entry) {
            channel_->post(run_case(*job));
            return started;
        }
        const int result = launchers.launch(job);
        if (result == EAGAIN) run_here(*job, nullptr);
        if (result == 0 || result == EAGAIN) return started;
        return Unexpected(SpawnFailure{result, SourcePosition::current()});
    }

    // One case started from the pinned main thread: handed to the thread
    // made ahead for it, or to one made now. With `more` cases to come, the
    // next thread is then made ahead while this case runs.
    Result<StartedCase, SpawnFailure> start_sequential(const TestDescriptor& descriptor, std::size_t sequence_number,
                                                       CaseMode mode, PinToCurrentCpu& pin, GroupParts groups,
                                                       bool more) {
        std::unique_ptr<CaseJob> job = make_job(descriptor, sequence_number, mode, std::move(groups));
        StartedCase started = started_case(*job, descriptor);
        if (!job->run_entry) {
            channel_->post(run_case(*job));
            return started;
        }
        const CaseThreadMaker::Next next = maker_->next(pin.original());
        if (next.error == EAGAIN) {
            run_here(*job, &pin);
            return started;
        }
        if (next.error != 0) return Unexpected(SpawnFailure{next.error, SourcePosition::current()});
        started.thread = next.thread->hand_over(std::move(job));
        started.made_ahead = next.made_ahead;
        started.place = next.thread;
        if (own_threads_ > 0) {
            --own_threads_;
        } else if (more) {
            maker_->make_ahead(pin);
        }
        return started;
    }

    // What the case's thread returned, once it has ended; none without a
    // thread of the run loop's own.
    void* wait_for_end(const StartedCase& started) {
        if (!started.thread.has_value()) return started.returned;
        void* const returned = join_case_thread(*started.thread, stacks_);
        if (started.place != nullptr) maker_->release(started.place);
        return returned;
    }

    const RunConfig& config_;
    const RunPlan& plan_;
    // The run's report, and where the pass under way reports (the report,
    // or a case's run alone).
    RunEventSink& report_;
    RunEventSink* sink_;
    const RunLoopSettings& settings_;
    std::shared_ptr<CompletionChannel> channel_;
    interruption::Listener listener_;
    StackPool stacks_;
    // The threads of the sequential pass under way.
    std::optional<CaseThreadMaker> maker_;
    // Cases still to make their own threads, and how many the next miss
    // brings (see kOwnThreadsAfterAMiss).
    std::size_t own_threads_ = 0;
    std::size_t own_threads_after_a_miss_ = kOwnThreadsAfterAMiss;
    std::size_t started_count_ = 0;
    CutShort cut_short_;
    // Failures of the tests' pass that run again alone once it is over.
    std::vector<TestCompletion> held_failures_;
};

}  // namespace

std::string SpawnFailure::message() const {
    return std::string("failed to spawn thread to run test: ") + std::strerror(error_number);
}

Result<RunSummary, RunFailure> execute_run(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
                                           const RunLoopSettings& settings) {
    const RunPlan plan(prepared, settings.shuffle_seed, config.fail_fast, settings.run_failures_again_alone);
    if (!settings.already_announced) {
        if (auto status = plan.announce(sink); !status) return Unexpected(RunFailure{status.error()});
    }
    const CaseOrder tests(prepared.tests, 0, plan.test_order());

    Runner runner(config, plan, sink, settings);
    Result<RunSummary, RunFailure> summary =
        settings.thread_count == 1 ? runner.run_sequential(tests, CaseMode::Test) : runner.run_parallel(tests);
    const CaseOrder benchmarks(prepared.benchmarks, tests.size());
    if (summary && !summary->stopped_early && benchmarks.size() > 0) {
        // Every test has been received by now; benchmarks run one at a time.
        summary = runner.run_sequential(benchmarks, CaseMode::Benchmark);
    }
    // Last, as a supervised run's batches of their own come after the rest.
    if (summary && !summary->stopped_early) summary = runner.run_held_alone();
    return summary;
}

}  // namespace testrun
