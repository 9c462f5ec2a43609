#include "run/isolation/supervisor.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "run/capture/capture.hpp"
#include "run/capture/shared_copy.hpp"
#include "run/faults/failure_report.hpp"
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

// One worker of the run's at a time, and the work left for it: a share of
// the cases (or the whole run) in batches, one per worker process. When
// its worker dies, what the worker had not reported goes into new batches
// of the same lane; the other lanes go on.
struct Lane {
    std::optional<std::vector<std::size_t>> share;  // none: every case of the run
    std::size_t thread_count = 1;
    std::optional<std::size_t> first_cpu;  // of its workers' launchers, side by side
    std::deque<Batch> batches;
    // Once its batches are over, the lane runs the failures held back, each
    // alone.
    bool takes_alone = false;

    // The current worker's, while `busy`.
    bool busy = false;
    Batch batch;
    WorkerProcess worker;
    std::optional<EventStream> stream;
    std::vector<Running> running;  // in the order they started
    KillTimer timer{std::nullopt};
    CapturedOutput stopped_output;  // what the case the worker was stopped for had printed, when it came
    std::optional<OutputTap> tap;   // the worker's standard output and error, unless they are ours
    std::vector<std::size_t> stretch_cases;  // the cases that ran since the last mark
    std::map<std::size_t, std::string> printed;  // bytes of the tap that are a case's, until it is reported
    std::map<std::size_t, std::string> left_copies;  // what the cases running as the worker died had captured
    std::optional<worker_link::WorkerEnd> end;
    std::optional<SupervisedFailure> failure;
    bool gone = false;
    bool died = false;
    bool cut_from_outside = false;
    bool broken = false;  // the worker's stream of events stopped making sense
    bool killed_for_interruption = false;
    bool progressed = false;
    bool started_anew = false;  // the worker is the program started again, not a fork
    int death_status = 0;
    std::optional<CrashRecord> record;
    std::size_t at_once = 1;  // cases that may run at a time beside each other

    bool following() const { return busy && !gone && !end && !failure; }
};

using Lanes = std::vector<std::unique_ptr<Lane>>;

// Runs the plan's batches, in one worker at a time or in several at once,
// and turns what each worker sends, and how it ends, into the run's events.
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
          worker_started_(plan_.size(), false),
          timeout_held_(plan_.size(), false),
          lane_of_(plan_.size(), nullptr),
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
        // Several workers only when they are forked (one started anew costs
        // the program's start-up again) and their events need no
        // acknowledgement (with --no-capture the cases write to the console
        // in step with the report, which one worker at a time keeps).
        // And no more than an interruption can be passed on to.
        const std::size_t workers =
            forked_.available() && !config_.no_capture
                ? std::min(plan_.worker_count(settings_.thread_count, settings_.worker_count),
                           interruption::kMostForwardedTo)
                : 1;
        std::vector<Batch> shares =
            workers > 1 ? plan_.worker_batches(settings_.thread_count, workers) : std::vector<Batch>();
        Lanes lanes;
        if (shares.size() <= 1) {
            auto lane = std::make_unique<Lane>();
            lane->thread_count = settings_.thread_count;
            lane->batches = plan_.first_batches(settings_.thread_count);
            lane->takes_alone = true;
            lanes.push_back(std::move(lane));
            return run_lanes(lanes);
        }
        side_by_side_ = true;
        start_order_ = plan_.run_order();
        std::erase_if(start_order_, [this](std::size_t id) { return !plan_.is_test(id); });
        // Each worker's launchers on CPUs of their own, one after the other.
        std::size_t next_cpu = 0;
        for (Batch& share : shares) {
            auto lane = std::make_unique<Lane>();
            lane->first_cpu = next_cpu;
            next_cpu += share.thread_count;
            lane->share = share.cases;
            lane->thread_count = share.thread_count;
            lane->batches.push_back(std::move(share));
            lanes.push_back(std::move(lane));
        }
        Result<RunSummary, SupervisedFailure> tests = run_lanes(lanes);
        if (!tests || tests->stopped_early || tests->cut_short) return tests;
        // Then the benchmarks, which time themselves, and the runs alone, with
        // nothing beside them.
        side_by_side_ = false;
        lanes.clear();
        auto tail = std::make_unique<Lane>();
        if (std::optional<Batch> benchmarks = plan_.benchmark_batch()) {
            tail->share = benchmarks->cases;
            tail->batches.push_back(std::move(*benchmarks));
        }
        tail->takes_alone = true;
        lanes.push_back(std::move(tail));
        return run_lanes(lanes);
    }

    // Runs the lanes' batches until every lane is out of them, or the run
    // ends early: then the lanes still running are stopped, but for an
    // interrupted run, where each worker has the signal and is followed
    // until it ends, within the grace period.
    Result<RunSummary, SupervisedFailure> run_lanes(Lanes& lanes) {
        std::optional<RunSummary> over;
        std::optional<SupervisedFailure> failed;
        const auto settle = [&](Lane& lane, Result<std::optional<RunSummary>, SupervisedFailure> step) {
            if (!step) {
                if (!failed) failed = std::move(step).error();
            } else if (step.value().has_value() && !over) {
                over = *step.value();
            }
            if (!over && !failed && !lane.busy) {
                Result<std::optional<RunSummary>, SupervisedFailure> next = begin_next(lane, lanes);
                if (!next) {
                    failed = std::move(next).error();
                } else if (next.value().has_value()) {
                    over = *next.value();
                }
            }
        };
        for (auto& lane : lanes) {
            if (over || failed) break;
            settle(*lane, std::optional<RunSummary>());
        }
        std::vector<Lane*> busy;
        std::vector<EventStream*> streams;
        std::vector<pollfd> waits;
        for (;;) {
            if (failed || (over && !interruption::caught_signal()) || stop_delivered_) {
                // The run is over for every worker but the one that ended it.
                for (auto& lane : lanes) {
                    if (lane->busy && lane.get() != stopping_) abandon(*lane, over ? over->cut_short : std::nullopt);
                }
            }
            busy.clear();
            for (auto& lane : lanes) {
                if (lane->busy) busy.push_back(lane.get());
            }
            if (busy.empty()) break;
            bool got_any = false;
            if (busy.size() == 1) {
                got_any = read_round(*busy.front(), poll_timeout(*busy.front()));
            } else {
                waits.clear();
                waits.push_back({interruption::wake_descriptor(), POLLIN, 0});
                int timeout = -1;
                for (Lane* lane : busy) {
                    const int own = poll_timeout(*lane);
                    if (own >= 0) timeout = timeout < 0 ? own : std::min(timeout, own);
                    lane->stream->add_waits(waits, timeout);
                }
                // What is ready, each lane's round takes in without waiting.
                (void)::poll(waits.data(), static_cast<nfds_t>(waits.size()), timeout);
                for (Lane* lane : busy) got_any = read_round(*lane, 0) || got_any;
            }
            bool ended = false;
            for (Lane* lane : busy) {
                // Once a failure has ended the run, the others' ends (whose
                // messages were no longer taken in) mean nothing: they are
                // abandoned.
                if (lane->following() || (stop_delivered_ && lane != stopping_)) continue;
                ended = true;
                settle(*lane, conclude(*lane));
                if (lane == stopping_) stopping_ = nullptr;
            }
            // An event that comes after a quiet pause wakes us at once; a
            // busy stream is read after a pause.
            if (got_any && !ended && !config_.no_capture && !stop_delivered_ && !failed) {
                streams.clear();
                int limit = -1;
                for (Lane* lane : busy) {
                    streams.push_back(&*lane->stream);
                    const int own = poll_timeout(*lane);
                    if (own >= 0) limit = limit < 0 ? own : std::min(limit, own);
                }
                EventStream::pause_all(streams, limit);
            }
        }
        if (failed) return Unexpected(std::move(*failed));
        if (side_by_side_) {
            if (auto status = announce_in_order(true); !status) {
                return Unexpected(SupervisedFailure(RunFailure{status.error()}));
            }
        }
        if (stop_delivered_ && !over) over = RunSummary{true, false, std::nullopt};
        return over.value_or(RunSummary{});
    }

    // Side by side, each worker starts its cases in run order, but not in
    // step with the others: their starts are announced in run order as they
    // come, and a case's end waits for its start. At the end of the run
    // (`all`), every case started is announced, with what it held.
    IoResult<> announce_in_order(bool all = false) {
        while (next_start_ < start_order_.size() && !stop_delivered_) {
            const std::size_t id = start_order_[next_start_++];
            if (!worker_started_[id]) {
                if (all) continue;
                --next_start_;
                break;
            }
            if (!announced_[id]) {
                announced_[id] = true;
                if (auto status = sink_.on_event(TestStarted{plan_.at(id)}); !status) return status;
                if (timeout_held_[id] && !finished_[id]) {
                    if (auto status = sink_.on_event(TestTimeout{plan_.at(id)}); !status) return status;
                }
            }
            if (const auto held = held_finishes_.find(id); held != held_finishes_.end()) {
                TestCompletion completion = std::move(held->second);
                held_finishes_.erase(held);
                if (auto status = deliver_finished(std::move(completion)); !status) return status;
            }
        }
        return {};
    }

    IoResult<> deliver_finished(TestCompletion completion) {
        const std::size_t id = completion.sequence_number;
        const bool stops = plan_.is_test(id) && plan_.stops_after(completion.outcome);
        if (auto status = sink_.on_event(TestFinished{std::move(completion)}); !status) return status;
        if (stops && !stop_delivered_) {
            stop_delivered_ = true;
            if (lane_of_[id] != nullptr && lane_of_[id]->busy) stopping_ = lane_of_[id];
        }
        return {};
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

    // Starts the lane's next batch in a worker, when it has one: a summary
    // when the run is over instead.
    Result<std::optional<RunSummary>, SupervisedFailure> begin_next(Lane& lane, const Lanes& lanes) {
        if (lane.batches.empty() && !(lane.takes_alone && next_alone(lane.batches))) {
            return std::optional<RunSummary>();
        }
        // No worker starts once the run is interrupted.
        if (const std::optional<int> signal = interruption::caught_signal()) {
            return std::optional<RunSummary>(RunSummary{true, false, CutShort{CutShort::Cause::Signal, *signal, 0, {}}});
        }
        lane.batch = std::move(lane.batches.front());
        lane.batches.pop_front();
        std::vector<int> others;
        for (const auto& other : lanes) {
            if (!other->busy) continue;
            const WorkerProcess& held = other->worker;
            others.insert(others.end(), {held.events, held.orders, held.records, held.notes, held.pidfd,
                                         held.output, held.copies, held.events_kept});
        }
        std::erase(others, -1);
        forked_.close_in_child(std::move(others));
        lane.started_anew = !forked_.available();
        Result<WorkerProcess, std::string> started = start(lane.batch, lane.first_cpu, lane.started_anew);
        if (!started) return Unexpected(SupervisedFailure(WorkerFailure{started.error()}));
        lane.worker = started.value();
        lane.busy = true;
        lane.running.clear();
        lane.end.reset();
        lane.failure.reset();
        lane.gone = false;
        lane.died = false;
        lane.cut_from_outside = false;
        lane.broken = false;
        lane.progressed = false;
        lane.killed_for_interruption = false;
        lane.timer = KillTimer(settings_.kill_after_ms);
        lane.stopped_output = CapturedOutput();
        // Cases in other workers run beside this one's as well.
        lane.at_once = side_by_side_ ? plan_.at_once(Batch{std::nullopt, settings_.thread_count})
                                     : plan_.at_once(lane.batch);
        lane.tap.reset();
        if (lane.worker.output >= 0) lane.tap.emplace(lane.worker.output, key_);
        lane.printed.clear();
        lane.stretch_cases.clear();
        lane.stream.emplace(lane.worker, key_, interruption::wake_descriptor(), lane.tap ? &*lane.tap : nullptr);
        return std::optional<RunSummary>();
    }

    Result<WorkerProcess, std::string> start(const Batch& batch, std::optional<std::size_t> first_cpu, bool anew) {
        worker_link::Orders given;
        given.first_launcher_cpu = first_cpu;
        given.thread_count = batch.thread_count;
        given.acknowledge = config_.no_capture;
        given.first_report_written = first_report_written_;
        given.key = key_;
        if (batch.cases) {
            given.cases = batch.cases;
        } else {
            given.shuffle_seed = plan_.shuffle_seed();
        }
        WorkerStart& how = anew ? static_cast<WorkerStart&>(fresh_) : forked_;
        Result<WorkerProcess, std::string> started = start_worker(how, std::move(given));
        if (started) (void)interruption::forward_to(started->pid);
        return started;
    }

    // Takes in what the lane's worker sent, waiting up to `timeout_ms` for
    // it. True when bytes came.
    bool read_round(Lane& lane, int timeout_ms) {
        const auto deliver = [this, &lane](worker_link::Message message) {
            // After the failure that ends a run with fail-fast, nothing else.
            if (stop_delivered_ && stopping_ != &lane) return false;
            if (auto* worker_end = std::get_if<worker_link::WorkerEnd>(&message)) {
                lane.end = std::move(*worker_end);
                return false;
            }
            if (auto* spawn = std::get_if<worker_link::WorkerSpawnFailure>(&message)) {
                lane.failure =
                    SupervisedFailure(RunFailure{SpawnFailure{spawn->error_number, position_of(*spawn)}, false});
                return false;
            }
            if (IoResult<> status = on_message(lane, std::move(message)); !status) {
                lane.failure = SupervisedFailure(RunFailure{status.error(), false});
                return false;
            }
            if (config_.no_capture) (void)capture::write_all_raw(lane.worker.orders, "k");
            return true;
        };
        const auto on_wake = [this, &lane] {
            lane.timer.stop_overdue(lane.worker.pid, lane.running);
            stop_if_interrupted(lane);
        };
        Result<EventStream::Round, std::string> round = lane.stream->read_round(timeout_ms, on_wake, deliver);
        if (!round) {
            // Bytes that are no message of the link (a case wrote into
            // it): the worker can no longer be followed, and goes as if
            // it had crashed.
            lane.broken = true;
            lane.gone = true;
            ::kill(lane.worker.pid, SIGKILL);
            return false;
        }
        lane.gone = round->gone;
        return round->got_any;
    }

    // The lane's worker has ended, died or failed: what that means for the
    // run, and for the lane's batches. A summary when the run is over.
    Result<std::optional<RunSummary>, SupervisedFailure> conclude(Lane& lane) {
        const bool stopping = &lane == stopping_;
        Result<std::optional<RunSummary>, SupervisedFailure> ended = conclude_worker(lane);
        // A worker whose failure ended the run with fail-fast ends it however
        // it then goes.
        if (ended && stopping && !ended.value().has_value()) {
            return std::optional<RunSummary>(RunSummary{true, false, std::nullopt});
        }
        return ended;
    }

    Result<std::optional<RunSummary>, SupervisedFailure> conclude_worker(Lane& lane) {
        Result<std::optional<RunSummary>, SupervisedFailure> ended = follow_to_end(lane);
        interruption::stop_forwarding_to(lane.worker.pid);
        lane.worker.close_ends();
        lane.stream.reset();
        lane.busy = false;
        if (!ended) return Unexpected(std::move(ended).error());
        if (ended.value().has_value()) return ended;
        if (lane.died) return after_death(lane);
        if (lane.cut_from_outside) {
            // Only the cases it cut are reported: the rest run on.
            lane.batches = plan_.after_death({}, finished_, lane.thread_count, lane.share ? &*lane.share : nullptr);
        }
        return std::optional<RunSummary>();
    }

    // A worker that is no longer needed: the run is over. Its cases still
    // running are reported only when what ended the run cut them (a case
    // that ended its process ends every case of the run).
    void abandon(Lane& lane, const std::optional<CutShort>& cut) {
        ::kill(lane.worker.pid, SIGKILL);
        (void)reap_worker(lane.worker, Clock::now() + kWorkerGrace);
        interruption::stop_forwarding_to(lane.worker.pid);
        lane.worker.close_ends();
        lane.stream.reset();
        lane.busy = false;
        lane.batches.clear();
        if (cut) (void)report_cut(lane, *cut);
    }

    // The lane's running cases, failed with the cut's message.
    IoResult<> report_cut(Lane& lane, const CutShort& cut) {
        for (const Running& run : std::vector<Running>(lane.running)) {
            if (finished_[run.id]) continue;
            TestCompletion completion;
            completion.sequence_number = run.id;
            completion.descriptor = plan_.at(run.id);
            completion.outcome = TestOutcome::failed_with_message(cut.message_for(run.id));
            finished_[run.id] = true;
            if (auto status = report_finished(std::move(completion)); !status) return status;
        }
        return {};
    }

    // The end of following the lane's worker: a summary when the run is
    // over; none when the worker died (died set), had its cases cut from
    // outside the run (cut_from_outside set) or finished its batch.
    Result<std::optional<RunSummary>, SupervisedFailure> follow_to_end(Lane& lane) {
        const Batch& batch = lane.batch;
        if (lane.failure) {
            ::kill(lane.worker.pid, SIGKILL);
            (void)reap_worker(lane.worker, Clock::now());
            return Unexpected(std::move(*lane.failure));
        }
        // An interrupted run's grace period counts from the signal.
        const WorkerExit exit = reap_worker(
            lane.worker, interrupted_at_ ? *interrupted_at_ + kWorkerGrace : Clock::now() + kWorkerGrace);
        // What it printed after its last case's mark, or as it died.
        if (lane.tap) {
            std::string rest;
            lane.tap->take_rest(rest);
            blame_printed(lane, rest);
        }
        // The end of a worker we stopped is its death.
        const std::optional<worker_link::WorkerEnd>& end = lane.end;
        if (end && !lane.timer.stopped_for() && !lane.broken) {
            // A worker whose run was cut short ends by the signal that cut it.
            if (!end->cut_short) judge_ending(lane, exit);
            // A signal that came to the worker alone (from anyone but the
            // supervisor and the worker itself) cuts its cases, not the run.
            if (end->cut_short && !interruption::caught_signal()) {
                lane.cut_from_outside = true;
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
        lane.died = true;
        lane.death_status = exit.status;
        // A case that wrote into the link may have written into the record.
        if (!lane.broken) lane.record = read_record(lane.worker.records);
        // And what its running cases had printed, however it died.
        lane.left_copies.clear();
        for (const Running& run : lane.worker.copies >= 0 ? lane.running : std::vector<Running>()) {
            if (std::optional<std::string> copy =
                    capture::SharedCopies::left_in(lane.worker.copies, plan_.at(run.id).name)) {
                lane.left_copies[run.id] = std::move(*copy);
            }
        }
        return std::optional<RunSummary>();
    }

    // An interrupted run (the signal went on to the worker as it came) ends
    // within the grace period, whatever the cases do: a worker still there
    // then (a case that ignores the signal, or holds its worker up) is
    // killed, and what it was running is reported as cut short.
    void stop_if_interrupted(Lane& lane) {
        if (!interruption::caught_signal()) return;
        const Clock::time_point now = Clock::now();
        if (!interrupted_at_) interrupted_at_ = now;
        if (!lane.killed_for_interruption && now >= *interrupted_at_ + kWorkerGrace) {
            lane.killed_for_interruption = true;
            ::kill(lane.worker.pid, SIGKILL);
        }
    }

    // How long the wait for the worker may last: until the kill timer's
    // next deadline, or the interrupted run's.
    int poll_timeout(const Lane& lane) const {
        int timeout = lane.timer.poll_timeout(lane.running);
        if (interrupted_at_ && !lane.killed_for_interruption) {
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
    void judge_ending(const Lane& lane, const WorkerExit& exit) {
        // A worker that had sent its end as the run was interrupted may have
        // got the signal passed on as it ended: that ending is the run's.
        const std::optional<int> signal = interruption::caught_signal();
        const bool by_the_interruption =
            signal && !exit.killed && WIFSIGNALED(exit.status) && WTERMSIG(exit.status) == *signal;
        const bool clean =
            by_the_interruption || (!exit.killed && WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0);
        if (!clean) {
            a_worker_ended_badly_ = true;
            const std::string how =
                exit.killed ? "was still running " + std::to_string(kWorkerGrace.count()) +
                                  " seconds after its last case, and was killed"
                            : "ended by " + ending_of(std::nullopt, exit.status) + " after its last case";
            struct stat notes {};
            const bool wrote = ::fstat(lane.worker.notes, &notes) == 0 && notes.st_size > 0;
            (void)capture::write_all_raw(2, "error: the worker process " + how + (wrote ? ", writing:\n" : "\n"));
        }
        char chunk[64 * 1024];
        bool ends_line = true;
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(lane.worker.notes, chunk, sizeof chunk, at);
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

    IoResult<> on_message(Lane& lane, worker_link::Message message) {
        auto* event = std::get_if<worker_link::CaseEvent>(&message);
        // The supervisor announced the run itself.
        if (event == nullptr) return {};
        const std::optional<std::size_t> found = names_.find(event->name);
        if (!found) return {};
        const std::size_t id = *found;
        lane.progressed = true;
        switch (event->kind) {
            case worker_link::CaseEvent::Kind::Started:
                lane.running.push_back(Running{id, Running::Clock::now()});
                lane.stretch_cases.push_back(id);
                lane_of_[id] = &lane;
                return announce_started(id);
            case worker_link::CaseEvent::Kind::Timeout:
                if (finished_[id]) return {};
                if (!announced_[id]) {
                    timeout_held_[id] = true;
                    return {};
                }
                return sink_.on_event(TestTimeout{plan_.at(id)});
            case worker_link::CaseEvent::Kind::Finished: break;
        }
        take_printed_until_finished(lane, id);
        if (lane.timer.is_cut_by_stop(event->completion)) {
            // Reported by the supervisor once the worker has gone, or run again.
            if (id == *lane.timer.stopped_for()) lane.stopped_output = std::move(event->completion.captured_output);
            return {};
        }
        std::erase_if(lane.running, [id](const Running& run) { return run.id == id; });
        const bool holds_note =
            event->output_held_the_note || worker_link::holds_the_note(event->completion.captured_output);
        // Workers side by side each write the note into their first failure
        // report; the run shows it once, in the first reported.
        if (holds_note && first_report_written_) drop_note(event->completion.captured_output);
        first_report_written_ = first_report_written_ || holds_note;
        if (finished_[id] && held_at(id) == held_failures_.end()) return {};
        finished_[id] = true;
        TestCompletion completion = std::move(event->completion);
        completion.captured_output += take_printed(lane, id);
        completion.sequence_number = id;
        completion.descriptor = plan_.at(id);
        // What changes as a case runs: the reason it ignored itself with.
        if (completion.ignore_reason) completion.descriptor.ignore_message = *completion.ignore_reason;
        if (!alone_ && !interruption::caught_signal() && plan_.runs_again_alone(id, completion.outcome, lane.at_once)) {
            held_failures_.push_back(std::move(completion));
            return {};
        }
        return report_finished(std::move(completion));
    }

    IoResult<> announce_started(std::size_t id) {
        if (announced_[id]) return {};
        if (side_by_side_) {
            worker_started_[id] = true;
            return announce_in_order();
        }
        announced_[id] = true;
        return sink_.on_event(TestStarted{plan_.at(id)});
    }

    // The note line taken out of what a case printed, when it is there as
    // a whole in memory (output that went to a file keeps it).
    static void drop_note(CapturedOutput& output) {
        if (output.in_file()) return;
        std::string text = output.text();
        const std::size_t at = text.find(backtrace_note());
        if (at == std::string::npos) return;
        text.erase(at, backtrace_note().size());
        output = CapturedOutput(std::move(text));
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
        if (side_by_side_ && !announced_[completion.sequence_number]) {
            const std::size_t id = completion.sequence_number;
            held_finishes_.emplace(id, std::move(completion));
            return {};
        }
        return deliver_finished(std::move(completion));
    }

    // What the worker's standard output and error held up to the mark of
    // case `id`, which has just finished, goes to the case that ran all that
    // while alone; the next stretch starts with the cases still running.
    void take_printed_until_finished(Lane& lane, std::size_t id) {
        if (!lane.tap) return;
        std::string printed;
        (void)lane.tap->take_until_mark(printed);
        blame_printed(lane, printed);
        lane.stretch_cases.clear();
        for (const Running& run : lane.running) {
            if (run.id != id) lane.stretch_cases.push_back(run.id);
        }
    }

    // Bytes written while exactly one case ran are that case's, shown in its
    // block; others are no case's, and go to standard error as they came.
    static void blame_printed(Lane& lane, std::string_view bytes) {
        if (bytes.empty()) return;
        const std::vector<std::size_t>& cases = lane.stretch_cases;
        const bool alone = !cases.empty() && std::all_of(cases.begin(), cases.end(),
                                                         [&](std::size_t id) { return id == cases.front(); });
        if (alone) {
            lane.printed[cases.front()] += bytes;
        } else {
            (void)capture::write_all_raw(2, bytes);
        }
    }

    static std::string take_printed(Lane& lane, std::size_t id) {
        const auto found = lane.printed.find(id);
        if (found == lane.printed.end()) return {};
        std::string bytes = std::move(found->second);
        lane.printed.erase(found);
        return bytes;
    }

    IoResult<> report_crashed(Lane& lane, std::size_t id, CapturedOutput output, const std::string& note) {
        finished_[id] = true;
        std::erase_if(lane.running, [id](const Running& run) { return run.id == id; });
        if (auto status = announce_started(id); !status) return status;
        TestCompletion completion;
        completion.sequence_number = id;
        completion.descriptor = plan_.at(id);
        completion.outcome = TestOutcome::failed();
        output += take_printed(lane, id);
        output.add_note(note);
        completion.captured_output = std::move(output);
        return report_finished(std::move(completion));
    }

    // The worker died: its culprit is reported, and what it had not
    // reported goes into the batches the plan gives.
    Result<std::optional<RunSummary>, SupervisedFailure> after_death(Lane& lane) {
        std::optional<CrashRecord> record = lane.timer.stopped_for() ? std::nullopt : std::move(lane.record);
        lane.record.reset();
        if (const std::optional<int> signal = interruption::caught_signal()) {
            // The worker was ended along with the run: what it was running
            // is cut short, as the run loop would have reported it.
            const CutShort cut{CutShort::Cause::Signal, *signal, 0, {}};
            if (auto status = report_cut(lane, cut); !status) {
                return Unexpected(SupervisedFailure(RunFailure{status.error()}));
            }
            return std::optional<RunSummary>(RunSummary{true, false, cut});
        }
        std::optional<std::size_t> culprit;
        std::string note;
        CapturedOutput output;
        if (const std::optional<std::size_t>& stopped = lane.timer.stopped_for()) {
            // Unless it finished just as it was stopped: then only the cases
            // beside it were cut, and they run again.
            if (!finished_[*stopped]) culprit = stopped;
            output = std::move(lane.stopped_output);
            note = lane.timer.note();
        } else {
            if (record) {
                if (const std::optional<std::size_t> named = names_.find(record->name);
                    named && std::any_of(lane.running.begin(), lane.running.end(),
                                         [&](const Running& run) { return run.id == *named; })) {
                    culprit = named;
                    output = std::move(record->output);
                }
            }
            if (!culprit && lane.running.size() == 1) culprit = lane.running.front().id;
            note = lane.broken
                       ? "note: the runner's link to the process was written over while this case ran"
                       : "note: the process ended by " + ending_of(record, lane.death_status) + " while this case ran";
        }
        if (!culprit && !lane.progressed) {
            const bool nothing_reported = std::find(announced_.begin(), announced_.end(), true) == announced_.end();
            return Unexpected(SupervisedFailure(WorkerFailure{
                lane.broken
                    ? std::string("the runner's link to the worker process was written over before it ran a case")
                    : "the worker process ended by " + ending_of(record, lane.death_status) + " before it ran a case",
                lane.started_anew && nothing_reported}));
        }
        if (culprit && output.empty()) {
            // Nothing ran in the worker as it died to say what the case had
            // printed (a signal nothing handles, a crash with its signal
            // blocked, an _exit): its shared copy does.
            if (const auto copy = lane.left_copies.find(*culprit); copy != lane.left_copies.end()) {
                output = copy->second;
            }
        }
        if (culprit) {
            if (auto status = report_crashed(lane, *culprit, std::move(output), note); !status) {
                return Unexpected(SupervisedFailure(RunFailure{status.error()}));
            }
            if (plan_.stops_after(TestOutcome::failed())) {
                return std::optional<RunSummary>(RunSummary{true, false, std::nullopt});
            }
        }
        std::vector<std::size_t> unknown;
        if (!culprit) {
            for (const Running& run : lane.running) unknown.push_back(run.id);
        }
        lane.batches = plan_.after_death(unknown, finished_, lane.thread_count, lane.share ? &*lane.share : nullptr);
        lane.running.clear();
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
    bool side_by_side_ = false;    // the lanes run at once
    // Side by side: the tests in run order, how far their starts have been
    // announced, which have started in their workers, and what waits for
    // its case's start to be announced (see announce_in_order).
    std::vector<std::size_t> start_order_;
    std::size_t next_start_ = 0;
    std::vector<bool> worker_started_;
    std::vector<bool> timeout_held_;
    std::map<std::size_t, TestCompletion> held_finishes_;
    std::vector<Lane*> lane_of_;  // the lane that last started each case
    // A failure that ends the run (fail-fast) has been reported: nothing
    // more is, but from the lane it came from (`stopping_`), until its
    // worker has ended.
    bool stop_delivered_ = false;
    Lane* stopping_ = nullptr;
    std::optional<Clock::time_point> interrupted_at_;  // when the supervisor found the run interrupted
    bool first_report_written_ = false;
    bool a_worker_ended_badly_ = false;
    const std::uint32_t key_;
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
