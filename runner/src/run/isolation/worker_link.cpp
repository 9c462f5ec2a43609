/*
 * Turns a worker's run events into a checked byte stream and back, and writes and reads the orders
 * a worker starts from. EventEncoder builds each frame in frame_ with begin, the put helpers and
 * seal, gathers sealed frames in held_ and sends them from before_waiting. EventDecoder takes the
 * stream in pieces of whatever size and moves between header, body and chunk states, delivering a
 * message only once its checks hold. A body carries no field names, so the writing and the reading
 * code must agree on the order and width of its fields. Integers travel in the machine's own byte
 * order, so both ends must share it.
 */
#include "run/isolation/worker_link.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "run/faults/failure_report.hpp"

namespace testrun::worker_link {
namespace {

// A frame is the run's key (32 bits), a type byte, the body's length (32
// bits), the check of the type, length and body (32 bits), and the body; a
// finished case's body is followed by its output in chunks, each a length
// (32 bits), the check of the length and the bytes (32 bits) and that many
// bytes, ended by an empty chunk. Bytes that did not come from the encoder
// (a case's write to a descriptor it took for its own) fail the key or the
// check, and the stream is found broken at once.
constexpr char kFilteredOut = 'F';
constexpr char kRunStarted = 'R';
constexpr char kStarted = 'S';
constexpr char kTimeout = 'T';
constexpr char kFinished = 'D';
constexpr char kEnd = 'E';
constexpr char kSpawnFailure = 'X';
// The key takes bytes 0 to 3, the type byte 4, the length 5 to 8 and the check 9 to 12, so the
// body starts at 13. begin writes the fields in this order; seal and the decoder find them by
// these offsets.
constexpr std::size_t kTypeAt = 4;
constexpr std::size_t kLengthAt = 5;
constexpr std::size_t kCheckAt = 9;
constexpr std::size_t kHeaderSize = 13;
constexpr std::size_t kChunkHeaderSize = 8;
// Large enough for every body: names and messages are short, output travels
// in chunks.
constexpr std::uint32_t kMaxBody = 64u * 1024 * 1024;
// Output up to this size goes out with its message in one write.
constexpr std::uint64_t kInlineOutput = 256 * 1024;

// Appends the value as it lies in memory. The argument's type alone decides the width, which is
// why callers cast to fixed-width types: the matching take must name a type of the same size.
template <class T>
void put(std::string& frame, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    frame.append(bytes, sizeof value);
}

// The length goes first, in 32 bits: "abc" takes 7 bytes and an empty text 4.
void put_text(std::string& frame, std::string_view text) {
    put(frame, static_cast<std::uint32_t>(text.size()));
    frame.append(text);
}

// Starts a frame in a buffer that is used again and again. The length and the check are not known
// yet; their places are held by zeros until seal fills them in.
void begin(std::string& frame, std::uint32_t key, char type) {
    frame.clear();
    put(frame, key);
    frame.push_back(type);
    put(frame, std::uint32_t{0});
    put(frame, std::uint32_t{0});
}

// The check of a frame's type, length and body.
std::uint32_t frame_check(std::uint32_t key, std::string_view type_and_length, std::string_view body) {
    FrameCheck check(key);
    check.add(type_and_length);
    check.add(body);
    return check.value();
}

// To be called once the body is complete. The length is written before the check is taken, because
// the check covers it: with a body of 12 bytes the frame is 25 long, the length becomes 12, and
// the check runs over bytes 4 to 8 and 13 to 24. The key is not among those bytes but starts the
// check.
void seal(std::string& frame, std::uint32_t key) {
    const auto length = static_cast<std::uint32_t>(frame.size() - kHeaderSize);
    std::memcpy(frame.data() + kLengthAt, &length, sizeof length);
    const std::uint32_t check = frame_check(key, std::string_view(frame).substr(kTypeAt, kCheckAt - kTypeAt),
                                            std::string_view(frame).substr(kHeaderSize));
    std::memcpy(frame.data() + kCheckAt, &check, sizeof check);
}

// A chunk's head: its length and the check of the length and the bytes.
void put_chunk_head(std::string& into, std::uint32_t key, std::string_view bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // The check runs over the length as it lies in memory, the same bytes the decoder finds at the
    // front of the chunk's head.
    char length_bytes[sizeof length];
    std::memcpy(length_bytes, &length, sizeof length);
    put(into, length);
    put(into, frame_check(key, std::string_view(length_bytes, sizeof length), bytes));
}

// Reads the fields of a body in order; any read past its end marks it bad.
class BodyReader {
public:
    explicit BodyReader(std::string_view body) : body_(body) {}

    // A read past the end yields zero and leaves the body where it was, so callers can read every
    // field first and ask good() once, before they use what they read. The copy through memcpy is
    // needed because fields lie at unaligned places.
    template <class T>
    T take() {
        T value{};
        if (body_.size() < sizeof value) {
            bad_ = true;
            return value;
        }
        std::memcpy(&value, body_.data(), sizeof value);
        body_.remove_prefix(sizeof value);
        return value;
    }
    // The length is compared with what is left of the body before any text is built, so a wrong
    // length cannot cause a large allocation.
    std::string take_text() {
        const auto length = take<std::uint32_t>();
        if (bad_ || body_.size() < length) {
            bad_ = true;
            return {};
        }
        std::string text(body_.substr(0, length));
        body_.remove_prefix(length);
        return text;
    }
    // Bytes left over count as malformed too: they mean that writer and reader disagree on the
    // fields.
    bool good() const { return !bad_ && body_.empty(); }

private:
    std::string_view body_;
    bool bad_ = false;
};

// A pipe may hand over fewer bytes than asked for, so it reads on until the count is reached. The
// end of the stream also gives false, and then errno is not set by the read;
// wait_for_acknowledgement allows for that.
bool read_exactly(int fd, char* into, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, into, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// The same for a file read at a given place: the descriptor's own position neither matters nor
// moves. A count of zero succeeds without a read.
bool read_exactly_at(int fd, char* into, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, into, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        offset += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

// The key sets the starting state, so the check of the same bytes depends on the link they belong
// to.
FrameCheck::FrameCheck(std::uint32_t key) : state_(0x9e3779b97f4a7c15ull ^ (std::uint64_t{key} << 16)) {}

// The multiplication carries changes only towards the higher bits; the shift then folds the high
// bits back into the low ones. Each word is mixed into the result of those before it, so their
// order counts.
void FrameCheck::mix(std::uint64_t word) {
    state_ = (state_ ^ word) * 0xbf58476d1ce4e5b9ull;
    state_ ^= state_ >> 31;
}

// Bytes that do not fill a word of 8 wait in carry_, so the check does not depend on how the input
// was split. After 5 bytes, a call with 10 more completes the word with the first 3, mixes it and
// carries the other 7. The decoder relies on this, as it adds a chunk in the pieces in which it
// arrives.
void FrameCheck::add(std::string_view bytes) {
    length_ += bytes.size();
    while (carried_ != 0 && !bytes.empty()) {
        carry_ |= std::uint64_t{static_cast<unsigned char>(bytes.front())} << (8 * carried_);
        bytes.remove_prefix(1);
        if (++carried_ == 8) {
            mix(carry_);
            carry_ = 0;
            carried_ = 0;
        }
    }
    // Either the carry is empty here or no bytes are left, so whole words can be taken directly.
    // On a little-endian machine memcpy puts the first byte lowest, where the carry puts it as
    // well; the two ways of filling a word agree only because of that.
    for (; bytes.size() >= 8; bytes.remove_prefix(8)) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data(), sizeof word);
        mix(word);
    }
    // At most 7 bytes are left, so the carry never fills up here.
    for (const char byte : bytes) carry_ |= std::uint64_t{static_cast<unsigned char>(byte)} << (8 * carried_++);
}

// Changes nothing in the object, so more bytes could still be added afterwards.
std::uint32_t FrameCheck::value() const {
    // The carried bytes and the length, then a final scramble, so that every
    // input bit reaches every output bit.
    std::uint64_t mixed = (state_ ^ carry_) * 0x94d049bb133111ebull;
    // The length tells apart inputs that differ only in zero bytes at the end: "a" with and
    // without one leaves the same carry.
    mixed ^= length_ + (mixed >> 29);
    mixed *= 0xbf58476d1ce4e5b9ull;
    mixed ^= mixed >> 32;
    return static_cast<std::uint32_t>(mixed);
}

// Searches the output piece by piece, putting the end of what came before in front of each piece.
bool holds_the_note(const CapturedOutput& output) {
    if (output.empty()) return false;
    const std::string_view note = backtrace_note();
    bool found = false;
    std::string tail;  // a note may straddle two pieces
    output.for_each_piece([&](std::string_view piece) {
        if (found) return;
        std::string text = tail;
        text.append(piece);
        found = text.find(note) != std::string::npos;
        // The tail is cut from the joined text, not from the piece alone, so a note spread over
        // several small pieces is found too. With a note of 10 bytes and pieces of 4, the tail
        // grows to 4, 8 and then stays at 10. The min keeps the subtraction from wrapping while
        // the text is shorter than the note.
        tail = text.substr(text.size() - std::min(text.size(), note.size()));
    });
    return found;
}

// The body's length in 64 bits, then the body. read_orders takes the fields in exactly this order,
// so a change here needs the same change there.
std::string encode_orders(const Orders& orders) {
    std::string body;
    put(body, static_cast<std::uint64_t>(orders.thread_count));
    put(body, static_cast<std::uint8_t>(orders.shuffle_seed.has_value()));
    // An optional field is a presence byte and then a value, zero when absent, so later fields
    // keep their places. This value is not cast: its own type has to match the 64 bits that
    // read_orders takes.
    put(body, orders.shuffle_seed.value_or(0));
    put(body, static_cast<std::uint8_t>(orders.acknowledge));
    put(body, static_cast<std::uint8_t>(orders.first_report_written));
    put(body, orders.key);
    put(body, static_cast<std::uint8_t>(orders.first_launcher_cpu.has_value()));
    put(body, orders.first_launcher_cpu.value_or(0));
    put(body, static_cast<std::int32_t>(orders.supervisor_events));
    put(body, static_cast<std::int32_t>(orders.supervisor_orders));
    put(body, static_cast<std::int32_t>(orders.supervisor_output));
    // The presence byte separates two orders that both write a count of zero: no list, with which
    // run_worker runs everything prepared, and an empty list, with which it runs no case.
    put(body, static_cast<std::uint8_t>(orders.cases.has_value()));
    const std::vector<std::size_t> none;
    const std::vector<std::size_t>& cases = orders.cases ? *orders.cases : none;
    put(body, static_cast<std::uint64_t>(cases.size()));
    for (std::size_t index : cases) put(body, static_cast<std::uint64_t>(index));
    std::string framed;
    put(framed, static_cast<std::uint64_t>(body.size()));
    return framed + body;
}

// Reads from the start of the file wherever its position is, and returns orders only when the
// whole body was there and was used up exactly.
Result<Orders, std::string> read_orders(int fd) {
    // The orders of a whole run, or of a few cases, come in one read; a
    // longer list of cases takes a second.
    char first[4096];
    ssize_t got = -1;
    while ((got = ::pread(fd, first, sizeof first, 0)) < 0 && errno == EINTR) {}
    std::uint64_t length = 0;
    // The size is cast to a signed type so that a failed read's -1 counts as too short; compared
    // as unsigned it would be a huge number.
    if (got < static_cast<ssize_t>(sizeof length)) return Unexpected(std::string("the supervisor sent no orders"));
    std::memcpy(&length, first, sizeof length);
    // Bounds the length before the body is resized to it.
    if (length > (std::uint64_t{1} << 32)) return Unexpected(std::string("malformed orders"));
    // With a body of 10000 bytes a full first read holds 4088 of them behind the 8 of the length,
    // and the other 5912 are read from offset 4096. With a short body nothing is left, and the
    // second read has a count of zero.
    const std::size_t in_first = std::min<std::size_t>(static_cast<std::size_t>(got) - sizeof length, length);
    std::string body(first + sizeof length, in_first);
    body.resize(length);
    if (!read_exactly_at(fd, body.data() + in_first, body.size() - in_first,
                         static_cast<off_t>(sizeof length + in_first))) {
        return Unexpected(std::string("the supervisor's orders ended early"));
    }
    BodyReader reader(body);
    Orders orders;
    orders.thread_count = reader.take<std::uint64_t>();
    const bool has_seed = reader.take<std::uint8_t>() != 0;
    const auto seed = reader.take<std::uint64_t>();
    if (has_seed) orders.shuffle_seed = seed;
    orders.acknowledge = reader.take<std::uint8_t>() != 0;
    orders.first_report_written = reader.take<std::uint8_t>() != 0;
    orders.key = reader.take<std::uint32_t>();
    const bool has_first_cpu = reader.take<std::uint8_t>() != 0;
    const auto first_cpu = reader.take<std::uint64_t>();
    if (has_first_cpu) orders.first_launcher_cpu = first_cpu;
    orders.supervisor_events = reader.take<std::int32_t>();
    orders.supervisor_orders = reader.take<std::int32_t>();
    orders.supervisor_output = reader.take<std::int32_t>();
    const bool has_cases = reader.take<std::uint8_t>() != 0;
    const auto count = reader.take<std::uint64_t>();
    // Each index takes 8 bytes, so a count above an eighth of the body cannot be true. Tested
    // before the reserve, which would otherwise ask for whatever memory the count says.
    if (count > body.size() / sizeof(std::uint64_t)) return Unexpected(std::string("malformed orders"));
    std::vector<std::size_t> cases;
    cases.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) cases.push_back(reader.take<std::uint64_t>());
    // Covers all the fields above as well: any that ran past the end read as zero, and the orders
    // are refused here.
    if (!reader.good() || cases.size() != count) return Unexpected(std::string("malformed orders"));
    if (has_cases) orders.cases = std::move(cases);
    return orders;
}

// Without acknowledgements the encoder never waits for the supervisor. An empty reopen is allowed:
// a closed descriptor is then reported like any other write error.
EventEncoder::EventEncoder(int fd, std::uint32_t key, bool show_output, std::optional<int> acknowledgements,
                           std::function<bool()> reopen)
    : fd_(fd), key_(key), show_output_(show_output), acknowledgements_(acknowledgements), reopen_(std::move(reopen)) {}

// The length of 4 is given because the text starts with a zero byte, at which a plain C string
// would end. With the key behind it the mark is 8 bytes long.
std::string finish_mark(std::uint32_t key) {
    std::string mark("\0TRM", 4);
    put(mark, key);
    return mark;
}

// From here on each finished case counts towards a mark, which before_waiting writes to this
// descriptor. Uses the encoder's key.
void EventEncoder::mark_finishes_on(int fd) {
    marks_ = fd;
    mark_ = finish_mark(key_);
}

IoResult<> EventEncoder::send(std::string_view bytes) { return send_to(fd_, bytes); }

// Writes until everything is out, as one write may take only a part. After an error some of the
// bytes may already have gone.
IoResult<> EventEncoder::send_to(int fd, std::string_view bytes) {
    bool reopened = false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A case closed the link's descriptor: once it is back, the rest goes.
        if (written < 0 && errno == EBADF && !reopened && reopen_) {
            // Tried once in a call, so a descriptor that stays closed ends in an error and not in
            // an endless loop.
            reopened = true;
            if (reopen_()) continue;
            // The attempt to reopen may have changed errno; the caller is to see the write's own
            // error.
            errno = EBADF;
        }
        if (written < 0) return Unexpected(IoError::from_errno(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Each piece goes out as a chunk, its head and its bytes in separate writes, so that a large piece
// is not copied first.
IoResult<> EventEncoder::send_output(const CapturedOutput& output) {
    IoResult<> status;
    std::string chunk;
    output.for_each_piece([&](std::string_view piece) {
        // An empty piece would read as the chunk that ends the output. After a failed send the
        // remaining pieces are passed over, since for_each_piece goes on calling.
        if (!status || piece.empty()) return;
        chunk.clear();
        put_chunk_head(chunk, key_, piece);
        if (status = send(chunk); status) status = send(piece);
    });
    if (!status) return status;
    chunk.clear();
    put_chunk_head(chunk, key_, {});
    return send(chunk);
}

// Blocks until the supervisor sends one byte, whose value does not matter. Returns at once when no
// acknowledgements were asked for.
IoResult<> EventEncoder::wait_for_acknowledgement() {
    if (!acknowledgements_) return {};
    char byte = 0;
    // At the end of the stream the read leaves errno as it was. Without this reset, an old EBADF
    // would look like a closed descriptor and set off a reopening.
    errno = 0;
    if (read_exactly(*acknowledgements_, &byte, 1)) return {};
    if (errno == EBADF && reopen_ && reopen_() && read_exactly(*acknowledgements_, &byte, 1)) return {};
    return Unexpected(IoError::from_errno(EPIPE));
}

// Each event becomes one frame. A finished case with a small output may stay in held_ when nothing
// is acknowledged; every other event goes out at once and takes the held frames ahead of it, so
// the order of events is kept.
IoResult<> EventEncoder::on_event(RunEvent event) {
    if (const auto* filtered = std::get_if<FilteredOut>(&event)) {
        begin(frame_, key_, kFilteredOut);
        put(frame_, static_cast<std::uint64_t>(filtered->count));
    } else if (const auto* run = std::get_if<RunStarted>(&event)) {
        begin(frame_, key_, kRunStarted);
        put(frame_, static_cast<std::uint64_t>(run->count));
        put(frame_, static_cast<std::uint8_t>(run->shuffle_seed.has_value()));
        put(frame_, run->shuffle_seed.value_or(0));
    } else if (const auto* started = std::get_if<TestStarted>(&event)) {
        begin(frame_, key_, kStarted);
        put_text(frame_, started->descriptor.name);
    } else if (const auto* timeout = std::get_if<TestTimeout>(&event)) {
        begin(frame_, key_, kTimeout);
        put_text(frame_, timeout->descriptor.name);
    } else {
        const TestCompletion& completion = std::get<TestFinished>(event).completion;
        // Only counted here: the marks are written together, just before the frames they belong
        // to.
        if (marks_ >= 0) ++marks_held_;
        begin(frame_, key_, kFinished);
        put_text(frame_, completion.descriptor.name);
        put(frame_, static_cast<std::uint8_t>(completion.outcome.kind()));
        put_text(frame_, completion.outcome.message());
        put(frame_, static_cast<std::uint8_t>(completion.run_time.has_value()));
        const Duration run_time = completion.run_time.value_or(Duration{});
        put(frame_, run_time.secs);
        put(frame_, run_time.nanos);
        put(frame_, static_cast<std::uint8_t>(completion.bench.has_value()));
        const BenchSamples bench = completion.bench.value_or(BenchSamples{});
        put(frame_, bench.ns_per_iter);
        put(frame_, bench.deviation);
        // Not sent: a passed case's output when the report will not show it.
        // Only one held in memory is searched for the note; a larger one is
        // read back from its file only to be shown.
        const bool withheld = completion.outcome.kind() == TestOutcome::Kind::Passed && !show_output_;
        const CapturedOutput none;
        // Both choices are const objects, so this refers to the output and does not copy it.
        const CapturedOutput& output = withheld ? none : completion.captured_output;
        put(frame_, static_cast<std::uint8_t>(withheld && !completion.captured_output.in_file() &&
                                              holds_the_note(completion.captured_output)));
        // A case that ignored itself as it ran: its reason.
        put(frame_, static_cast<std::uint8_t>(completion.ignore_reason != nullptr));
        put_text(frame_, completion.ignore_reason ? std::string_view(*completion.ignore_reason) : std::string_view());
        seal(frame_, key_);
        // Judged by what is to be sent: a withheld output takes this way however large it was.
        if (!output.in_file() && output.size() <= kInlineOutput) {
            // The whole message in one piece.
            if (!output.empty()) {
                put_chunk_head(frame_, key_, output.text());
                frame_ += output.text();
            }
            // Needed even without any output, as the decoder delivers the case only when it reads
            // this chunk.
            put_chunk_head(frame_, key_, {});
            held_ += frame_;
            // Acknowledged messages go one at a time; a run of held ones
            // goes before it grows large.
            if (acknowledgements_ || held_.size() >= kInlineOutput) {
                if (IoResult<> status = before_waiting(); !status) return status;
            }
        } else if (IoResult<> status = before_waiting(); !status) {
            // When this succeeds the held frames are out, so the frame and chunks sent directly
            // below keep their place behind them.
            return status;
        } else if (status = send(frame_); !status) {
            return status;
        } else if (status = send_output(completion.captured_output); !status) {
            return status;
        }
        return wait_for_acknowledgement();
    }
    seal(frame_, key_);
    held_ += frame_;
    if (IoResult<> status = before_waiting(); !status) return status;
    return wait_for_acknowledgement();
}

// Sends what has gathered: first the marks, then the held frames. Anything that must not overtake
// a finished case has to pass through here.
IoResult<> EventEncoder::before_waiting() {
    if (marks_held_ > 0) {
        // The marks of the finished cases about to be sent, in one write: a
        // mark that cannot be written costs the supervisor only where the
        // bytes around it belong.
        marks_out_.clear();
        // Counts down to zero, so each finished case is marked once.
        for (; marks_held_ > 0; --marks_held_) marks_out_ += mark_;
        (void)send_to(marks_, marks_out_);
    }
    if (held_.empty()) return {};
    IoResult<> status = send(held_);
    // Emptied even when the send failed: part of it may be out already, and sending it again would
    // repeat those bytes in the stream.
    held_.clear();
    return status;
}

// Goes through held_, so finished cases still waiting there leave before the end does. No
// acknowledgement is awaited.
IoResult<> EventEncoder::send_end(const WorkerEnd& end) {
    begin(frame_, key_, kEnd);
    put(frame_, static_cast<std::uint8_t>(end.stopped_early));
    put(frame_, static_cast<std::uint8_t>(end.cut_short.has_value()));
    const CutShort cut = end.cut_short.value_or(CutShort{});
    put(frame_, static_cast<std::uint8_t>(cut.cause));
    put(frame_, static_cast<std::int32_t>(cut.number));
    put_text(frame_, cut.case_name);
    seal(frame_, key_);
    held_ += frame_;
    return before_waiting();
}

IoResult<> EventEncoder::send_spawn_failure(const WorkerSpawnFailure& failure) {
    begin(frame_, key_, kSpawnFailure);
    put(frame_, static_cast<std::int32_t>(failure.error_number));
    put_text(frame_, failure.file);
    // The line and the column go in their own types, which must be the 32 bits that finish_body
    // takes for each.
    put(frame_, failure.line);
    put(frame_, failure.column);
    seal(frame_, key_);
    held_ += frame_;
    return before_waiting();
}

// Bytes may be cut anywhere and may hold several messages: what is incomplete waits in pending_
// until the next call. A header that comes as 5 and 8 bytes is kept at 5, its key already tested,
// and read when it has 13. After an error the decoder does not look for the next frame, so the
// stream cannot be continued.
Result<void, std::string> EventDecoder::feed(std::string_view bytes, const std::function<void(Message)>& deliver) {
    while (!bytes.empty()) {
        switch (state_) {
            case State::Header: {
                const std::size_t take = std::min(kHeaderSize - pending_.size(), bytes.size());
                pending_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                // A stray write is found by its first bytes, without waiting
                // for a body it seems to announce.
                if (std::uint32_t key = 0; pending_.size() >= sizeof key) {
                    std::memcpy(&key, pending_.data(), sizeof key);
                    if (key != key_) return Unexpected(std::string("a message of the worker without the link's key"));
                }
                // The break leaves only the switch. No bytes are left at this point, so the loop
                // ends too.
                if (pending_.size() < kHeaderSize) break;
                type_ = pending_[kTypeAt];
                std::uint32_t length = 0;
                std::memcpy(&length, pending_.data() + kLengthAt, sizeof length);
                // The check can be tested only when the whole body is there, so a damaged length
                // has to be caught before a body of that size is gathered.
                if (length > kMaxBody) return Unexpected(std::string("a message of the worker is too long"));
                std::memcpy(&wanted_check_, pending_.data() + kCheckAt, sizeof wanted_check_);
                // Kept apart because pending_ is about to hold the body, while the check covers
                // these bytes as well.
                type_and_length_ = pending_.substr(kTypeAt, kCheckAt - kTypeAt);
                pending_.clear();
                wanted_ = length;
                state_ = State::Body;
                // Finished here, because the body state is entered only when more bytes come, and
                // the message would wait for them.
                if (wanted_ == 0) {
                    if (auto status = finish_body(deliver); !status) return status;
                }
                break;
            }
            case State::Body: {
                const std::size_t take = std::min(wanted_, bytes.size());
                pending_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                wanted_ -= take;
                if (wanted_ == 0) {
                    if (auto status = finish_body(deliver); !status) return status;
                }
                break;
            }
            case State::ChunkHeader: {
                const std::size_t take = std::min(kChunkHeaderSize - pending_.size(), bytes.size());
                pending_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                if (pending_.size() < kChunkHeaderSize) break;
                std::uint32_t length = 0;
                std::memcpy(&length, pending_.data(), sizeof length);
                std::memcpy(&wanted_check_, pending_.data() + sizeof length, sizeof wanted_check_);
                // Starts with the length, as put_chunk_head does; the chunk's bytes are added as
                // they arrive.
                chunk_check_ = FrameCheck(key_);
                chunk_check_.add(std::string_view(pending_).substr(0, sizeof length));
                pending_.clear();
                if (length != 0) {
                    wanted_ = length;
                    state_ = State::Chunk;
                    break;
                }
                // The ending chunk has no bytes, so its check covers the length alone.
                if (chunk_check_.value() != wanted_check_) {
                    return Unexpected(std::string("a message of the worker fails its check"));
                }
                if (output_) finishing_.completion.captured_output = output_->take();
                output_.reset();
                state_ = State::Header;
                deliver(std::move(finishing_));
                // What was moved from is in no state to build on, so the next case starts from a
                // fresh event.
                finishing_ = CaseEvent{};
                break;
            }
            case State::Chunk: {
                const std::size_t take = std::min(wanted_, bytes.size());
                // Made with the first bytes of output, so a case without any has no buffer.
                if (!output_) output_ = std::make_unique<capture::CaptureBuffer>();
                // The bytes are stored before their check is known. They leave the decoder only
                // with the finished case, which is not delivered if a chunk fails.
                output_->append(bytes.substr(0, take));
                chunk_check_.add(bytes.substr(0, take));
                bytes.remove_prefix(take);
                wanted_ -= take;
                if (wanted_ != 0) break;
                if (chunk_check_.value() != wanted_check_) {
                    return Unexpected(std::string("a message of the worker fails its check"));
                }
                state_ = State::ChunkHeader;
                break;
            }
        }
    }
    return {};
}

// Called when pending_ holds the whole body. It delivers the message, except for a finished case,
// which is kept in finishing_ until its output has ended.
Result<void, std::string> EventDecoder::finish_body(const std::function<void(Message)>& deliver) {
    if (frame_check(key_, type_and_length_, pending_) != wanted_check_) {
        return Unexpected(std::string("a message of the worker fails its check"));
    }
    // The reader only views pending_, so that may be cleared only after the last field was read.
    // Texts are copied out and outlast it.
    BodyReader reader(pending_);
    const char type = type_;
    // What follows most bodies; a finished case changes it to a chunk's head below.
    state_ = State::Header;
    std::optional<Message> message;
    if (type == kFilteredOut) {
        message = FilteredOut{reader.take<std::uint64_t>()};
    } else if (type == kRunStarted) {
        RunStarted started;
        started.count = reader.take<std::uint64_t>();
        const bool has_seed = reader.take<std::uint8_t>() != 0;
        const auto seed = reader.take<std::uint64_t>();
        if (has_seed) started.shuffle_seed = seed;
        message = started;
    } else if (type == kStarted || type == kTimeout) {
        CaseEvent event;
        event.kind = type == kStarted ? CaseEvent::Kind::Started : CaseEvent::Kind::Timeout;
        event.name = reader.take_text();
        message = std::move(event);
    } else if (type == kFinished) {
        CaseEvent event;
        event.kind = CaseEvent::Kind::Finished;
        event.name = reader.take_text();
        const auto kind = static_cast<TestOutcome::Kind>(reader.take<std::uint8_t>());
        // Read for every outcome, since the encoder always writes it, but used only for a failure
        // with a message.
        std::string text = reader.take_text();
        switch (kind) {
            case TestOutcome::Kind::Passed: event.completion.outcome = TestOutcome::passed(); break;
            case TestOutcome::Kind::Failed: event.completion.outcome = TestOutcome::failed(); break;
            case TestOutcome::Kind::FailedWithMessage:
                event.completion.outcome = TestOutcome::failed_with_message(std::move(text));
                break;
            case TestOutcome::Kind::Ignored: event.completion.outcome = TestOutcome::ignored(); break;
            case TestOutcome::Kind::TimeLimitExceeded:
                event.completion.outcome = TestOutcome::time_limit_exceeded();
                break;
            // The byte was cast without a test, so a value that names no known outcome ends up
            // here.
            default: return Unexpected(std::string("a finished case of the worker has an unknown outcome"));
        }
        const bool has_time = reader.take<std::uint8_t>() != 0;
        Duration run_time;
        run_time.secs = reader.take<std::uint64_t>();
        run_time.nanos = reader.take<std::uint32_t>();
        if (has_time) event.completion.run_time = run_time;
        const bool has_bench = reader.take<std::uint8_t>() != 0;
        BenchSamples bench;
        bench.ns_per_iter = reader.take<std::uint64_t>();
        bench.deviation = reader.take<std::uint64_t>();
        if (has_bench) event.completion.bench = bench;
        event.output_held_the_note = reader.take<std::uint8_t>() != 0;
        const bool has_reason = reader.take<std::uint8_t>() != 0;
        std::string reason = reader.take_text();
        if (has_reason) event.completion.ignore_reason = std::make_shared<const std::string>(std::move(reason));
        // Tested separately because this branch returns before the common test below.
        if (!reader.good()) return Unexpected(std::string("a malformed message of the worker"));
        pending_.clear();
        finishing_ = std::move(event);
        state_ = State::ChunkHeader;
        return {};
    } else if (type == kEnd) {
        WorkerEnd end;
        end.stopped_early = reader.take<std::uint8_t>() != 0;
        const bool has_cut = reader.take<std::uint8_t>() != 0;
        CutShort cut;
        cut.cause = static_cast<CutShort::Cause>(reader.take<std::uint8_t>());
        cut.number = reader.take<std::int32_t>();
        cut.case_name = reader.take_text();
        if (has_cut) end.cut_short = std::move(cut);
        message = std::move(end);
    } else if (type == kSpawnFailure) {
        WorkerSpawnFailure failure;
        failure.error_number = reader.take<std::int32_t>();
        failure.file = reader.take_text();
        failure.line = reader.take<std::uint32_t>();
        failure.column = reader.take<std::uint32_t>();
        message = std::move(failure);
    } else {
        return Unexpected(std::string("a message of the worker of an unknown type"));
    }
    // Every branch that gets here has set the message, but from fields that may have run past the
    // end; nothing is delivered until this holds.
    if (!reader.good()) return Unexpected(std::string("a malformed message of the worker"));
    pending_.clear();
    deliver(std::move(*message));
    return {};
}

}  // namespace testrun::worker_link
