#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io.hpp"
#include "base/result.hpp"
#include "run/capture/capture.hpp"
#include "run/faults/interruption.hpp"
#include "run/model/outcome.hpp"
#include "run/model/run_event.hpp"

// The link between the process that supervises a run and the worker process
// that runs its cases: what the supervisor orders at the start, and the run's
// events coming back in a compact binary form. Both ends are the same
// program, so integers travel in the machine's own byte order.
namespace testrun::worker_link {

// The check a frame of the link carries: a keyed mix of its bytes, 8 at a
// time, which bytes a case wrote into the link by accident match only by a
// chance of one in four billion.
class FrameCheck {
public:
    explicit FrameCheck(std::uint32_t key);
    void add(std::string_view bytes);
    std::uint32_t value() const;

private:
    void mix(std::uint64_t word);

    std::uint64_t state_;
    std::uint64_t carry_ = 0;  // the bytes of a word not yet whole
    unsigned carried_ = 0;
    std::uint64_t length_ = 0;
};

// What the supervisor tells a worker before it runs anything.
struct Orders {
    std::size_t thread_count = 1;
    std::optional<std::uint64_t> shuffle_seed;
    // The cases to run, in this order, by their position among the prepared
    // tests followed by the benchmarks; none: the whole prepared run.
    std::optional<std::vector<std::size_t>> cases;
    // Wait for the supervisor to have reported each event before going on:
    // needed when cases write to the console themselves (--no-capture), so
    // that their output and the report's lines keep their order.
    bool acknowledge = false;
    // An earlier worker of the run has written the first failure report.
    bool first_report_written = false;
    // The run's key, which every frame the worker sends starts with.
    std::uint32_t key = 0;
    // Workers side by side: where this one's case launchers begin among the
    // CPUs (RunLoopSettings::first_launcher_cpu).
    std::optional<std::uint64_t> first_launcher_cpu;
    // The supervisor's ends of the events and the orders, which the worker
    // opens again (through /proc) when a case closed its own.
    int supervisor_events = -1;
    int supervisor_orders = -1;
    // The supervisor's end of the pipe that is the worker's standard output
    // and error; -1 when the worker has the supervisor's own.
    int supervisor_output = -1;
};

std::string encode_orders(const Orders& orders);
// Reads the orders from the start of the file fd; an error when it ends
// before them.
Result<Orders, std::string> read_orders(int fd);

// A case's event, named by the case: names are unique within a program.
struct CaseEvent {
    enum class Kind : std::uint8_t { Started, Timeout, Finished };
    Kind kind = Kind::Started;
    std::string name;
    // For a finished case: everything but its descriptor and sequence number,
    // which the supervisor has of its own. A passed case's output, which the
    // report shows only with --show-output, is not sent without it; then
    // output_held_the_note says whether it held the note (see holds_the_note).
    TestCompletion completion;
    bool output_held_the_note = false;
};

// How the worker's run ended: its summary, or a case thread that could not
// be made.
struct WorkerEnd {
    bool stopped_early = false;
    std::optional<CutShort> cut_short;
};
struct WorkerSpawnFailure {
    int error_number = 0;
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

using Message = std::variant<FilteredOut, RunStarted, CaseEvent, WorkerEnd, WorkerSpawnFailure>;

// Whether a case's output holds the note of the process's first failure
// report: a worker that goes on with the run then writes it no more, so that
// the run shows it once, as one process would. Only the output of a case
// reported counts: a case run again writes its report again.
bool holds_the_note(const CapturedOutput& output);

// What the worker writes into its standard output and error (the pipe the
// supervisor reads them from) for each finished case, before its event goes:
// every byte before it was written while the cases before the event ran.
// Keyed, like the frames, so that bytes a case prints match it only by a
// chance of one in four billion.
std::string finish_mark(std::uint32_t key);

// The worker's end: every run event goes out on `fd` as it happens (and,
// with acknowledgements, waits for the supervisor's byte on `acknowledgements`).
class EventEncoder final : public RunEventSink {
public:
    // Each frame carries `key`. When a write or a read finds its descriptor
    // closed, `reopen` (when given) may put it back, and it is tried again
    // once.
    EventEncoder(int fd, std::uint32_t key, bool show_output, std::optional<int> acknowledgements,
                 std::function<bool()> reopen = {});

    IoResult<> on_event(RunEvent event) override;
    IoResult<> before_waiting() override;
    IoResult<> send_end(const WorkerEnd& end);
    IoResult<> send_spawn_failure(const WorkerSpawnFailure& failure);
    // From now on every finished case puts finish_mark on `fd` first.
    void mark_finishes_on(int fd);

private:
    IoResult<> send(std::string_view bytes);
    IoResult<> send_to(int fd, std::string_view bytes);
    IoResult<> send_output(const CapturedOutput& output);
    IoResult<> wait_for_acknowledgement();

    int fd_;
    std::uint32_t key_;
    bool show_output_;
    std::optional<int> acknowledgements_;
    std::function<bool()> reopen_;
    int marks_ = -1;
    std::string mark_;
    // Finished cases whose marks go out with their messages: a case's start
    // sends them before it runs, so that no byte it writes comes before them.
    std::size_t marks_held_ = 0;
    std::string marks_out_;
    std::string frame_;
    // Finished cases' messages not yet sent: they go with the next message
    // that must go at once (a case's start, a notice, the end) or before the
    // run waits, so that a case takes one write instead of two.
    std::string held_;
};

// The supervisor's end: bytes in as they arrive, whole messages out. A
// finished case's output goes into a capture buffer as it comes, so that an
// output of any size costs no more memory than the capture allows.
class EventDecoder {
public:
    // For frames that carry `key`.
    explicit EventDecoder(std::uint32_t key) : key_(key) {}

    // Consumes all the bytes; calls `deliver` for every message completed by
    // them. A malformed message, or bytes that are no frame of the link, are
    // an error.
    Result<void, std::string> feed(std::string_view bytes, const std::function<void(Message)>& deliver);
    // Whether bytes of an unfinished message are held: a worker that died
    // while it wrote one.
    bool in_message() const { return state_ != State::Header || !pending_.empty(); }

private:
    enum class State : std::uint8_t { Header, Body, ChunkHeader, Chunk };

    Result<void, std::string> finish_body(const std::function<void(Message)>& deliver);

    std::uint32_t key_;
    State state_ = State::Header;
    std::string pending_;  // the part of a header or body read so far
    char type_ = 0;
    std::string type_and_length_;  // of the frame whose body is coming, for its check
    std::uint32_t wanted_check_ = 0;
    FrameCheck chunk_check_{0};
    std::size_t wanted_ = 0;  // bytes of the body or chunk still to come
    CaseEvent finishing_;
    std::unique_ptr<capture::CaptureBuffer> output_;
};

}  // namespace testrun::worker_link
