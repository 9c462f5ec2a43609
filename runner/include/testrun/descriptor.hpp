#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace testrun {

enum class TestKind : std::uint8_t {
    Unit,
    Integration,
    Documentation,
    Unknown,
};

// Whether a case is expected to end in a failure, and optionally which text
// the failure must contain.
class ShouldPanic {
public:
    enum class Mode : std::uint8_t { No, Yes, YesWithMessage };

    static constexpr ShouldPanic no() { return ShouldPanic{Mode::No, std::nullopt}; }
    static constexpr ShouldPanic yes() { return ShouldPanic{Mode::Yes, std::nullopt}; }
    static constexpr ShouldPanic with_expected(std::string_view text) {
        return ShouldPanic{Mode::YesWithMessage, text};
    }

    constexpr ShouldPanic() = default;
    constexpr Mode mode() const { return mode_; }
    constexpr bool is_expected() const { return mode_ != Mode::No; }
    constexpr std::optional<std::string_view> expected_text() const { return expected_; }

private:
    constexpr ShouldPanic(Mode mode, std::optional<std::string_view> expected) : mode_(mode), expected_(expected) {}
    Mode mode_ = Mode::No;
    std::optional<std::string_view> expected_;
};

// What an entry function returns: success, or a failure carrying a text.
class [[nodiscard]] TestResult {
public:
    static TestResult success() { return TestResult{std::nullopt}; }
    static TestResult failure(std::string text) { return TestResult{std::move(text)}; }

    bool is_success() const { return !failure_.has_value(); }
    const std::optional<std::string>& failure_text() const { return failure_; }

private:
    explicit TestResult(std::optional<std::string> failure) : failure_(std::move(failure)) {}
    std::optional<std::string> failure_;
};

class Bencher;

using TestFn = TestResult (*)();
using BenchFn = TestResult (*)(Bencher&);

// A test entry bound to data of its own (the row of a table of cases): call
// is called with context, which lives as long as the program.
struct BoundFn {
    TestResult (*call)(const void* context) = nullptr;
    const void* context = nullptr;
};

using EntryFn = std::variant<TestFn, BenchFn, BoundFn>;

// Cases that share state set up once for all of them (a suite's shared
// fixture, a program-wide environment). The run calls set_up with context on
// the thread of the first of the group's selected cases it starts, before
// that case, and tear_down on the thread of the last, after it; no other case
// of the group runs while either does. The cases of a serial group never run
// at the same time as each other; those of other groups run beside them as
// usual. A group inside another (outer) is set up after it and torn down
// before it. Set-up and tear-down belong to their case: their output is the
// case's, and their failures fail it.
struct CaseGroup {
    const CaseGroup* outer = nullptr;
    bool serial = false;
    void (*set_up)(const void* context) = nullptr;
    void (*tear_down)(const void* context) = nullptr;
    const void* context = nullptr;
};

// The registration record of one case.
struct TestDescriptor {
    std::string_view name;
    bool ignore = false;
    std::optional<std::string_view> ignore_message;
    std::string_view source_path;
    std::uint32_t start_line = 0;
    std::uint32_t start_col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    ShouldPanic should_panic;
    bool compile_fail_mode = false;
    bool compile_mode = false;
    TestKind test_kind = TestKind::Unknown;
    EntryFn entry_fn = static_cast<TestFn>(nullptr);
    // The innermost group the case belongs to, when it belongs to one.
    const CaseGroup* group = nullptr;

    bool is_benchmark() const { return std::holds_alternative<BenchFn>(entry_fn); }
};

// Adapts a body that returns nothing into an entry function: a body that
// returns normally is a success; a failed check unwinds out of it.
template <void (*Body)()>
TestResult entry() {
    Body();
    return TestResult::success();
}

}  // namespace testrun
