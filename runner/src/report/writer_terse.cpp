/*
 * Prints a compact mark for each case that does not fail and a line for each that does. column_
 * counts the marks in the open row and done_count_ all finished cases; write_progress ends a row
 * by printing the latter against total_count_. run_start has to come first, since it sets that
 * total, and it leaves the other counters alone, so one writer serves one run.
 */
#include "report/writer_terse.hpp"

#include <string>
#include <utility>

#include "report/console_sections.hpp"

namespace testrun {

TerseWriter::TerseWriter(ConsoleOut out) : out_(std::move(out)) {}

void TerseWriter::list_entry(const TestDescriptor& descriptor, ListKind kind) {
    console::write_list_entry(out_, descriptor, kind);
}

void TerseWriter::run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    total_count_ = count;
    console::write_run_header(out_, count, shuffle_seed);
}

void TerseWriter::test_timeout(const TestDescriptor& descriptor) { console::write_timeout_notice(out_, descriptor); }

void TerseWriter::write_progress() {
    column_ = 0;
    std::string line(" ");
    line += std::to_string(done_count_);
    line += '/';
    line += std::to_string(total_count_);
    line += '\n';
    out_.write_plain(line);
}

void TerseWriter::write_mark(std::string_view mark, std::optional<Color> color) {
    if (color.has_value()) {
        out_.write_colored(mark, *color);
    } else {
        out_.write_plain(mark);
    }
    // Counted before the row is closed, so the progress includes this mark: the 87th case of 200
    // gives " 87/200".
    ++done_count_;
    ++column_;
    if (column_ == kMarksPerLine) {
        write_progress();
    }
}

void TerseWriter::test_result(const TestCompletion& completion, const RunTally&) {
    switch (completion.outcome.kind()) {
        case TestOutcome::Kind::Passed:
            // A measured benchmark has no colour of its own.
            if (completion.is_measured()) {
                write_mark("b", std::nullopt);
            } else {
                write_mark(".", Color::Green);
            }
            return;
        case TestOutcome::Kind::Ignored: write_mark("i", Color::Yellow); return;
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedWithMessage:
        case TestOutcome::Kind::TimeLimitExceeded: break;
    }
    // An open row is closed before the failure is counted: after 3 of 10 cases it ends in " 3/10",
    // then the failure gets its own line. At column 0 no row is open.
    if (column_ != 0) {
        write_progress();
    }
    ++done_count_;
    std::string head(completion.descriptor.name);
    head += " --- ";
    out_.write_plain(head);
    out_.write_colored("FAILED", Color::Red);
    out_.write_plain("\n");
}

void TerseWriter::run_finish(const RunTally& tally) {
    console::write_successes_if_shown(out_, tally);
    // Time-limit failures are named only by their failure lines.
    if (tally.failed != 0) {
        console::write_section(out_, "failures", tally.failures);
    }
    console::write_summary(out_, tally);
    // When the run's only case was ignored, its message is printed after the summary; the size
    // check also makes front() valid.
    if (total_count_ == 1 && tally.ignores.size() == 1) {
        const TestDescriptor& only = tally.ignores.front().descriptor;
        if (only.ignore_message.has_value()) {
            std::string text = "test: ";
            text += only.name;
            text += ", ignore_message: ";
            text += *only.ignore_message;
            text += "\n\n";
            out_.write_plain(text);
        }
    }
}

std::unique_ptr<ReportWriter> make_terse_writer(ConsoleOut out) {
    return std::make_unique<TerseWriter>(std::move(out));
}

}  // namespace testrun
