#include "run/isolation/supervisor.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "run/capture/capture.hpp"
#include "run/faults/crash.hpp"
#include "run/faults/failure_report.hpp"
#include "run/faults/interruption.hpp"
#include "run/isolation/worker_link.hpp"
#include "run/threads/cpu_affinity.hpp"
#include "select/shuffle.hpp"

extern char** environ;

namespace testrun::supervision {
namespace {

using Clock = std::chrono::steady_clock;

// How long a worker that is stopped for a case past TESTRUN_KILL_AFTER has
// to send what it has before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(2);

// How long the supervisor lets a stream of events gather between reads, at
// most: far below what a reader of the report notices, and long enough that
// its wake-ups take next to nothing from cases that keep every core busy.
constexpr std::int64_t kLongestPauseNanos = 2'000'000;
// What the events gathered in one pause may cost to take in after the worker
// has ended: the busier the supervisor is taking them in, the shorter its
// pauses, so that it never falls far behind a fast stream.
constexpr std::int64_t kTailBudgetNanos = 250'000;

// The pause after taking in events for `busy` of the last `cycle`.
std::int64_t pause_nanos(Clock::duration busy, Clock::duration cycle) {
    const std::int64_t busy_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(busy).count();
    const std::int64_t idle_nanos =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(cycle - busy).count());
    if (busy_nanos <= 0 || idle_nanos >= kLongestPauseNanos * busy_nanos / kTailBudgetNanos) return kLongestPauseNanos;
    return kTailBudgetNanos * idle_nanos / busy_nanos;
}

bool parse_descriptor(std::string_view& text, int& fd) {
    int value = 0;
    std::size_t used = 0;
    while (used < text.size() && text[used] >= '0' && text[used] <= '9' && value < 1'000'000) {
        value = value * 10 + (text[used] - '0');
        ++used;
    }
    if (used == 0) return false;
    fd = value;
    text.remove_prefix(used);
    if (!text.empty() && text.front() == ',') text.remove_prefix(1);
    return true;
}

void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether this process runs one thread: only then can a forked child go on
// running the program's code, since no other thread holds a lock it needs.
// Unknown counts as more.
bool only_thread() {
    char text[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // After the name in parentheses, the threads are the eighteenth field.
    const char* field = std::strrchr(text, ')');
    for (int skipped = 0; field != nullptr && skipped < 18; ++skipped) field = std::strchr(field + 1, ' ');
    return field != nullptr && field[1] == '1' && field[2] == ' ';
}

// In a worker just forked: SIGINT and SIGTERM wait until it can cut its run
// short, and it never outlives the supervisor.
void enter_worker(pid_t supervisor) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != supervisor) ::_exit(127);
}

// The prepared run's cases by position: the tests, then the benchmarks; and
// found by name through a table of positions (open addressing), which costs
// a few bytes a case where a map of names would cost tens.
class CaseTable {
public:
    explicit CaseTable(const PreparedRun& prepared) : prepared_(prepared) {
        std::size_t slots = 16;
        while (slots < 2 * size()) slots *= 2;
        slots_.assign(slots, kEmpty);
        for (std::size_t id = 0; id < size(); ++id) {
            std::size_t slot = first_slot(at(id).name);
            while (slots_[slot] != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = static_cast<std::uint32_t>(id);
        }
    }
    std::size_t size() const { return prepared_.tests.size() + prepared_.benchmarks.size(); }
    const TestDescriptor& at(std::size_t id) const {
        return id < prepared_.tests.size() ? *prepared_.tests[id] : *prepared_.benchmarks[id - prepared_.tests.size()];
    }
    std::optional<std::size_t> find(std::string_view name) const {
        for (std::size_t slot = first_slot(name); slots_[slot] != kEmpty; slot = (slot + 1) & (slots_.size() - 1)) {
            if (at(slots_[slot]).name == name) return slots_[slot];
        }
        return std::nullopt;
    }
    bool is_test(std::size_t id) const { return id < prepared_.tests.size(); }
    const PreparedRun& prepared() const { return prepared_; }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;

    std::size_t first_slot(std::string_view name) const {
        return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
    }

    const PreparedRun& prepared_;
    std::vector<std::uint32_t> slots_;
};

// What a worker left in its record file when a case brought it down.
struct CrashRecord {
    char kind = 0;
    int number = 0;
    std::string name;
    CapturedOutput output;
};

std::optional<CrashRecord> read_record(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) return std::nullopt;
    std::string head(static_cast<std::size_t>(std::min<off_t>(status.st_size, 8192)), '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got <= 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(got));
    const std::size_t line_end = head.find('\n');
    if (line_end == std::string::npos || line_end < 2) return std::nullopt;
    CrashRecord record;
    record.kind = head[0];
    unsigned long number = 0;
    unsigned long length = 0;
    if (std::sscanf(head.c_str() + 1, " %lu %lu", &number, &length) != 2) return std::nullopt;
    record.number = static_cast<int>(number);
    const std::size_t name_start = line_end + 1;
    if (name_start + length > head.size()) return std::nullopt;
    record.name = head.substr(name_start, length);
    capture::CaptureBuffer output;
    std::uint64_t offset = name_start + length;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t read = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        output.append(std::string_view(chunk, static_cast<std::size_t>(read)));
        offset += static_cast<std::uint64_t>(read);
    }
    record.output = output.take();
    return record;
}

// A worker started for a batch of cases, with its end of the link.
struct Worker {
    pid_t pid = -1;
    int events = -1;   // read end
    int orders = -1;   // write end
    int records = -1;  // the record file
    int pidfd = -1;
};

struct Batch {
    // In run order; none for the whole run, in the order the worker draws.
    std::optional<std::vector<std::size_t>> cases;
    std::size_t thread_count = 1;
};

// One started case of the current worker.
struct Running {
    std::size_t id;
    Clock::time_point started;
};

class Supervisor {
public:
    Supervisor(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
               const SupervisorSettings& settings)
        : config_(config),
          cases_(prepared),
          sink_(sink),
          settings_(settings),
          finished_(cases_.size(), false),
          announced_(cases_.size(), false) {}

    Result<RunSummary, SupervisedFailure> run() {
        if (auto status = sink_.on_event(FilteredOut{cases_.prepared().filtered_out}); !status) {
            return Unexpected(SupervisedFailure(RunFailure{status.error()}));
        }
        if (auto status = sink_.on_event(RunStarted{cases_.size(), settings_.shuffle_seed}); !status) {
            return Unexpected(SupervisedFailure(RunFailure{status.error()}));
        }
        std::deque<Batch> batches;
        if (cases_.size() > 0) batches.push_back(Batch{std::nullopt, settings_.thread_count});
        while (!batches.empty()) {
            Batch batch = std::move(batches.front());
            batches.pop_front();
            if (batch.cases && batch.cases->empty()) continue;
            Result<Worker, std::string> started = start_worker(batch);
            if (!started) return Unexpected(SupervisedFailure(WorkerFailure{started.error()}));
            worker_ = started.value();
            Result<std::optional<RunSummary>, SupervisedFailure> ended = follow(batch);
            end_worker();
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
    // The order execute_run would start the cases in.
    std::vector<std::size_t> run_order() const {
        std::vector<std::size_t> order;
        const std::vector<const TestDescriptor*>& tests = cases_.prepared().tests;
        if (settings_.shuffle_seed.has_value()) {
            std::vector<std::string_view> names;
            names.reserve(tests.size());
            for (const TestDescriptor* descriptor : tests) names.push_back(descriptor->name);
            order = shuffle_order(names, *settings_.shuffle_seed);
        } else {
            for (std::size_t id = 0; id < tests.size(); ++id) order.push_back(id);
        }
        for (std::size_t id = tests.size(); id < cases_.size(); ++id) order.push_back(id);
        return order;
    }

    Result<Worker, std::string> start_worker(const Batch& batch) {
        int events[2] = {-1, -1};
        int orders[2] = {-1, -1};
        if (::pipe2(events, O_CLOEXEC) != 0) return Unexpected(cannot_start());
        if (::pipe2(orders, O_CLOEXEC) != 0) {
            close_quietly(events[0]);
            close_quietly(events[1]);
            return Unexpected(cannot_start());
        }
        int records = static_cast<int>(::syscall(SYS_memfd_create, "testrun crash record", MFD_CLOEXEC));
        if (records < 0) {
            for (int* fd : {&events[0], &events[1], &orders[0], &orders[1]}) close_quietly(*fd);
            return Unexpected(cannot_start());
        }
        const pid_t parent = ::getpid();
        pid_t pid = -1;
        // The worker starts on this CPU, where its supervisor is about to
        // wait for it, rather than on an idle one that must first be woken;
        // it puts back the usual CPUs before anything else.
        PinToCurrentCpu pin;
        if (settings_.become_worker && only_thread()) {
            // The worker is this process as it is now: the run is prepared
            // and no case has run. Held standard I/O goes out once, here.
            std::fflush(nullptr);
            pid = ::fork();
            if (pid == 0) {
                pin.suspend();
                enter_worker(parent);
                ::close(events[0]);
                ::close(orders[1]);
                settings_.become_worker(WorkerLink{events[1], orders[0], records});
                ::_exit(127);
            }
        } else {
            // Another thread may hold a lock the child would need: the worker
            // starts anew from the program. Everything the child needs is
            // made before the fork: it only calls what is safe between fork
            // and exec.
            const std::string link = std::string(kWorkerVariable) + "=" + std::to_string(events[1]) + "," +
                                     std::to_string(orders[0]) + "," + std::to_string(records);
            std::vector<char*> envp;
            for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) envp.push_back(*entry);
            envp.push_back(const_cast<char*>(link.c_str()));
            envp.push_back(nullptr);
            std::vector<char*> argv;
            for (const std::string& arg : settings_.args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            const int child_ends[] = {events[1], orders[0], records};
            pid = ::fork();
            if (pid == 0) {
                pin.suspend();
                enter_worker(parent);
                for (int fd : child_ends) ::fcntl(fd, F_SETFD, 0);
                ::execve("/proc/self/exe", argv.data(), envp.data());
                ::_exit(127);
            }
        }
        close_quietly(events[1]);
        close_quietly(orders[0]);
        if (pid < 0) {
            close_quietly(events[0]);
            close_quietly(orders[1]);
            close_quietly(records);
            return Unexpected(cannot_start());
        }
        Worker worker;
        worker.pid = pid;
        worker.events = events[0];
        worker.orders = orders[1];
        worker.records = records;
        worker.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ::fcntl(worker.events, F_SETFL, O_NONBLOCK);
        // Room for the events of a pause between reads, and more: a worker
        // never waits for the supervisor to read (the system's limit may
        // keep the pipe smaller, which only costs a wait now and then).
        ::fcntl(worker.events, F_SETPIPE_SZ, 1024 * 1024);
        interruption::forward_to(pid);

        worker_link::Orders given;
        given.thread_count = batch.thread_count;
        given.acknowledge = config_.no_capture;
        given.first_report_written = first_report_written_;
        if (batch.cases) {
            given.cases = batch.cases;
        } else {
            given.shuffle_seed = settings_.shuffle_seed;
        }
        // A worker that dies before it reads them is found as any other.
        (void)capture::write_all_raw(worker.orders, worker_link::encode_orders(given));
        return worker;
    }

    static std::string cannot_start() {
        return std::string("cannot start a worker process to run the cases: ") + std::strerror(errno);
    }

    void end_worker() {
        interruption::forward_to(0);
        close_quietly(worker_.events);
        close_quietly(worker_.orders);
        close_quietly(worker_.records);
        close_quietly(worker_.pidfd);
    }

    // Reads the worker's messages until it ends or dies. A summary when the
    // run is over; none when the worker died (died_ set) or finished its batch.
    Result<std::optional<RunSummary>, SupervisedFailure> follow(const Batch& batch) {
        running_.clear();
        died_ = false;
        killed_ = std::nullopt;
        force_killed_ = false;
        killed_output_ = CapturedOutput();
        progressed_ = false;
        worker_link::EventDecoder decoder;
        std::optional<worker_link::WorkerEnd> end;
        std::optional<SupervisedFailure> failure;
        bool gone = false;
        char buffer[64 * 1024];
        const auto deliver = [&](worker_link::Message message) {
            if (failure || end) return;
            if (auto* worker_end = std::get_if<worker_link::WorkerEnd>(&message)) {
                end = std::move(*worker_end);
                return;
            }
            if (auto* spawn = std::get_if<worker_link::WorkerSpawnFailure>(&message)) {
                failure = SupervisedFailure(RunFailure{SpawnFailure{spawn->error_number, position_of(*spawn)}, false});
                return;
            }
            if (IoResult<> status = on_message(std::move(message)); !status) {
                failure = SupervisedFailure(RunFailure{status.error(), false});
                return;
            }
            if (config_.no_capture) (void)capture::write_all_raw(worker_.orders, "k");
        };
        Clock::time_point taken_in = Clock::now();  // the end of the last taking in
        while (!gone && !end && !failure) {
            pollfd watched[2] = {{worker_.events, POLLIN, 0}, {worker_.pidfd, POLLIN, 0}};
            const int count = worker_.pidfd >= 0 ? 2 : 1;
            const int ready = ::poll(watched, static_cast<nfds_t>(count), poll_timeout());
            if (ready < 0 && errno != EINTR) break;
            const Clock::time_point woke = Clock::now();
            kill_overdue();
            const bool exited = count == 2 && (watched[1].revents & POLLIN) != 0;
            // Everything the worker wrote before it died is in the pipe by now.
            bool got_any = false;
            for (;;) {
                const ssize_t got = ::read(worker_.events, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got == 0) gone = true;
                if (got <= 0) break;
                got_any = true;
                if (auto status = decoder.feed(std::string_view(buffer, static_cast<std::size_t>(got)), deliver);
                    !status) {
                    failure = SupervisedFailure(WorkerFailure{status.error()});
                    break;
                }
                if (end || failure) break;
            }
            if (exited) gone = true;
            if (got_any && !gone && !end && !failure && !config_.no_capture) {
                // While events stream in, a pause between reads lets them
                // gather: the worker's writes then find nobody waiting on
                // the pipe, and neither process pays a wake-up per event.
                // An event that comes after a quiet pause wakes us at once;
                // so does the worker's end: it closes its end of the orders
                // when it has sent its last event, and dies with it.
                const Clock::time_point now = Clock::now();
                std::int64_t pause = pause_nanos(now - woke, now - taken_in);
                taken_in = now;
                if (const int limit = poll_timeout(); limit >= 0) {
                    pause = std::min<std::int64_t>(pause, std::int64_t{limit} * 1'000'000);
                }
                pollfd ends[2] = {{worker_.orders, 0, 0}, {worker_.pidfd, POLLIN, 0}};
                const timespec wait{0, static_cast<long>(pause)};
                (void)::ppoll(ends, static_cast<nfds_t>(worker_.pidfd >= 0 ? 2 : 1), &wait, nullptr);
            }
        }
        if (failure) {
            ::kill(worker_.pid, SIGKILL);
            reap();
            return Unexpected(std::move(*failure));
        }
        const int status = reap();
        // The end of a worker we stopped is its death.
        if (end && !killed_) {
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

    int poll_timeout() const {
        if (!settings_.kill_after_ms) return -1;
        if (killed_) {
            if (force_killed_) return -1;
            return milliseconds_until(stop_asked_at_ + kStopGrace);
        }
        if (running_.empty()) return -1;
        Clock::time_point earliest = running_.front().started;
        for (const Running& run : running_) earliest = std::min(earliest, run.started);
        return milliseconds_until(earliest + std::chrono::milliseconds(*settings_.kill_after_ms));
    }

    static int milliseconds_until(Clock::time_point when) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
        return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
    }

    // Stops the worker of a case that has run past the limit: first with
    // SIGTERM, which the worker takes as a cut of its run (so that what the
    // case printed comes back with it), then, if it is still there after a
    // grace period, with SIGKILL.
    void kill_overdue() {
        if (!settings_.kill_after_ms) return;
        const Clock::time_point now = Clock::now();
        if (killed_) {
            if (!force_killed_ && now >= stop_asked_at_ + kStopGrace) {
                force_killed_ = true;
                ::kill(worker_.pid, SIGKILL);
            }
            return;
        }
        const auto limit = std::chrono::milliseconds(*settings_.kill_after_ms);
        for (const Running& run : running_) {
            if (now - run.started >= limit) {
                killed_ = run.id;
                stop_asked_at_ = now;
                ::kill(worker_.pid, SIGTERM);
                return;
            }
        }
    }

    // The worker's report of a case it cut short because we stopped it.
    bool is_cut_by_stop(const TestCompletion& completion) const {
        static const TestOutcome cut =
            TestOutcome::failed_with_message(CutShort{CutShort::Cause::Signal, SIGTERM, 0, {}}.message_for(0));
        return killed_.has_value() && completion.outcome == cut;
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
        const std::optional<std::size_t> found = cases_.find(event->name);
        if (!found) return {};
        const std::size_t id = *found;
        progressed_ = true;
        switch (event->kind) {
            case worker_link::CaseEvent::Kind::Started:
                running_.push_back(Running{id, Clock::now()});
                if (announced_[id]) return {};
                announced_[id] = true;
                return sink_.on_event(TestStarted{cases_.at(id)});
            case worker_link::CaseEvent::Kind::Timeout:
                if (finished_[id]) return {};
                return sink_.on_event(TestTimeout{cases_.at(id)});
            case worker_link::CaseEvent::Kind::Finished: break;
        }
        if (is_cut_by_stop(event->completion)) {
            // Reported by the supervisor once the worker has gone, or run again.
            if (id == *killed_) killed_output_ = std::move(event->completion.captured_output);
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
        completion.descriptor = cases_.at(id);
        // What changes as a case runs: the reason it ignored itself with.
        if (completion.ignore_reason) completion.descriptor.ignore_message = *completion.ignore_reason;
        return sink_.on_event(TestFinished{std::move(completion)});
    }

    IoResult<> report_crashed(std::size_t id, CapturedOutput output, const std::string& note) {
        finished_[id] = true;
        std::erase_if(running_, [id](const Running& run) { return run.id == id; });
        if (!announced_[id]) {
            announced_[id] = true;
            if (auto status = sink_.on_event(TestStarted{cases_.at(id)}); !status) return status;
        }
        TestCompletion completion;
        completion.sequence_number = id;
        completion.descriptor = cases_.at(id);
        completion.outcome = TestOutcome::failed();
        const std::string text = output.empty() ? std::string() : output.text();
        if (!output.empty() && output.size() > 0) {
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
    // reported goes into the next batches.
    Result<std::optional<RunSummary>, SupervisedFailure> after_death(std::deque<Batch>& batches) {
        std::optional<CrashRecord> record = killed_ ? std::nullopt : std::move(record_);
        record_.reset();
        if (const std::optional<int> signal = interruption::caught_signal()) {
            // The worker was ended along with the run: what it was running
            // is cut short, as the run loop would have reported it.
            CutShort cut{CutShort::Cause::Signal, *signal, 0, {}};
            for (const Running& run : std::vector<Running>(running_)) {
                TestCompletion completion;
                completion.sequence_number = run.id;
                completion.descriptor = cases_.at(run.id);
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
        if (killed_) {
            // Unless it finished just as it was stopped: then only the cases
            // beside it were cut, and they run again.
            if (!finished_[*killed_]) culprit = killed_;
            output = std::move(killed_output_);
            note = "note: killed after " + std::to_string(*settings_.kill_after_ms) + " ms";
        } else {
            if (record) {
                if (const std::optional<std::size_t> named = cases_.find(record->name);
                    named && std::any_of(running_.begin(), running_.end(),
                                         [&](const Running& run) { return run.id == *named; })) {
                    culprit = named;
                    output = std::move(record->output);
                }
            }
            if (!culprit && running_.size() == 1) culprit = running_.front().id;
            note = "note: the process ended by " + ending_of(record) + " while this case ran";
        }
        if (!culprit && !progressed_) {
            return Unexpected(SupervisedFailure(
                WorkerFailure{"the worker process ended by " + ending_of(record) + " before it ran a case"}));
        }
        if (culprit) {
            if (auto status = report_crashed(*culprit, std::move(output), note); !status) {
                return Unexpected(SupervisedFailure(RunFailure{status.error()}));
            }
            if (config_.fail_fast) return std::optional<RunSummary>(RunSummary{true, false, std::nullopt});
        }
        // With no culprit among several cases, each runs again alone: the
        // one that crashes again is reported then.
        std::vector<std::size_t> alone;
        if (!culprit) {
            for (const Running& run : running_) alone.push_back(run.id);
        }
        std::vector<std::size_t> rest;
        for (std::size_t id : run_order()) {
            if (!finished_[id] && std::find(alone.begin(), alone.end(), id) == alone.end()) rest.push_back(id);
        }
        batches.clear();
        for (std::size_t id : alone) batches.push_back(Batch{std::vector<std::size_t>{id}, 1});
        batches.push_back(Batch{std::move(rest), settings_.thread_count});
        running_.clear();
        return std::optional<RunSummary>();
    }

    std::string ending_of(const std::optional<CrashRecord>& record) const {
        if (record) {
            if (record->kind == crash::kExitRecord) return "exit status " + std::to_string(record->number);
            return signal_description(record->number);
        }
        if (WIFSIGNALED(death_status_)) return signal_description(WTERMSIG(death_status_));
        return "exit status " + std::to_string(WEXITSTATUS(death_status_));
    }

    const RunConfig& config_;
    CaseTable cases_;
    RunEventSink& sink_;
    const SupervisorSettings& settings_;
    std::vector<bool> finished_;   // reported finished
    std::vector<bool> announced_;  // reported started
    Worker worker_;
    std::vector<Running> running_;  // of the current worker, in the order they started
    bool died_ = false;
    bool progressed_ = false;
    bool first_report_written_ = false;
    int death_status_ = 0;
    std::optional<std::size_t> killed_;  // the case whose worker we stopped
    Clock::time_point stop_asked_at_;
    bool force_killed_ = false;
    CapturedOutput killed_output_;  // what it had printed, when the worker sent it
    std::optional<CrashRecord> record_;
};

}  // namespace

std::string signal_description(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return "signal " + std::to_string(signal) +
           (abbreviation != nullptr ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

std::optional<WorkerLink> take_worker_link(const char* program) {
    const char* value = std::getenv(kWorkerVariable);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    WorkerLink link;
    const bool parsed = parse_descriptor(text, link.events) && parse_descriptor(text, link.orders) &&
                        parse_descriptor(text, link.records);
    ::unsetenv(kWorkerVariable);
    if (!parsed) return std::nullopt;
    for (int fd : {link.events, link.orders, link.records}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (program != nullptr) {
        const char* slash = std::strrchr(program, '/');
        ::prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : program, 0, 0, 0);
    }
    return link;
}

bool run_worker(const WorkerLink& link, const RunConfig& config, const PreparedRun& prepared,
                RunLoopSettings settings) {
    Result<worker_link::Orders, std::string> orders = worker_link::read_orders(link.orders);
    if (!orders) return false;
    settings.thread_count = orders->thread_count;
    settings.shuffle_seed = orders->shuffle_seed;
    PreparedRun part;
    const PreparedRun* to_run = &prepared;
    if (orders->cases) {
        // The cases named, in the order given: the order is the supervisor's.
        // They refer to the descriptors `prepared` refers to or keeps, which
        // outlive the part.
        const CaseTable table(prepared);
        part.filtered_out = prepared.filtered_out;
        for (std::size_t id : *orders->cases) {
            if (id >= table.size()) continue;
            (table.is_test(id) ? part.tests : part.benchmarks).push_back(&table.at(id));
        }
        settings.shuffle_seed = std::nullopt;
        to_run = &part;
    }
    if (orders->first_report_written) mark_first_failure_report_written();
    crash::report_to_supervisor(link.records);
    worker_link::EventEncoder encoder(link.events, config.show_output,
                                      orders->acknowledge ? std::optional<int>(link.orders) : std::nullopt);
    const Result<RunSummary, RunFailure> summary = execute_run(config, *to_run, encoder, settings);
    if (!summary) {
        if (const auto* spawn = std::get_if<SpawnFailure>(&summary.error().error)) {
            (void)encoder.send_spawn_failure(worker_link::WorkerSpawnFailure{spawn->error_number, spawn->where.file,
                                                                             spawn->where.line, spawn->where.column});
        }
        return summary.error().cases_left_running;
    }
    (void)encoder.send_end(worker_link::WorkerEnd{summary->stopped_early, summary->cut_short});
    // Wakes a supervisor that waits for more events: there are none.
    ::close(link.orders);
    return summary->cases_left_running;
}

Result<RunSummary, SupervisedFailure> supervise_run(const RunConfig& config, const PreparedRun& prepared,
                                                    RunEventSink& sink, const SupervisorSettings& settings) {
    Supervisor supervisor(config, prepared, sink, settings);
    return supervisor.run();
}

}  // namespace testrun::supervision
