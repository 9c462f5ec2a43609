#pragma once

// Fakes and builders shared by the tests of the report, the console writers
// and the listing.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/io.hpp"
#include "report/report.hpp"
#include "report/report_outputs.hpp"
#include "report/report_writer.hpp"
#include "run/model/outcome.hpp"
#include "run/model/run_event.hpp"
#include "terminal/console_out.hpp"
#include "testrun/descriptor.hpp"

namespace testrun::fakes {

// Shows the colour calls as markers in the output: "<R>", "<G>", "<Y>", "</>".
class MarkerTerminal final : public TerminalHandle {
public:
    void set_foreground(StickyOutput& out, Color color) override {
        switch (color) {
            case Color::Red: out.write("<R>"); return;
            case Color::Green: out.write("<G>"); return;
            case Color::Yellow: out.write("<Y>"); return;
        }
        out.write("<?>");
    }
    void reset(StickyOutput& out) override { out.write("</>"); }
};

// Keeps every write as a separate piece; from write number `fail_from`
// (0-based) on, every write fails with `error_code` and writes nothing.
class PieceOutput final : public Output {
public:
    explicit PieceOutput(std::optional<std::size_t> fail_from = std::nullopt, int error_code = ENOSPC)
        : fail_from_(fail_from), error_code_(error_code) {}

    IoResult<> write(std::string_view bytes) override {
        ++attempts_;
        if (fail_from_.has_value() && pieces_.size() >= *fail_from_) {
            return Unexpected(IoError::from_errno(error_code_));
        }
        pieces_.emplace_back(bytes);
        return IoResult<>{};
    }

    std::string text() const {
        std::string all;
        for (const auto& piece : pieces_) {
            all += piece;
        }
        return all;
    }
    const std::vector<std::string>& pieces() const { return pieces_; }
    std::size_t attempts() const { return attempts_; }

private:
    std::optional<std::size_t> fail_from_;
    int error_code_;
    std::vector<std::string> pieces_;
    std::size_t attempts_ = 0;
};

inline ConsoleOut console(StickyOutput& out, bool use_color) {
    return ConsoleOut(out, std::make_unique<MarkerTerminal>(), use_color);
}

inline TestDescriptor test_case(std::string_view name, TestKind kind = TestKind::Integration) {
    TestDescriptor descriptor;
    descriptor.name = name;
    descriptor.source_path = "tests/sample.cpp";
    descriptor.test_kind = kind;
    return descriptor;
}

inline TestDescriptor ignored_case(std::string_view name, std::optional<std::string_view> message = std::nullopt) {
    TestDescriptor descriptor = test_case(name);
    descriptor.ignore = true;
    descriptor.ignore_message = message;
    return descriptor;
}

inline TestCompletion completion(const TestDescriptor& descriptor, TestOutcome outcome, std::string captured = {},
                                 std::optional<Duration> run_time = std::nullopt) {
    TestCompletion done;
    done.descriptor = descriptor;
    done.outcome = std::move(outcome);
    done.captured_output = std::move(captured);
    done.run_time = run_time;
    return done;
}

// A run as the executor would deliver it: filtered-out count, run start,
// then the case events in the given order.
struct Script {
    std::size_t filtered_out = 0;
    std::optional<std::uint64_t> seed;
    std::vector<RunEvent> case_events;
    std::size_t total = 0;  // selected cases; counted from the finishes when 0

    Script& start(const TestDescriptor& descriptor) {
        case_events.emplace_back(TestStarted{descriptor});
        return *this;
    }
    Script& timeout(const TestDescriptor& descriptor) {
        case_events.emplace_back(TestTimeout{descriptor});
        return *this;
    }
    Script& finish(TestCompletion done) {
        case_events.emplace_back(TestFinished{std::move(done)});
        return *this;
    }
    // Start and finish one case, as a sequential run does.
    Script& run(TestCompletion done) {
        start(done.descriptor);
        return finish(std::move(done));
    }
};

struct Played {
    IoResult<> status;            // the first error, if any
    std::optional<bool> success;  // the report's verdict, when the run got to its end
};

// Feeds the script through a Report into `writer`, which writes to
// `outputs.out()`, and finishes the run with a fixed elapsed time, stopping at
// the first error as the executor does.
inline Played play(const Script& script, ReportWriter& writer, ReportOutputs& outputs, bool show_output = false,
                   Duration elapsed = Duration{0, 126'000'000}) {
    Report report(writer, outputs, show_output);
    std::size_t total = script.total;
    if (total == 0) {
        for (const auto& event : script.case_events) {
            total += std::holds_alternative<TestFinished>(event) ? 1 : 0;
        }
    }
    std::vector<RunEvent> events;
    events.emplace_back(FilteredOut{script.filtered_out});
    events.emplace_back(RunStarted{total, script.seed});
    events.insert(events.end(), script.case_events.begin(), script.case_events.end());
    for (auto& event : events) {
        if (auto status = report.on_event(std::move(event)); !status) {
            return {status, std::nullopt};
        }
    }
    auto result = report.finish(elapsed, false);
    if (!result) {
        if (const auto* error = std::get_if<IoError>(&result.error())) {
            return {Unexpected(*error), std::nullopt};
        }
        ADD_FAILURE() << "the script's counts do not add up: " << std::get<CountsDoNotAddUp>(result.error()).message;
        return {IoResult<>{}, std::nullopt};
    }
    return {IoResult<>{}, result.value()};
}

}  // namespace testrun::fakes

namespace testrun::fakes {

// For every write of a whole run in turn, makes that write fail and checks
// that the error comes back and nothing is attempted after it.
// `make_writer` makes the writer from the StickyOutput it is to write to.
template <class MakeWriter>
void expect_every_write_error_stops_the_run(MakeWriter make_writer, const Script& script, bool show_output) {
    PieceOutput reference;
    {
        ReportOutputs outputs(reference, nullptr);
        auto writer = make_writer(outputs.out());
        ASSERT_TRUE(play(script, *writer, outputs, show_output).status.has_value());
    }
    const auto& pieces = reference.pieces();
    ASSERT_GT(pieces.size(), 3u);
    std::string prefix;
    for (std::size_t fail_from = 0; fail_from < pieces.size(); ++fail_from) {
        PieceOutput out(fail_from);
        ReportOutputs outputs(out, nullptr);
        auto writer = make_writer(outputs.out());
        const Played played = play(script, *writer, outputs, show_output);
        ASSERT_FALSE(played.status.has_value()) << "write " << fail_from;
        EXPECT_EQ(played.status.error().os_code, std::optional<int>(ENOSPC)) << "write " << fail_from;
        EXPECT_EQ(out.attempts(), fail_from + 1) << "write " << fail_from;
        EXPECT_EQ(out.text(), prefix) << "write " << fail_from;
        prefix += pieces[fail_from];
    }
}

}  // namespace testrun::fakes
