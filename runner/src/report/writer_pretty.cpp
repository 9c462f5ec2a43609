/*
 * Prints a listing or a run as lines of text, coloured where the console uses colour. A finished
 * case's line is a head with the name, a result word and, when times are asked for, the time. The
 * head comes from one helper whether it is written as the case starts or together with the result,
 * so both ways give the same text. The run header, timeout notices, failure sections and summary
 * are left to shared console functions that write to the same output object.
 */
#include "report/writer_pretty.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/duration.hpp"
#include "report/console_sections.hpp"
#include "run/model/timing.hpp"

namespace testrun {
namespace {

// The first match wins: an ignored case shows no mode even if it should panic, and an expected
// panic hides the compile modes. The text brings its own separator, so it can follow the name
// directly, as in "test a::b - should panic ... ".
std::string_view mode_part(const TestDescriptor& descriptor) {
    if (descriptor.ignore) {
        return "";
    }
    if (descriptor.should_panic.is_expected()) {
        return " - should panic";
    }
    if (descriptor.compile_fail_mode) {
        return " - compile fail";
    }
    if (descriptor.compile_mode) {
        return " - compile";
    }
    return "";
}

// Fits only words whose plural adds an s: 0 gives "0 tests", 1 gives "1 test".
std::string count_phrase(std::size_t count, std::string_view singular) {
    std::string phrase = std::to_string(count);
    phrase += ' ';
    phrase += singular;
    if (count != 1) {
        phrase += 's';
    }
    return phrase;
}

std::string line_head(const TestDescriptor& descriptor) {
    std::string head = "test ";
    head += descriptor.name;
    head += mode_part(descriptor);
    head += " ... ";
    return head;
}

// The words that end a finished case's line, and their colour if any.
struct ResultWord {
    std::string text;
    std::optional<Color> color;
};

// The failure message is not part of the line, so a failure reads the same with or without one. A
// measured result has no colour, which sends it to the uncoloured branch in test_result.
ResultWord result_word(const TestCompletion& completion) {
    switch (completion.outcome.kind()) {
        case TestOutcome::Kind::Passed:
            if (completion.is_measured()) return {bench_text(*completion.bench), std::nullopt};
            return {"ok", Color::Green};
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedWithMessage: return {"FAILED", Color::Red};
        case TestOutcome::Kind::TimeLimitExceeded: return {"FAILED (time limit exceeded)", Color::Red};
        case TestOutcome::Kind::Ignored:
            if (const auto& message = completion.descriptor.ignore_message; message.has_value()) {
                return {"ignored, " + std::string(*message), Color::Yellow};
            }
            return {"ignored", Color::Yellow};
    }
    return {"FAILED", Color::Red};
}

}  // namespace

PrettyWriter::PrettyWriter(ConsoleOut out, bool multithreaded, std::optional<TimeOptions> time_options)
    : out_(std::move(out)), multithreaded_(multithreaded), time_options_(std::move(time_options)) {}

void PrettyWriter::list_entry(const TestDescriptor& descriptor, ListKind kind) {
    console::write_list_entry(out_, descriptor, kind);
}

void PrettyWriter::list_finish(const ListCounts& counts) {
    std::string text;
    // A blank line parts the counts from the entries above; an empty listing is just "0 tests, 0
    // benchmarks".
    if (counts.tests != 0 || counts.benchmarks != 0) {
        text += '\n';
    }
    text += count_phrase(counts.tests, "test");
    text += ", ";
    text += count_phrase(counts.benchmarks, "benchmark");
    text += '\n';
    out_.write_plain(text);
}

void PrettyWriter::run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    console::write_run_header(out_, count, shuffle_seed);
}

void PrettyWriter::test_start(const TestDescriptor& descriptor) {
    // The line stays open, without a newline, until test_result ends it. Both methods must go by
    // the same flag, or the head would be missing or doubled.
    if (!multithreaded_) {
        out_.write_plain(line_head(descriptor));
    }
}

void PrettyWriter::test_timeout(const TestDescriptor& descriptor) { console::write_timeout_notice(out_, descriptor); }

// Must be true before a time part is made, since that step dereferences the run time and, when
// coloured, the time options.
bool PrettyWriter::shows_time(const TestCompletion& completion) const {
    return time_options_.has_value() && completion.run_time.has_value();
}

void PrettyWriter::write_colored_time_part(const TestCompletion& completion) {
    const std::string text = run_time_part(*completion.run_time);
    switch (classify(*completion.run_time, limits_for(*time_options_, completion.descriptor.test_kind))) {
        case TimeClass::Critical: out_.write_colored(text, Color::Red); return;
        case TimeClass::Warning: out_.write_colored(text, Color::Yellow); return;
        case TimeClass::Normal: break;
    }
    out_.write_plain(text);
}

void PrettyWriter::test_result(const TestCompletion& completion, const RunTally&) {
    const ResultWord word = result_word(completion);
    if (!out_.use_color()) {
        // Without colour the rest of the line is plain text, written at once:
        // one system call per case instead of three.
        std::string line = multithreaded_ ? line_head(completion.descriptor) : std::string();
        line += word.text;
        if (shows_time(completion)) {
            line += run_time_part(*completion.run_time);
        }
        line += '\n';
        out_.write_plain(line);
        return;
    }
    // The same parts in the same order as in the plain line, but each is a write of its own.
    if (multithreaded_) {
        out_.write_plain(line_head(completion.descriptor));
    }
    if (word.color.has_value()) {
        out_.write_colored(word.text, *word.color);
    } else {
        out_.write_plain(word.text);
    }
    if (shows_time(completion)) {
        write_colored_time_part(completion);
    }
    out_.write_plain("\n");
}

void PrettyWriter::run_finish(const RunTally& tally) {
    console::write_successes_if_shown(out_, tally);
    // A failed run may have entries in only one of the lists; the empty one gets no heading. The
    // summary goes last, below the details.
    if (tally.failed != 0) {
        if (!tally.failures.empty()) {
            console::write_section(out_, "failures", tally.failures);
        }
        if (!tally.time_failures.empty()) {
            console::write_section(out_, "failures (time limit exceeded)", tally.time_failures);
        }
    }
    console::write_summary(out_, tally);
}

std::unique_ptr<ReportWriter> make_pretty_writer(ConsoleOut out, bool multithreaded,
                                                 std::optional<TimeOptions> time_options) {
    return std::make_unique<PrettyWriter>(std::move(out), multithreaded, std::move(time_options));
}

}  // namespace testrun
