/*
 * Runs list_tests over small fixed arrays of descriptors and compares what reaches the output and
 * the log. A RunConfig selects the cases, a ReportWriter turns them into text, and ReportOutputs
 * holds the output together with an optional log. The first test uses the real pretty and terse
 * writers, the second swaps in a recording writer to see the calls themselves, and the last makes
 * a chosen write fail to pin down the order of writes and where the listing stops.
 */
#include "report/listing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "report/writer_pretty.hpp"
#include "report/writer_terse.hpp"
#include "report_test_support.hpp"

namespace testrun {
namespace {

using fakes::console;
using fakes::PieceOutput;

TestResult bench_body(Bencher&) { return TestResult::success(); }

// Starts from an ordinary test case and replaces its entry function with one that takes a Bencher.
// That alone makes the listing call it a benchmark, and the body is never run here.
TestDescriptor bench_case(std::string_view name) {
    TestDescriptor descriptor = fakes::test_case(name);
    descriptor.entry_fn = &bench_body;
    return descriptor;
}

const TestDescriptor kPerCard = fakes::test_case("dashboard_refresh_tests_handles_per_card_failure_and_retry");
const TestDescriptor kRefreshAll =
    fakes::test_case("dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command");
const TestDescriptor kUiScoped = fakes::test_case("dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive");
// Listings are expected in the order of this array, so the expected texts below depend on it.
const TestDescriptor* const kDashboard[] = {&kPerCard, &kRefreshAll, &kUiScoped};

const TestDescriptor kSpeed = bench_case("speed_of_sum");
const TestDescriptor kSlow = fakes::ignored_case("slow_check", "takes minutes");
const TestDescriptor kFast = fakes::test_case("fast_check");
const TestDescriptor kWidth = bench_case("width_of_row");
// Benchmarks stand first and last with tests between them, so a listing that grouped cases by kind
// would not match. slow_check is ignored, yet the text writers list it as a plain test.
const TestDescriptor* const kMixed[] = {&kSpeed, &kSlow, &kFast, &kWidth};

enum class Form { Pretty, Terse };

std::unique_ptr<ReportWriter> writer_for(Form form, StickyOutput& out) {
    // Colour is on, so any colour call would show as a marker.
    if (form == Form::Pretty) {
        return make_pretty_writer(console(out, true), true, TimeOptions{});
    }
    return make_terse_writer(console(out, true));
}

const std::string kDashboardLines =
    "dashboard_refresh_tests_handles_per_card_failure_and_retry: test\n"
    "dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command: test\n"
    "dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive: test\n";
// The log puts the kind before the name, without a colon, and has no closing count. It is the same
// for the pretty and terse forms.
const std::string kDashboardLog =
    "test dashboard_refresh_tests_handles_per_card_failure_and_retry\n"
    "test dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command\n"
    "test dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive\n";

// Each row is listed twice, with a log and without one. The filter "ui_scoped" matches inside a
// name and leaves one of three cases, while the skip "check" drops slow_check and fast_check and
// leaves the two benchmarks.
TEST(Listing, PrettyAndTerseListingsWithTheirLogLines) {
    struct {
        const char* label;
        Form form;
        // The span owns nothing; it views the namespace-level arrays, which outlive the rows.
        std::span<const TestDescriptor* const> registered;
        std::function<void(RunConfig&)> configure;
        std::string out;
        std::string log;
    } cases[] = {
        {"pretty, all", Form::Pretty, kDashboard, [](RunConfig&) {}, kDashboardLines + "\n3 tests, 0 benchmarks\n",
         kDashboardLog},
        {"terse, all", Form::Terse, kDashboard, [](RunConfig&) {}, kDashboardLines, kDashboardLog},
        {"bench changes nothing", Form::Pretty, kDashboard,
         [](RunConfig& c) {
             // Turning tests off would be expected to matter in a run, but all three tests must
             // still be listed.
             c.run_benchmarks = true;
             c.run_tests = false;
         },
         kDashboardLines + "\n3 tests, 0 benchmarks\n", kDashboardLog},
        {"pretty, one selected", Form::Pretty, kDashboard, [](RunConfig& c) { c.filters = {"ui_scoped"}; },
         "dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive: test\n\n1 test, 0 benchmarks\n",
         "test dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive\n"},
        {"pretty, none selected: no empty line", Form::Pretty, kDashboard,
         [](RunConfig& c) { c.ignored_mode = IgnoredMode::Only; }, "0 tests, 0 benchmarks\n", ""},
        {"terse, none selected: nothing", Form::Terse, kDashboard, [](RunConfig& c) { c.filters = {"nothing"}; }, "",
         ""},
        {"pretty, benchmarks listed as such", Form::Pretty, kMixed, [](RunConfig&) {},
         "speed_of_sum: benchmark\nslow_check: test\nfast_check: test\nwidth_of_row: benchmark\n\n"
         "2 tests, 2 benchmarks\n",
         "benchmark speed_of_sum\ntest slow_check\ntest fast_check\nbenchmark width_of_row\n"},
        {"pretty, only benchmarks", Form::Pretty, kMixed, [](RunConfig& c) { c.filters = {"speed"}; },
         "speed_of_sum: benchmark\n\n0 tests, 1 benchmark\n", "benchmark speed_of_sum\n"},
        {"terse, benchmarks", Form::Terse, kMixed, [](RunConfig& c) { c.skip = {"check"}; },
         "speed_of_sum: benchmark\nwidth_of_row: benchmark\n", "benchmark speed_of_sum\nbenchmark width_of_row\n"},
    };
    for (const auto& c : cases) {
        // A fresh config for each row keeps one row's filters from leaking into the next.
        RunConfig config;
        c.configure(config);
        StringOutput out;
        StringOutput log;
        ReportOutputs outputs(out, &log);
        // The writer is built on the output held by outputs, not on the StringOutput directly, so
        // its text takes the same path as list_tests uses.
        auto writer = writer_for(c.form, outputs.out());
        ASSERT_TRUE(list_tests(config, c.registered, *writer, outputs).has_value()) << c.label;
        EXPECT_EQ(out.text(), c.out) << c.label;
        EXPECT_EQ(log.text(), c.log) << c.label;

        // With a null log the listing must still succeed and give exactly the same output text.
        StringOutput without_log;
        ReportOutputs outputs_without_log(without_log, nullptr);
        auto second = writer_for(c.form, outputs_without_log.out());
        ASSERT_TRUE(list_tests(config, c.registered, *second, outputs_without_log).has_value()) << c.label;
        EXPECT_EQ(without_log.text(), c.out) << c.label;
    }
}

// Records what the listing hands to the writer.
class ListRecorder final : public ReportWriter {
public:
    // The calls are joined into one string, so a single comparison covers their order, their
    // arguments and any missing or extra call.
    void list_start() override { calls += "start;"; }
    // The "(i)" comes from the descriptor as handed over, which can differ from the registered one
    // once the ignored mode has been applied.
    void list_entry(const TestDescriptor& descriptor, ListKind kind) override {
        calls +=
            std::string(descriptor.name) + (descriptor.ignore ? "(i)" : "") + ":" + std::string(kind_word(kind)) + ";";
    }
    // The order is tests/benchmarks/ignored. Ignored cases are also counted under their kind, so
    // 2/2/2 means four cases, two of them ignored.
    void list_finish(const ListCounts& counts) override {
        calls += "finish " + std::to_string(counts.tests) + "/" + std::to_string(counts.benchmarks) + "/" +
                 std::to_string(counts.ignored) + ";";
    }
    // The run operations must be overridden for the class to be usable, and calling one fails the
    // test without ending it.
    void run_start(std::size_t, std::optional<std::uint64_t>) override { unexpected(); }
    void test_start(const TestDescriptor&) override { unexpected(); }
    void test_timeout(const TestDescriptor&) override { unexpected(); }
    void test_result(const TestCompletion&, const RunTally&) override { unexpected(); }
    void run_finish(const RunTally&) override { unexpected(); }

    std::string calls;

private:
    static void unexpected() { ADD_FAILURE() << "a listing only uses the listing operations"; }
};

// Two of the four cases are registered as ignored. NotRun lists all four and keeps both marks,
// giving 2/2/2. Include lists the same four with the marks cleared, giving 2/2/0. Only selects
// just the two ignored cases and clears their marks too, giving 1/1/0.
TEST(Listing, CountersAndIgnoreMarksAfterSelection) {
    const TestDescriptor ignored_bench = [] {
        TestDescriptor d = bench_case("ignored_bench");
        d.ignore = true;
        return d;
    }();
    // Holds the address of a local descriptor, so the array must not outlive this test body.
    const TestDescriptor* const registered[] = {&kSpeed, &kSlow, &kFast, &ignored_bench};
    struct {
        IgnoredMode mode;
        std::string calls;
    } cases[] = {
        {IgnoredMode::NotRun,
         "start;speed_of_sum:benchmark;slow_check(i):test;fast_check:test;ignored_bench(i):benchmark;finish 2/2/2;"},
        {IgnoredMode::Include,
         "start;speed_of_sum:benchmark;slow_check:test;fast_check:test;ignored_bench:benchmark;finish 2/2/0;"},
        {IgnoredMode::Only, "start;slow_check:test;ignored_bench:benchmark;finish 1/1/0;"},
    };
    for (const auto& c : cases) {
        RunConfig config;
        config.ignored_mode = c.mode;
        ListRecorder recorder;
        StringOutput out;
        ReportOutputs outputs(out, nullptr);
        ASSERT_TRUE(list_tests(config, registered, recorder, outputs).has_value());
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

// Each entry is one write to the output followed by one to the log, and the pretty ending is a
// single further write. A failing output write therefore leaves the log one line short of the
// attempts, while a failing log write comes after its output line is already there.
TEST(Listing, AWriteErrorEndsTheListingAtOnce) {
    const std::string first_line = "dashboard_refresh_tests_handles_per_card_failure_and_retry: test\n";
    const std::string second_line = "dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command: test\n";
    const std::string first_log = "test dashboard_refresh_tests_handles_per_card_failure_and_retry\n";
    struct {
        const char* label;
        // Index of the first write that fails, counted from zero; nullopt means that none does.
        // With 1, the first line gets through and the second attempt fails, so the output sees two
        // attempts and the log one.
        std::optional<std::size_t> out_fails_from;
        std::optional<std::size_t> log_fails_from;
        std::string out;
        std::string log;
        // Text alone can't show a listing that keeps trying after an error, since failed writes
        // add nothing to it. The attempt counts do.
        std::size_t out_attempts;
        std::size_t log_attempts;
    } cases[] = {
        {"first line", 0, std::nullopt, "", "", 1, 0},
        {"second line", 1, std::nullopt, first_line, first_log, 2, 1},
        {"the end line", 3, std::nullopt, kDashboardLines, kDashboardLog, 4, 3},
        {"first log line", std::nullopt, 0, first_line, "", 1, 1},
        {"second log line", std::nullopt, 1, first_line + second_line, first_log, 2, 2},
    };
    for (const auto& c : cases) {
        PieceOutput out(c.out_fails_from);
        PieceOutput log(c.log_fails_from);
        ReportOutputs outputs(out, &log);
        auto writer = make_pretty_writer(console(outputs.out(), false), false, std::nullopt);
        const IoResult<> status = list_tests(RunConfig{}, kDashboard, *writer, outputs);
        ASSERT_FALSE(status.has_value()) << c.label;
        // The system error code of the failed write has to reach the caller, whichever of the two
        // outputs it came from.
        EXPECT_EQ(status.error().os_code, std::optional<int>(ENOSPC)) << c.label;
        EXPECT_EQ(out.text(), c.out) << c.label;
        EXPECT_EQ(log.text(), c.log) << c.label;
        EXPECT_EQ(out.attempts(), c.out_attempts) << c.label;
        EXPECT_EQ(log.attempts(), c.log_attempts) << c.label;
    }
}

}  // namespace
}  // namespace testrun
