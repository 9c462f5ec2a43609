#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "base/duration.hpp"
#include "run/model/captured_output.hpp"
#include "testrun/bench.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

class TestOutcome {
public:
    enum class Kind : std::uint8_t { Passed, Failed, FailedWithMessage, Ignored, TimeLimitExceeded };

    static TestOutcome passed() { return TestOutcome{Kind::Passed, {}}; }
    static TestOutcome failed() { return TestOutcome{Kind::Failed, {}}; }
    static TestOutcome failed_with_message(std::string message) {
        return TestOutcome{Kind::FailedWithMessage, std::move(message)};
    }
    static TestOutcome ignored() { return TestOutcome{Kind::Ignored, {}}; }
    static TestOutcome time_limit_exceeded() { return TestOutcome{Kind::TimeLimitExceeded, {}}; }

    Kind kind() const { return kind_; }
    // The runner's message; empty except for FailedWithMessage.
    const std::string& message() const { return message_; }
    bool is_failure() const {
        return kind_ == Kind::Failed || kind_ == Kind::FailedWithMessage || kind_ == Kind::TimeLimitExceeded;
    }

    friend bool operator==(const TestOutcome&, const TestOutcome&) = default;

private:
    TestOutcome(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// What a finished case posts back to the run loop.
struct TestCompletion {
    std::size_t sequence_number = 0;
    TestDescriptor descriptor;
    TestOutcome outcome = TestOutcome::passed();
    std::optional<Duration> run_time;
    CapturedOutput captured_output;
    // A benchmark run as a benchmark that passed: what it measured. The
    // report counts such a case as measured, not as passed.
    std::optional<BenchSamples> bench;
    // The reason a case that ignored itself as it ran gave: the descriptor's
    // ignore_message refers to it, and every copy of the completion keeps it.
    std::shared_ptr<const std::string> ignore_reason;

    bool is_measured() const { return bench.has_value() && outcome.kind() == TestOutcome::Kind::Passed; }
};

// How a case's entry function ended, before should_panic and time limits are
// applied.
struct EntryEnd {
    bool panicked = false;
    std::optional<std::string> text;       // the failure's text, when it has one
    const std::type_info* type = nullptr;  // the thrown type, when it is not text
};

// The outcome rules: what an ending means for a case with this descriptor's
// should_panic.
TestOutcome outcome_for(const TestDescriptor& descriptor, const EntryEnd& end);

// "TypeId(0x" + 32 hex digits + ")", stable for a type across runs.
std::string type_identity(const std::type_info& type);

// "bench: <ns> ns/iter (+/- <deviation>)", as the console and the log show it.
std::string bench_text(const BenchSamples& samples);

}  // namespace testrun
