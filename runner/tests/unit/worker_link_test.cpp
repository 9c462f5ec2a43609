// The link between a worker and its supervisor: what the encoder writes, the
// decoder gives back whole, however the bytes are cut on the way.
#include "run/isolation/worker_link.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "run/faults/failure_report.hpp"

namespace testrun::worker_link {
namespace {

// Everything written to a memory file, read back.
class WrittenBytes {
public:
    // A memory file takes any amount of data without a reader on the other side; a pipe would
    // block the encoder once full, and the large case below would hang.
    WrittenBytes() : fd_(::memfd_create("worker link test", MFD_CLOEXEC)) {}
    ~WrittenBytes() { ::close(fd_); }
    int fd() const { return fd_; }
    // Reads from the start on each call with an offset of its own, so the file position used by
    // the writer does not move. That lets a test look at the bytes between two events and go on
    // encoding.
    std::string bytes() const {
        std::string all;
        char chunk[65536];
        off_t at = 0;
        // Ends at the end of the file, where pread gives 0, and also on an error, where it gives
        // -1.
        for (ssize_t got; (got = ::pread(fd_, chunk, sizeof chunk, at)) > 0; at += got) all.append(chunk, got);
        return all;
    }

private:
    int fd_;
};

constexpr std::uint32_t kKey = 0x5eed1234;

// Leaves the run time, the samples and the ignore reason unset; a test that needs them fills them
// in afterwards.
TestCompletion finished(const char* name, TestOutcome outcome, std::string output) {
    TestCompletion completion;
    completion.descriptor.name = name;
    completion.outcome = std::move(outcome);
    completion.captured_output = std::move(output);
    return completion;
}

TEST(WorkerLink, EveryEventComesBackWholeHoweverTheBytesAreCut) {
    WrittenBytes written;
    EventEncoder encoder(written.fd(), kKey, false, std::nullopt);
    TestDescriptor descriptor;
    descriptor.name = "a::case";
    const std::string big(300 * 1024, 'x');  // beyond what goes out in one write
    TestCompletion timed = finished("timed", TestOutcome::failed_with_message("a message"), "printed\n");
    timed.run_time = Duration{2, 5};
    timed.bench = BenchSamples{10, 3};
    ASSERT_TRUE(encoder.on_event(FilteredOut{4}));
    ASSERT_TRUE(encoder.on_event(RunStarted{7, 42}));
    ASSERT_TRUE(encoder.on_event(TestStarted{descriptor}));
    ASSERT_TRUE(encoder.on_event(TestTimeout{descriptor}));
    ASSERT_TRUE(encoder.on_event(TestFinished{timed}));
    ASSERT_TRUE(encoder.on_event(TestFinished{finished("big", TestOutcome::failed(), big)}));
    TestCompletion skipped = finished("ignored", TestOutcome::ignored(), "");
    skipped.ignore_reason = std::make_shared<const std::string>("not today");
    ASSERT_TRUE(encoder.on_event(TestFinished{skipped}));
    ASSERT_TRUE(encoder.send_end(WorkerEnd{true, CutShort{CutShort::Cause::Signal, 15, 0, {}}}));
    const std::string bytes = written.bytes();

    for (const std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        EventDecoder decoder(kKey);
        std::vector<Message> messages;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            ASSERT_TRUE(decoder.feed(std::string_view(bytes).substr(at, piece),
                                     [&](Message message) { messages.push_back(std::move(message)); }));
        }
        EXPECT_FALSE(decoder.in_message());
        ASSERT_EQ(messages.size(), 8u) << piece;
        EXPECT_EQ(std::get<FilteredOut>(messages[0]).count, 4u);
        EXPECT_EQ(std::get<RunStarted>(messages[1]).count, 7u);
        EXPECT_EQ(std::get<RunStarted>(messages[1]).shuffle_seed, std::optional<std::uint64_t>(42));
        EXPECT_EQ(std::get<CaseEvent>(messages[2]).kind, CaseEvent::Kind::Started);
        EXPECT_EQ(std::get<CaseEvent>(messages[2]).name, "a::case");
        EXPECT_EQ(std::get<CaseEvent>(messages[3]).kind, CaseEvent::Kind::Timeout);
        const CaseEvent& first = std::get<CaseEvent>(messages[4]);
        EXPECT_EQ(first.name, "timed");
        EXPECT_EQ(first.completion.outcome, TestOutcome::failed_with_message("a message"));
        EXPECT_EQ(first.completion.run_time, std::optional<Duration>(Duration{2, 5}));
        ASSERT_TRUE(first.completion.bench.has_value());
        EXPECT_EQ(first.completion.bench->ns_per_iter, 10u);
        EXPECT_EQ(first.completion.bench->deviation, 3u);
        EXPECT_EQ(first.completion.captured_output.text(), "printed\n");
        EXPECT_EQ(std::get<CaseEvent>(messages[5]).completion.captured_output.text(), big);
        EXPECT_EQ(std::get<CaseEvent>(messages[6]).completion.outcome, TestOutcome::ignored());
        EXPECT_TRUE(std::get<CaseEvent>(messages[6]).completion.captured_output.empty());
        ASSERT_NE(std::get<CaseEvent>(messages[6]).completion.ignore_reason, nullptr);
        EXPECT_EQ(*std::get<CaseEvent>(messages[6]).completion.ignore_reason, "not today");
        EXPECT_EQ(std::get<CaseEvent>(messages[4]).completion.ignore_reason, nullptr);
        const WorkerEnd& end = std::get<WorkerEnd>(messages[7]);
        EXPECT_TRUE(end.stopped_early);
        ASSERT_TRUE(end.cut_short.has_value());
        EXPECT_EQ(end.cut_short->number, 15);
    }
}

std::vector<std::string> names_in(const std::string& bytes) {
    std::vector<std::string> names;
    EventDecoder decoder(kKey);
    EXPECT_TRUE(decoder.feed(bytes, [&](Message m) { names.push_back(std::get<CaseEvent>(m).name); }));
    EXPECT_FALSE(decoder.in_message());
    return names;
}

// A finished case's message goes with the next one that must go at once (a
// case's start, a notice, the end) or when the run is about to wait for its
// cases: a case costs one write instead of two, and the order stays.
TEST(WorkerLink, AFinishedCasesMessageGoesWithTheNextStartOrBeforeTheRunWaits) {
    WrittenBytes written;
    EventEncoder encoder(written.fd(), kKey, false, std::nullopt);
    TestDescriptor next;
    next.name = "next";
    ASSERT_TRUE(encoder.on_event(TestFinished{finished("done", TestOutcome::failed(), "out\n")}));
    EXPECT_EQ(written.bytes(), "");
    ASSERT_TRUE(encoder.on_event(TestStarted{next}));
    EXPECT_EQ(names_in(written.bytes()), (std::vector<std::string>{"done", "next"}));
    ASSERT_TRUE(encoder.on_event(TestFinished{finished("last", TestOutcome::passed(), "")}));
    EXPECT_EQ(names_in(written.bytes()).size(), 2u);
    ASSERT_TRUE(encoder.before_waiting());
    EXPECT_EQ(names_in(written.bytes()), (std::vector<std::string>{"done", "next", "last"}));
}

// A message cut off by the worker's death is held, never delivered; bytes
// that are no message are an error.
TEST(WorkerLink, AnUnfinishedMessageIsHeldAndGarbageIsAnError) {
    WrittenBytes written;
    EventEncoder encoder(written.fd(), kKey, false, std::nullopt);
    ASSERT_TRUE(encoder.on_event(TestFinished{finished("cut", TestOutcome::failed(), "some output\n")}));
    ASSERT_TRUE(encoder.before_waiting());
    const std::string bytes = written.bytes();
    EventDecoder decoder(kKey);
    int delivered = 0;
    ASSERT_TRUE(decoder.feed(std::string_view(bytes).substr(0, bytes.size() - 1), [&](Message) { ++delivered; }));
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(decoder.in_message());

    EventDecoder other(kKey);
    EXPECT_FALSE(other.feed(std::string("?\1\0\0\0x", 6), [&](Message) { ++delivered; }));
    EXPECT_EQ(delivered, 0);
}

// Bytes a case writes into the link by accident never make a message: a
// log line between frames, or any bit of a frame changed, is an error from
// there on (or a frame still waiting for its end), and what came before it
// is delivered as it was sent.
TEST(WorkerLink, StrayBytesNeverMakeAMessage) {
    WrittenBytes written;
    EventEncoder encoder(written.fd(), kKey, true, std::nullopt);
    TestDescriptor started;
    started.name = "first";
    ASSERT_TRUE(encoder.on_event(TestStarted{started}));
    const std::size_t first_frame = written.bytes().size();
    ASSERT_TRUE(encoder.on_event(TestFinished{finished("first", TestOutcome::failed_with_message("why"), "out\n")}));
    ASSERT_TRUE(encoder.before_waiting());
    const std::string good = written.bytes();

    EventDecoder between(kKey);
    std::vector<std::string> names;
    EXPECT_FALSE(between.feed(good + "a log line\n" + good,
                              [&](Message message) { names.push_back(std::get<CaseEvent>(message).name); }));
    EXPECT_EQ(names, (std::vector<std::string>{"first", "first"}));

    for (std::size_t at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = good;
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            EventDecoder decoder(kKey);
            std::vector<CaseEvent> delivered;
            const bool fed = static_cast<bool>(
                decoder.feed(changed, [&](Message message) { delivered.push_back(std::get<CaseEvent>(message)); }));
            EXPECT_TRUE(!fed || decoder.in_message()) << at << " " << bit;
            ASSERT_EQ(delivered.size(), at < first_frame ? 0u : 1u) << at << " " << bit;
            if (!delivered.empty()) {
                EXPECT_EQ(delivered[0].kind, CaseEvent::Kind::Started);
                EXPECT_EQ(delivered[0].name, "first");
            }
        }
    }

    // Another run's key: found by the first bytes.
    EventDecoder other_run(kKey + 1);
    EXPECT_FALSE(other_run.feed(good.substr(0, 4), [](Message) {}));
}

// A case that closes the link's descriptor does not end the link: the
// encoder asks for it back and the write goes on.
TEST(WorkerLink, AClosedDescriptorIsOpenedAgainAndTheWriteGoesOn) {
    WrittenBytes written;
    const int fd = ::dup(written.fd());
    ::close(fd);
    int asked = 0;
    EventEncoder encoder(fd, kKey, false, std::nullopt, [&] {
        ++asked;
        return ::dup2(written.fd(), fd) == fd;
    });
    TestDescriptor after;
    after.name = "after";
    ASSERT_TRUE(encoder.on_event(TestStarted{after}));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(names_in(written.bytes()), (std::vector<std::string>{"after"}));
    ::close(fd);

    EventEncoder stuck(fd, kKey, false, std::nullopt, [] { return false; });
    EXPECT_FALSE(stuck.on_event(TestStarted{after}));
}

// Without --show-output a passed case's output is not sent, but whether it
// held the backtrace note is.
TEST(WorkerLink, APassedCasesOutputStaysInTheWorkerUnlessItIsShown) {
    const std::string note(backtrace_note());
    for (const bool show_output : {false, true}) {
        WrittenBytes written;
        EventEncoder encoder(written.fd(), kKey, show_output, std::nullopt);
        ASSERT_TRUE(encoder.on_event(TestFinished{finished("quiet", TestOutcome::passed(), "printed\n")}));
        ASSERT_TRUE(encoder.on_event(TestFinished{finished("noted", TestOutcome::passed(), "x\n" + note)}));
        ASSERT_TRUE(encoder.before_waiting());
        std::vector<CaseEvent> events;
        EventDecoder decoder(kKey);
        ASSERT_TRUE(decoder.feed(written.bytes(), [&](Message m) { events.push_back(std::get<CaseEvent>(m)); }));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].completion.captured_output.text(), show_output ? "printed\n" : "");
        EXPECT_FALSE(events[0].output_held_the_note);
        EXPECT_EQ(events[1].output_held_the_note, !show_output);
        EXPECT_TRUE(holds_the_note(CapturedOutput("x\n" + note)));
        EXPECT_FALSE(holds_the_note(CapturedOutput(note.substr(1))));
    }
}

TEST(WorkerLink, OrdersComeBackAsGiven) {
    // A few cases come in the first read; a thousand need a second.
    for (const std::size_t count : {std::size_t{3}, std::size_t{1000}}) {
        Orders given;
        given.thread_count = 3;
        given.shuffle_seed = 99;
        given.cases = std::vector<std::size_t>(count);
        for (std::size_t i = 0; i < count; ++i) (*given.cases)[i] = (i * 7919 + 5) % (count + 11);
        given.acknowledge = true;
        given.first_report_written = true;
        given.key = kKey;
        given.supervisor_events = 4;
        given.supervisor_orders = 7;
        given.first_launcher_cpu = 6;
        WrittenBytes written;
        const std::string bytes = encode_orders(given);
        ASSERT_EQ(::write(written.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        Result<Orders, std::string> read = read_orders(written.fd());
        ASSERT_TRUE(read) << count << ": " << read.error();
        EXPECT_EQ(read->thread_count, 3u);
        EXPECT_EQ(read->shuffle_seed, std::optional<std::uint64_t>(99));
        EXPECT_EQ(read->cases, given.cases) << count;
        EXPECT_TRUE(read->acknowledge);
        EXPECT_TRUE(read->first_report_written);
        EXPECT_EQ(read->key, kKey);
        EXPECT_EQ(read->supervisor_events, 4);
        EXPECT_EQ(read->supervisor_orders, 7);
        EXPECT_EQ(read->first_launcher_cpu, std::optional<std::uint64_t>(6));
        // Cut short anywhere: in the second read, in the first, in the length.
        std::size_t left = bytes.size();
        for (const std::size_t kept : {bytes.size() - 1, bytes.size() / 2, std::size_t{40}, std::size_t{5}}) {
            if (kept >= left) continue;
            left = kept;
            ASSERT_EQ(::ftruncate(written.fd(), static_cast<off_t>(kept)), 0);
            EXPECT_FALSE(read_orders(written.fd())) << count << " cases, " << kept << " bytes";
        }
    }
    const WrittenBytes empty;
    EXPECT_FALSE(read_orders(empty.fd()));
}

}  // namespace
}  // namespace testrun::worker_link
