#include "run/isolation/supervisor.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "run/capture/capture.hpp"
#include "run/faults/interruption.hpp"
#include "run/isolation/case_names.hpp"
#include "run/isolation/crash_record.hpp"
#include "run/isolation/event_stream.hpp"
#include "run/isolation/kill_timer.hpp"
#include "run/isolation/worker_link.hpp"
#include "run/isolation/worker_start.hpp"
#include "run/schedule/run_plan.hpp"

namespace testrun::supervision {
namespace {

using Batch = RunPlan::Batch;

// Runs the plan's batches, one worker at a time, and turns what each worker
// sends, and how it ends, into the run's events.
class Supervisor {
public:
    Supervisor(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
               const SupervisorSettings& settings)
        : config_(config),
          plan_(prepared, settings.shuffle_seed, config.fail_fast),
          names_(plan_),
          sink_(sink),
          settings_(settings),
          forked_(settings.become_worker),
          fresh_(settings.args),
          finished_(plan_.size(), false),
          announced_(plan_.size(), false) {}

    Result<RunSummary, SupervisedFailure> run() {
        if (auto status = plan_.announce(sink_); !status) {
            return Unexpected(SupervisedFailure(RunFailure{status.error()}));
        }
        std::deque<Batch> batches = plan_.first_batches(settings_.thread_count);
        while (!batches.empty()) {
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
            }
        }
        return RunSummary{};
    }

private:
    Result<WorkerProcess, std::string> start(const Batch& batch) {
        WorkerStart& how = forked_.available() ? static_cast<WorkerStart&>(forked_) : fresh_;
        Result<WorkerProcess, std::string> started = start_worker(how);
        if (!started) return started;
        interruption::forward_to(started->pid);
        worker_link::Orders given;
        given.thread_count = batch.thread_count;
        given.acknowledge = config_.no_capture;
        given.first_report_written = first_report_written_;
        if (batch.cases) {
            given.cases = batch.cases;
        } else {
            given.shuffle_seed = plan_.shuffle_seed();
        }
        // A worker that dies before it reads them is found as any other.
        (void)capture::write_all_raw(started->orders, worker_link::encode_orders(given));
        return started;
    }

    // Reads the worker's messages until it ends or dies. A summary when the
    // run is over; none when the worker died (died_ set) or finished its batch.
    Result<std::optional<RunSummary>, SupervisedFailure> follow(const Batch& batch) {
        running_.clear();
        died_ = false;
        progressed_ = false;
        timer_ = KillTimer(settings_.kill_after_ms);
        stopped_output_ = CapturedOutput();
        EventStream stream(worker_);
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
        const auto on_wake = [this] { timer_.stop_overdue(worker_.pid, running_); };
        bool gone = false;
        while (!gone && !end && !failure) {
            Result<EventStream::Round, std::string> round =
                stream.read_round(timer_.poll_timeout(running_), on_wake, deliver);
            if (!round) {
                failure = SupervisedFailure(WorkerFailure{round.error()});
                break;
            }
            gone = round->gone;
            // An event that comes after a quiet pause wakes us at once; a
            // busy stream is read after a pause.
            if (round->got_any && !gone && !end && !failure && !config_.no_capture) {
                stream.pause(timer_.poll_timeout(running_));
            }
        }
        if (failure) {
            ::kill(worker_.pid, SIGKILL);
            reap();
            return Unexpected(std::move(*failure));
        }
        const int status = reap();
        // The end of a worker we stopped is its death.
        if (end && !timer_.stopped_for()) {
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
        death_status_ = status;
        record_ = read_record(worker_.records);
        return std::optional<RunSummary>();
    }

    int reap() {
        int status = 0;
        while (::waitpid(worker_.pid, &status, 0) < 0 && errno == EINTR) {}
        return status;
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
                if (announced_[id]) return {};
                announced_[id] = true;
                return sink_.on_event(TestStarted{plan_.at(id)});
            case worker_link::CaseEvent::Kind::Timeout:
                if (finished_[id]) return {};
                return sink_.on_event(TestTimeout{plan_.at(id)});
            case worker_link::CaseEvent::Kind::Finished: break;
        }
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
        if (finished_[id]) return {};
        finished_[id] = true;
        TestCompletion completion = std::move(event->completion);
        completion.sequence_number = id;
        completion.descriptor = plan_.at(id);
        // What changes as a case runs: the reason it ignored itself with.
        if (completion.ignore_reason) completion.descriptor.ignore_message = *completion.ignore_reason;
        return sink_.on_event(TestFinished{std::move(completion)});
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
        if (!output.empty()) {
            // Only the last byte matters: whether the note starts a line.
            bool ends_line = false;
            output.for_each_piece([&ends_line](std::string_view piece) {
                if (!piece.empty()) ends_line = piece.back() == '\n';
            });
            if (!ends_line) output += "\n";
        }
        output += note + "\n";
        completion.captured_output = std::move(output);
        return sink_.on_event(TestFinished{std::move(completion)});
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
                if (auto status = sink_.on_event(TestFinished{std::move(completion)}); !status) {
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
            note = "note: the process ended by " + ending_of(record, death_status_) + " while this case ran";
        }
        if (!culprit && !progressed_) {
            return Unexpected(SupervisedFailure(WorkerFailure{
                "the worker process ended by " + ending_of(record, death_status_) + " before it ran a case"}));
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
    bool died_ = false;
    bool progressed_ = false;
    bool first_report_written_ = false;
    int death_status_ = 0;
    std::optional<CrashRecord> record_;
};

}  // namespace

Result<RunSummary, SupervisedFailure> supervise_run(const RunConfig& config, const PreparedRun& prepared,
                                                    RunEventSink& sink, const SupervisorSettings& settings) {
    Supervisor supervisor(config, prepared, sink, settings);
    return supervisor.run();
}

}  // namespace testrun::supervision
