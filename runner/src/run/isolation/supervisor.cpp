#include "run/isolation/supervisor.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <deque>
#include <map>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "run/capture/capture.hpp"
#include "run/capture/shared_copy.hpp"
#include "run/faults/interruption.hpp"
#include "run/isolation/case_names.hpp"
#include "run/isolation/crash_record.hpp"
#include "run/isolation/event_stream.hpp"
#include "run/isolation/kill_timer.hpp"
#include "run/isolation/output_tap.hpp"
#include "run/isolation/worker_link.hpp"
#include "run/isolation/worker_start.hpp"
#include "run/schedule/run_plan.hpp"

namespace testrun::supervision {
namespace {

using Batch = RunPlan::Batch;
using Clock = std::chrono::steady_clock;

// Runs the plan's batches, one worker at a time, and turns what each worker
// sends, and how it ends, into the run's events.
class Supervisor {
public:
    Supervisor(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
               const SupervisorSettings& settings)
        : config_(config),
          plan_(prepared, settings.shuffle_seed, config.fail_fast, settings.run_failures_again_alone),
          names_(plan_),
          sink_(sink),
          settings_(settings),
          forked_(settings.become_worker),
          fresh_(settings.args),
          finished_(plan_.size(), false),
          announced_(plan_.size(), false),
          key_(draw_key()) {}

    Result<SupervisedSummary, SupervisedFailure> run() {
        Result<RunSummary, SupervisedFailure> summary = run_batches();
        if (!summary) return Unexpected(std::move(summary).error());
        // A run that ended before the held failures ran alone reports them as
        // they were seen.
        for (TestCompletion& first : held_failures_) {
            if (auto status = sink_.on_event(TestFinished{std::move(first)}); !status) {
                return Unexpected(SupervisedFailure(RunFailure{status.error()}));
            }
        }
        return SupervisedSummary{*summary, a_worker_ended_badly_};
    }

private:
    Result<RunSummary, SupervisedFailure> run_batches() {
        if (auto status = plan_.announce(sink_); !status) {
            return Unexpected(SupervisedFailure(RunFailure{status.error()}));
        }
        std::deque<Batch> batches = plan_.first_batches(settings_.thread_count);
        while (!batches.empty() || next_alone(batches)) {
            // No worker starts once the run is interrupted.
            if (const std::optional<int> signal = interruption::caught_signal()) {
                return RunSummary{true, false, CutShort{CutShort::Cause::Signal, *signal, 0, {}}};
            }
            Batch batch = std::move(batches.front());
            batches.pop_front();
            Result<WorkerProcess, std::string> started = start(batch);
            if (!started) return Unexpected(SupervisedFailure(WorkerFailure{started.error()}));
            worker_ = started.value();
            Result<std::optional<RunSummary>, SupervisedFailure> ended = follow(batch);
            interruption::forward_to(0);
            worker_.close_ends();
            if (!ended) return Unexpected(std::move(ended).error());
            if (ended.value().has_value()) return *ended.value();
            if (died_) {
                Result<std::optional<RunSummary>, SupervisedFailure> after = after_death(batches);
                if (!after) return Unexpected(std::move(after).error());
                if (after.value().has_value()) return *after.value();
            } else if (cut_from_outside_) {
                // Only the cases it cut are reported: the rest run on.
                batches = plan_.after_death({}, finished_, settings_.thread_count);
            }
        }
        return RunSummary{};
    }

    // Once the batches are over, each failure they held back runs alone, a
    // batch at a time: a death there leaves the others' batches as they are.
    bool next_alone(std::deque<Batch>& batches) {
        if (!alone_) {
            alone_ = true;
            std::vector<std::size_t> held;
            for (const TestCompletion& first : held_failures_) held.push_back(first.sequence_number);
            alone_batches_ = plan_.alone(held);
        }
        if (alone_batches_.empty()) return false;
        batches.push_back(std::move(alone_batches_.front()));
        alone_batches_.pop_front();
        return true;
    }

    Result<WorkerProcess, std::string> start(const Batch& batch) {
        worker_link::Orders given;
        given.thread_count = batch.thread_count;
        given.acknowledge = config_.no_capture;
        given.first_report_written = first_report_written_;
        given.key = key_;
        if (batch.cases) {
            given.cases = batch.cases;
        } else {
            given.shuffle_seed = plan_.shuffle_seed();
        }
        started_anew_ = !forked_.available();
        WorkerStart& how = started_anew_ ? static_cast<WorkerStart&>(fresh_) : forked_;
        Result<WorkerProcess, std::string> started = start_worker(how, std::move(given));
        if (started) interruption::forward_to(started->pid);
        return started;
    }

    // Reads the worker's messages until it ends or dies. A summary when the
    // run is over; none when the worker died (died_ set), had its cases cut
    // from outside the run (cut_from_outside_ set) or finished its batch.
    Result<std::optional<RunSummary>, SupervisedFailure> follow(const Batch& batch) {
        running_.clear();
        died_ = false;
        cut_from_outside_ = false;
        broken_ = false;
        progressed_ = false;
        timer_ = KillTimer(settings_.kill_after_ms);
        stopped_output_ = CapturedOutput();
        at_once_ = plan_.at_once(batch);
        tap_.reset();
        if (worker_.output >= 0) tap_.emplace(worker_.output, key_);
        printed_.clear();
        stretch_cases_.clear();
        EventStream stream(worker_, key_, interruption::wake_descriptor(), tap_ ? &*tap_ : nullptr);
        std::optional<worker_link::WorkerEnd> end;
        std::optional<SupervisedFailure> failure;
        const auto deliver = [&](worker_link::Message message) {
            if (auto* worker_end = std::get_if<worker_link::WorkerEnd>(&message)) {
                end = std::move(*worker_end);
                return false;
            }
            if (auto* spawn = std::get_if<worker_link::WorkerSpawnFailure>(&message)) {
                failure = SupervisedFailure(RunFailure{SpawnFailure{spawn->error_number, position_of(*spawn)}, false});
                return false;
            }
            if (IoResult<> status = on_message(std::move(message)); !status) {
                failure = SupervisedFailure(RunFailure{status.error(), false});
                return false;
            }
            if (config_.no_capture) (void)capture::write_all_raw(worker_.orders, "k");
            return true;
        };
        const auto on_wake = [this] {
            timer_.stop_overdue(worker_.pid, running_);
            stop_if_interrupted();
        };
        bool gone = false;
        while (!gone && !end && !failure) {
            Result<EventStream::Round, std::string> round = stream.read_round(poll_timeout(), on_wake, deliver);
            if (!round) {
                // Bytes that are no message of the link (a case wrote into
                // it): the worker can no longer be followed, and goes as if
                // it had crashed.
                broken_ = true;
                ::kill(worker_.pid, SIGKILL);
                break;
            }
            gone = round->gone;
            // An event that comes after a quiet pause wakes us at once; a
            // busy stream is read after a pause.
            if (round->got_any && !gone && !end && !failure && !config_.no_capture) {
                stream.pause(poll_timeout());
            }
        }
        if (failure) {
            ::kill(worker_.pid, SIGKILL);
            (void)reap_worker(worker_, Clock::now());
            return Unexpected(std::move(*failure));
        }
        // An interrupted run's grace period counts from the signal.
        const WorkerExit exit =
            reap_worker(worker_, interrupted_at_ ? *interrupted_at_ + kWorkerGrace : Clock::now() + kWorkerGrace);
        // What it printed after its last case's mark, or as it died.
        if (tap_) {
            std::string rest;
            tap_->take_rest(rest);
            blame_printed(rest);
        }
        // The end of a worker we stopped is its death.
        if (end && !timer_.stopped_for() && !broken_) {
            // A worker whose run was cut short ends by the signal that cut it.
            if (!end->cut_short) judge_ending(exit);
            // A signal that came to the worker alone (from anyone but the
            // supervisor and the worker itself) cuts its cases, not the run.
            if (end->cut_short && !interruption::caught_signal()) {
                cut_from_outside_ = true;
                return std::optional<RunSummary>();
            }
            if (end->stopped_early || end->cut_short) {
                return std::optional<RunSummary>(RunSummary{true, false, end->cut_short});
            }
            // A worker that ends its batch has reported every case of it.
            const bool all_reported = batch.cases
                                          ? std::all_of(batch.cases->begin(), batch.cases->end(),
                                                        [this](std::size_t id) { return finished_[id]; })
                                          : std::find(finished_.begin(), finished_.end(), false) == finished_.end();
            if (!all_reported) return Unexpected(SupervisedFailure(WorkerFailure{"a worker left a case unreported"}));
            return std::optional<RunSummary>();
        }
        died_ = true;
        death_status_ = exit.status;
        // A case that wrote into the link may have written into the record.
        if (!broken_) record_ = read_record(worker_.records);
        // And what its running cases had printed, however it died.
        left_copies_.clear();
        for (const Running& run : worker_.copies >= 0 ? running_ : std::vector<Running>()) {
            if (std::optional<std::string> copy = capture::SharedCopies::left_in(worker_.copies, plan_.at(run.id).name)) {
                left_copies_[run.id] = std::move(*copy);
            }
        }
        return std::optional<RunSummary>();
    }

    // An interrupted run (the signal went on to the worker as it came) ends
    // within the grace period, whatever the cases do: a worker still there
    // then (a case that ignores the signal, or holds its worker up) is
    // killed, and what it was running is reported as cut short.
    void stop_if_interrupted() {
        if (!interruption::caught_signal()) return;
        const Clock::time_point now = Clock::now();
        if (!interrupted_at_) interrupted_at_ = now;
        if (!killed_for_interruption_ && now >= *interrupted_at_ + kWorkerGrace) {
            killed_for_interruption_ = true;
            ::kill(worker_.pid, SIGKILL);
        }
    }

    // How long the wait for the worker may last: until the kill timer's
    // next deadline, or the interrupted run's.
    int poll_timeout() const {
        int timeout = timer_.poll_timeout(running_);
        if (interrupted_at_ && !killed_for_interruption_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*interrupted_at_ + kWorkerGrace - Clock::now()).count();
            const int until = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, 60'000));
            timeout = timeout < 0 ? until : std::min(timeout, until);
        }
        return timeout;
    }

    // A worker that has reported every case of its batch still fails the run
    // when it then ends badly: a leak report at exit, an abort in a static
    // destructor, an exit handler's _exit(7). What it wrote to standard
    // error as it ended follows the line that says so; after a clean ending
    // it goes to standard error as it came.
    void judge_ending(const WorkerExit& exit) {
        const bool clean = !exit.killed && WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0;
        if (!clean) {
            a_worker_ended_badly_ = true;
            const std::string how =
                exit.killed ? "was still running " + std::to_string(kWorkerGrace.count()) +
                                  " seconds after its last case, and was killed"
                            : "ended by " + ending_of(std::nullopt, exit.status) + " after its last case";
            struct stat notes {};
            const bool wrote = ::fstat(worker_.notes, &notes) == 0 && notes.st_size > 0;
            (void)capture::write_all_raw(2, "error: the worker process " + how + (wrote ? ", writing:\n" : "\n"));
        }
        char chunk[64 * 1024];
        bool ends_line = true;
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(worker_.notes, chunk, sizeof chunk, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            (void)capture::write_all_raw(2, std::string_view(chunk, static_cast<std::size_t>(got)));
            ends_line = chunk[got - 1] == '\n';
            at += got;
        }
        if (!clean && !ends_line) (void)capture::write_all_raw(2, "\n");
    }

    // The run's key for the frames of its links: drawn afresh, so that no
    // bytes a case writes carry it but by a chance of one in four billion.
    static std::uint32_t draw_key() {
        std::uint32_t key = 0;
        if (::getrandom(&key, sizeof key, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key)) {
            key = static_cast<std::uint32_t>(Clock::now().time_since_epoch().count()) ^
                  static_cast<std::uint32_t>(::getpid()) * 0x9e3779b9u;
        }
        return key;
    }

    static SourcePosition position_of(const worker_link::WorkerSpawnFailure& failure) {
        // The worker's file name is that of the same source file here.
        static std::deque<std::string> files;
        files.push_back(failure.file);
        return SourcePosition{files.back().c_str(), failure.line, failure.column};
    }

    IoResult<> on_message(worker_link::Message message) {
        auto* event = std::get_if<worker_link::CaseEvent>(&message);
        // The supervisor announced the run itself.
        if (event == nullptr) return {};
        const std::optional<std::size_t> found = names_.find(event->name);
        if (!found) return {};
        const std::size_t id = *found;
        progressed_ = true;
        switch (event->kind) {
            case worker_link::CaseEvent::Kind::Started:
                running_.push_back(Running{id, Running::Clock::now()});
                stretch_cases_.push_back(id);
                if (announced_[id]) return {};
                announced_[id] = true;
                return sink_.on_event(TestStarted{plan_.at(id)});
            case worker_link::CaseEvent::Kind::Timeout:
                if (finished_[id]) return {};
                return sink_.on_event(TestTimeout{plan_.at(id)});
            case worker_link::CaseEvent::Kind::Finished: break;
        }
        take_printed_until_finished(id);
        if (timer_.is_cut_by_stop(event->completion)) {
            // Reported by the supervisor once the worker has gone, or run again.
            if (id == *timer_.stopped_for()) stopped_output_ = std::move(event->completion.captured_output);
            return {};
        }
        std::erase_if(running_, [id](const Running& run) { return run.id == id; });
        if (!first_report_written_) {
            first_report_written_ =
                event->output_held_the_note || worker_link::holds_the_note(event->completion.captured_output);
        }
        if (finished_[id] && held_at(id) == held_failures_.end()) return {};
        finished_[id] = true;
        TestCompletion completion = std::move(event->completion);
        completion.captured_output += take_printed(id);
        completion.sequence_number = id;
        completion.descriptor = plan_.at(id);
        // What changes as a case runs: the reason it ignored itself with.
        if (completion.ignore_reason) completion.descriptor.ignore_message = *completion.ignore_reason;
        if (!alone_ && !interruption::caught_signal() && plan_.runs_again_alone(id, completion.outcome, at_once_)) {
            held_failures_.push_back(std::move(completion));
            return {};
        }
        return report_finished(std::move(completion));
    }

    // The failure held back for the case at `id`, while it runs alone.
    std::vector<TestCompletion>::iterator held_at(std::size_t id) {
        if (!alone_) return held_failures_.end();
        return std::find_if(held_failures_.begin(), held_failures_.end(),
                            [id](const TestCompletion& first) { return first.sequence_number == id; });
    }

    // A case's run alone ends in the report of its first run, as the plan
    // weighs the two.
    IoResult<> report_finished(TestCompletion completion) {
        if (const auto first = held_at(completion.sequence_number); first != held_failures_.end()) {
            completion = RunPlan::after_alone(std::move(*first), completion.outcome);
            held_failures_.erase(first);
        }
        return sink_.on_event(TestFinished{std::move(completion)});
    }

    // What the worker's standard output and error held up to the mark of
    // case `id`, which has just finished, goes to the case that ran all that
    // while alone; the next stretch starts with the cases still running.
    void take_printed_until_finished(std::size_t id) {
        if (!tap_) return;
        std::string printed;
        (void)tap_->take_until_mark(printed);
        blame_printed(printed);
        stretch_cases_.clear();
        for (const Running& run : running_) {
            if (run.id != id) stretch_cases_.push_back(run.id);
        }
    }

    // Bytes written while exactly one case ran are that case's, shown in its
    // block; others are no case's, and go to standard error as they came.
    void blame_printed(std::string_view bytes) {
        if (bytes.empty()) return;
        const bool alone = !stretch_cases_.empty() &&
                           std::all_of(stretch_cases_.begin(), stretch_cases_.end(),
                                       [this](std::size_t id) { return id == stretch_cases_.front(); });
        if (alone) {
            printed_[stretch_cases_.front()] += bytes;
        } else {
            (void)capture::write_all_raw(2, bytes);
        }
    }

    std::string take_printed(std::size_t id) {
        const auto found = printed_.find(id);
        if (found == printed_.end()) return {};
        std::string bytes = std::move(found->second);
        printed_.erase(found);
        return bytes;
    }

    IoResult<> report_crashed(std::size_t id, CapturedOutput output, const std::string& note) {
        finished_[id] = true;
        std::erase_if(running_, [id](const Running& run) { return run.id == id; });
        if (!announced_[id]) {
            announced_[id] = true;
            if (auto status = sink_.on_event(TestStarted{plan_.at(id)}); !status) return status;
        }
        TestCompletion completion;
        completion.sequence_number = id;
        completion.descriptor = plan_.at(id);
        completion.outcome = TestOutcome::failed();
        output += take_printed(id);
        output.add_note(note);
        completion.captured_output = std::move(output);
        return report_finished(std::move(completion));
    }

    // The worker died: its culprit is reported, and what it had not
    // reported goes into the batches the plan gives.
    Result<std::optional<RunSummary>, SupervisedFailure> after_death(std::deque<Batch>& batches) {
        std::optional<CrashRecord> record = timer_.stopped_for() ? std::nullopt : std::move(record_);
        record_.reset();
        if (const std::optional<int> signal = interruption::caught_signal()) {
            // The worker was ended along with the run: what it was running
            // is cut short, as the run loop would have reported it.
            CutShort cut{CutShort::Cause::Signal, *signal, 0, {}};
            for (const Running& run : std::vector<Running>(running_)) {
                TestCompletion completion;
                completion.sequence_number = run.id;
                completion.descriptor = plan_.at(run.id);
                completion.outcome = TestOutcome::failed_with_message(cut.message_for(run.id));
                finished_[run.id] = true;
                if (auto status = report_finished(std::move(completion)); !status) {
                    return Unexpected(SupervisedFailure(RunFailure{status.error()}));
                }
            }
            return std::optional<RunSummary>(RunSummary{true, false, cut});
        }
        std::optional<std::size_t> culprit;
        std::string note;
        CapturedOutput output;
        if (const std::optional<std::size_t>& stopped = timer_.stopped_for()) {
            // Unless it finished just as it was stopped: then only the cases
            // beside it were cut, and they run again.
            if (!finished_[*stopped]) culprit = stopped;
            output = std::move(stopped_output_);
            note = timer_.note();
        } else {
            if (record) {
                if (const std::optional<std::size_t> named = names_.find(record->name);
                    named && std::any_of(running_.begin(), running_.end(),
                                         [&](const Running& run) { return run.id == *named; })) {
                    culprit = named;
                    output = std::move(record->output);
                }
            }
            if (!culprit && running_.size() == 1) culprit = running_.front().id;
            note = broken_ ? "note: the runner's link to the process was written over while this case ran"
                           : "note: the process ended by " + ending_of(record, death_status_) + " while this case ran";
        }
        if (!culprit && !progressed_) {
            const bool nothing_reported = std::find(announced_.begin(), announced_.end(), true) == announced_.end();
            return Unexpected(SupervisedFailure(WorkerFailure{
                broken_ ? std::string("the runner's link to the worker process was written over before it ran a case")
                        : "the worker process ended by " + ending_of(record, death_status_) + " before it ran a case",
                started_anew_ && nothing_reported}));
        }
        if (culprit && output.empty()) {
            // Nothing ran in the worker as it died to say what the case had
            // printed (a signal nothing handles, a crash with its signal
            // blocked, an _exit): its shared copy does.
            if (const auto copy = left_copies_.find(*culprit); copy != left_copies_.end()) output = copy->second;
        }
        if (culprit) {
            if (auto status = report_crashed(*culprit, std::move(output), note); !status) {
                return Unexpected(SupervisedFailure(RunFailure{status.error()}));
            }
            if (plan_.stops_after(TestOutcome::failed())) {
                return std::optional<RunSummary>(RunSummary{true, false, std::nullopt});
            }
        }
        std::vector<std::size_t> unknown;
        if (!culprit) {
            for (const Running& run : running_) unknown.push_back(run.id);
        }
        batches = plan_.after_death(unknown, finished_, settings_.thread_count);
        running_.clear();
        return std::optional<RunSummary>();
    }

    const RunConfig& config_;
    const RunPlan plan_;
    const CaseNames names_;
    RunEventSink& sink_;
    const SupervisorSettings& settings_;
    ForkedWorkerStart forked_;
    FreshWorkerStart fresh_;
    std::vector<bool> finished_;   // reported finished
    std::vector<bool> announced_;  // reported started
    WorkerProcess worker_;
    std::vector<Running> running_;  // of the current worker, in the order they started
    KillTimer timer_{std::nullopt};
    CapturedOutput stopped_output_;  // what the case the worker was stopped for had printed, when it came
    std::optional<OutputTap> tap_;    // the worker's standard output and error, unless they are ours
    std::vector<std::size_t> stretch_cases_;  // the cases that ran since the last mark
    std::map<std::size_t, std::string> printed_;  // bytes of the tap that are a case's, until it is reported
    std::map<std::size_t, std::string> left_copies_;  // what the cases running as the worker died had captured
    bool died_ = false;
    bool cut_from_outside_ = false;
    bool broken_ = false;  // the worker's stream of events stopped making sense
    std::optional<Clock::time_point> interrupted_at_;  // when the supervisor found the run interrupted
    bool killed_for_interruption_ = false;
    bool progressed_ = false;
    bool started_anew_ = false;  // the current worker is the program started again, not a fork
    bool first_report_written_ = false;
    bool a_worker_ended_badly_ = false;
    const std::uint32_t key_;
    int death_status_ = 0;
    std::optional<CrashRecord> record_;
    std::size_t at_once_ = 1;  // cases the current worker may run at a time
    // Failures that run again alone once the batches are over, and those runs.
    std::vector<TestCompletion> held_failures_;
    bool alone_ = false;
    std::deque<Batch> alone_batches_;
};

}  // namespace

Result<SupervisedSummary, SupervisedFailure> supervise_run(const RunConfig& config, const PreparedRun& prepared,
                                                          RunEventSink& sink, const SupervisorSettings& settings) {
    Supervisor supervisor(config, prepared, sink, settings);
    return supervisor.run();
}

}  // namespace testrun::supervision
