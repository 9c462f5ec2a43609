/*
 * Writes a listing or a test run as a stream of JSON objects, one to a line. The reporting calls
 * build a line in a local string, add members through small helpers that put in the separators and
 * escape the texts, and hand it to the shared output. Nothing is kept between calls, so the lines
 * come in the order of the calls. A result with a large captured output goes out in several
 * writes, which bounds the memory used. The crash line has a path of its own that fills a given
 * buffer and builds no strings.
 */
#include "report/writer_json.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/escape.hpp"
#include "base/utf8.hpp"
#include "report/writer_bases.hpp"

namespace testrun {
namespace {

// Texts go through the lossy decoding before the escape table so that a line
// is valid UTF-8, and so valid JSON, whatever bytes a name or output holds;
// valid text passes through unchanged.
void append_text(std::string& line, std::string_view text) { append_json_escaped(line, utf8_lossy(text)); }

// The comma comes first, so the object must already hold a member. The key is not escaped and has
// to be plain text, as the literals passed here are.
void append_member_key(std::string& line, std::string_view key) {
    line += ", \"";
    line += key;
    line += "\": ";
}

void append_string_member(std::string& line, std::string_view key, std::string_view text) {
    append_member_key(line, key);
    line += '"';
    append_text(line, text);
    line += '"';
}

void append_number_member(std::string& line, std::string_view key, std::uint64_t value) {
    append_member_key(line, key);
    line += std::to_string(value);
}

void append_seconds_member(std::string& line, std::string_view key, Duration duration) {
    append_member_key(line, key);
    line += seconds_shortest(duration);
}

// The kinds of failure share one word; test_result adds a message or a reason where there is one.
std::string_view result_word(TestOutcome::Kind kind) {
    switch (kind) {
        case TestOutcome::Kind::Passed: return "ok";
        case TestOutcome::Kind::Ignored: return "ignored";
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedWithMessage:
        case TestOutcome::Kind::TimeLimitExceeded: break;
    }
    return "failed";
}

// The crash's own line, made in place by a signal handler:
//   { "type": "test", "name": "<name>", "event": "crashed", "signal": "SIGSEGV" }
// after which nothing more goes to standard output.
std::size_t crash_line(std::string_view name, std::string_view signal, std::span<char> out) {
    constexpr std::string_view kHead = "{ \"type\": \"test\", \"name\": \"";
    constexpr std::string_view kMiddle = "\", \"event\": \"crashed\", \"signal\": \"";
    constexpr std::string_view kTail = "\" }\n";
    std::size_t used = 0;
    const auto put = [&](std::string_view text) {
        // Clips each text to the space left, so `used` never passes out.size() and the subtraction
        // cannot wrap.
        const std::size_t count = std::min(text.size(), out.size() - used);
        std::copy_n(text.data(), count, out.data() + used);
        used += count;
    };
    put(kHead);
    // Room is kept for the rest of the line: a long name is cut, the line
    // stays whole.
    const std::size_t rest = kMiddle.size() + signal.size() + kTail.size();
    // For SIGSEGV the head takes 27 bytes and the rest 34 + 7 + 4 = 45, so a buffer of 256 leaves
    // 184 for the escaped name. With 72 bytes or fewer the name is left out, and below 72 the end
    // of the line is cut too.
    if (out.size() - used > rest) used += json_escape_into(name, out.subspan(used, out.size() - used - rest));
    put(kMiddle);
    put(signal);
    put(kTail);
    return used;
}

class JsonWriter final : public StreamingWriter {
public:
    JsonWriter(StickyOutput& out, bool show_output) : out_(out), show_output_(show_output) {}

    crash::CrashNotice crash_notice() const override { return crash::CrashNotice{crash_line, true}; }

    void list_start() override { out_.write("{ \"type\": \"suite\", \"event\": \"discovery\" }\n"); }

    void list_entry(const TestDescriptor& descriptor, ListKind kind) override {
        std::string line = "{ \"type\": \"";
        line += kind_word(kind);
        line += "\", \"event\": \"discovered\"";
        append_string_member(line, "name", descriptor.name);
        line += descriptor.ignore ? ", \"ignore\": true" : ", \"ignore\": false";
        // Present even when the descriptor has no message, then as an empty string; test_result
        // leaves its message member out in that case.
        append_string_member(line, "ignore_message", descriptor.ignore_message.value_or(""));
        append_string_member(line, "source_path", descriptor.source_path);
        append_number_member(line, "start_line", descriptor.start_line);
        append_number_member(line, "start_col", descriptor.start_col);
        append_number_member(line, "end_line", descriptor.end_line);
        append_number_member(line, "end_col", descriptor.end_col);
        line += " }\n";
        out_.write(line);
    }

    void list_finish(const ListCounts& counts) override {
        std::string line = "{ \"type\": \"suite\", \"event\": \"completed\"";
        append_number_member(line, "tests", counts.tests);
        append_number_member(line, "benchmarks", counts.benchmarks);
        // Ignored cases are not added: 5 tests and 2 benchmarks give 7, whatever the ignored
        // count.
        append_number_member(line, "total", counts.tests + counts.benchmarks);
        append_number_member(line, "ignored", counts.ignored);
        line += " }\n";
        out_.write(line);
    }

    void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
        std::string line = "{ \"type\": \"suite\", \"event\": \"started\"";
        append_number_member(line, "test_count", count);
        if (shuffle_seed) {
            append_number_member(line, "shuffle_seed", *shuffle_seed);
        }
        line += " }\n";
        out_.write(line);
    }

    void test_start(const TestDescriptor& descriptor) override { write_test_event("started", descriptor); }

    void test_timeout(const TestDescriptor& descriptor) override { write_test_event("timeout", descriptor); }

    // A measured case returns early with a bench line, which has no event, time or output, and its
    // bench must hold a value. Other cases get a test line: name, event, time, output, then the
    // detail of the outcome.
    void test_result(const TestCompletion& completion, const RunTally&) override {
        const TestOutcome& outcome = completion.outcome;
        std::string line;
        if (completion.is_measured()) {
            line += "{ \"type\": \"bench\"";
            append_string_member(line, "name", completion.descriptor.name);
            append_number_member(line, "median", completion.bench->ns_per_iter);
            append_number_member(line, "deviation", completion.bench->deviation);
            line += " }\n";
            out_.write(line);
            return;
        }
        const CapturedOutput& output = completion.captured_output;
        // The minimum is taken in 64 bits before the cast, so a huge output size is not truncated
        // where std::size_t is narrower.
        line.reserve(96 + completion.descriptor.name.size() +
                     static_cast<std::size_t>(std::min<std::uint64_t>(output.size(), kOutputWriteStep)));
        line += "{ \"type\": \"test\"";
        append_string_member(line, "name", completion.descriptor.name);
        line += ", \"event\": \"";
        line += result_word(outcome.kind());
        line += '"';
        if (completion.run_time) {
            append_seconds_member(line, "exec_time", *completion.run_time);
        }
        // Ignored cases count as not passed here, so output they have is shown without
        // show_output_ too.
        if (!output.empty() && (outcome.kind() != TestOutcome::Kind::Passed || show_output_)) {
            append_member_key(line, "stdout");
            line += '"';
            output.for_each_piece([&](std::string_view piece) {
                append_text(line, piece);
                // At the step size the line is written and emptied with its JSON string still
                // open. The closing quote and the remaining members follow in later writes, so
                // nothing else may go to the output until this call has ended the line.
                if (line.size() >= kOutputWriteStep) {
                    out_.write(line);
                    line.clear();
                }
            });
            line += '"';
        }
        // A failure message and an ignore reason share the key "message"; the event tells which it
        // is.
        switch (outcome.kind()) {
            case TestOutcome::Kind::FailedWithMessage: append_string_member(line, "message", outcome.message()); break;
            case TestOutcome::Kind::TimeLimitExceeded: line += ", \"reason\": \"time limit exceeded\""; break;
            case TestOutcome::Kind::Ignored:
                if (completion.descriptor.ignore_message) {
                    append_string_member(line, "message", *completion.descriptor.ignore_message);
                }
                break;
            case TestOutcome::Kind::Passed:
            case TestOutcome::Kind::Failed: break;
        }
        line += " }\n";
        out_.write(line);
    }

    void run_finish(const RunTally& tally) override {
        std::string line = "{ \"type\": \"suite\", \"event\": \"";
        // Ignored cases do not change the word: 0 failed and 3 ignored is still "ok".
        line += tally.failed == 0 ? "ok" : "failed";
        line += '"';
        append_number_member(line, "passed", tally.passed);
        append_number_member(line, "failed", tally.failed);
        append_number_member(line, "ignored", tally.ignored);
        append_number_member(line, "measured", tally.measured);
        append_number_member(line, "filtered_out", tally.filtered_out);
        append_seconds_member(line, "exec_time", tally.elapsed);
        line += " }\n";
        out_.write(line);
    }

private:
    // The event comes before the name here and after it in test_result, so a reader must not
    // depend on member order. The event is written unescaped and has to be a plain word.
    void write_test_event(std::string_view event, const TestDescriptor& descriptor) {
        std::string line = "{ \"type\": \"test\", \"event\": \"";
        line += event;
        line += '"';
        append_string_member(line, "name", descriptor.name);
        line += " }\n";
        out_.write(line);
    }

    // Held by reference: the output must outlive the writer.
    StickyOutput& out_;
    bool show_output_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_json_writer(StickyOutput& out, bool show_output) {
    return std::make_unique<JsonWriter>(out, show_output);
}

}  // namespace testrun
