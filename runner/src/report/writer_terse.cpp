#include "report/writer_terse.hpp"

#include <string>
#include <utility>

#include "report/console_sections.hpp"

namespace testrun {

TerseWriter::TerseWriter(ConsoleOut out, bool multithreaded) : out_(std::move(out)), multithreaded_(multithreaded) {}

IoResult<> TerseWriter::list_start() { return IoResult<>{}; }

IoResult<> TerseWriter::list_entry(const TestDescriptor& descriptor, ListKind kind) {
    return console::write_list_entry(out_, descriptor, kind);
}

IoResult<> TerseWriter::list_finish(const ListCounts&) { return IoResult<>{}; }

IoResult<> TerseWriter::run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    total_count_ = count;
    return console::write_run_header(out_, count, shuffle_seed);
}

IoResult<> TerseWriter::test_start(const TestDescriptor&) { return IoResult<>{}; }

IoResult<> TerseWriter::test_timeout(const TestDescriptor& descriptor) {
    return console::write_timeout_notice(out_, descriptor);
}

IoResult<> TerseWriter::write_progress() {
    column_ = 0;
    std::string line(" ");
    line += std::to_string(done_count_);
    line += '/';
    line += std::to_string(total_count_);
    line += '\n';
    return out_.write_plain(line);
}

IoResult<> TerseWriter::write_mark(std::string_view mark, std::optional<Color> color) {
    if (auto status = color ? out_.write_colored(mark, *color) : out_.write_plain(mark); !status) {
        return status;
    }
    ++done_count_;
    ++column_;
    return column_ == kMarksPerLine ? write_progress() : IoResult<>{};
}

IoResult<> TerseWriter::test_result(const TestCompletion& completion, const RunTally&) {
    switch (completion.outcome.kind()) {
        case TestOutcome::Kind::Passed:
            // A measured benchmark has no colour of its own.
            return completion.is_measured() ? write_mark("b", std::nullopt) : write_mark(".", Color::Green);
        case TestOutcome::Kind::Ignored: return write_mark("i", Color::Yellow);
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedWithMessage:
        case TestOutcome::Kind::TimeLimitExceeded: break;
    }
    if (column_ != 0) {
        if (auto status = write_progress(); !status) {
            return status;
        }
    }
    ++done_count_;
    std::string head(completion.descriptor.name);
    head += " --- ";
    if (auto status = out_.write_plain(head); !status) {
        return status;
    }
    if (auto status = out_.write_colored("FAILED", Color::Red); !status) {
        return status;
    }
    return out_.write_plain("\n");
}

IoResult<bool> TerseWriter::run_finish(const RunTally& tally) {
    if (auto status = console::write_successes_if_shown(out_, tally); !status) {
        return Unexpected(status.error());
    }
    // Time-limit failures are named only by their failure lines.
    if (tally.failed != 0) {
        if (auto status = console::write_section(out_, "failures", tally.failures); !status) {
            return Unexpected(status.error());
        }
    }
    if (auto status = console::write_summary(out_, tally); !status) {
        return Unexpected(status.error());
    }
    if (total_count_ == 1 && tally.ignores.size() == 1) {
        const TestDescriptor& only = tally.ignores.front().descriptor;
        if (only.ignore_message.has_value()) {
            std::string text = "test: ";
            text += only.name;
            text += ", ignore_message: ";
            text += *only.ignore_message;
            text += "\n\n";
            if (auto status = out_.write_plain(text); !status) {
                return Unexpected(status.error());
            }
        }
    }
    return tally.failed == 0;
}

std::unique_ptr<ReportWriter> make_terse_writer(ConsoleOut out, bool multithreaded) {
    return std::make_unique<TerseWriter>(std::move(out), multithreaded);
}

}  // namespace testrun
