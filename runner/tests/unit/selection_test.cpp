/*
 * Checks which registered cases a RunConfig selects and how a prepared run divides them into tests
 * and benchmarks. Two constant lists of descriptors serve as the registration order, and the table
 * tests apply each row's lambda to a fresh RunConfig before calling select_tests or prepare_run.
 * The outcome is flattened by shown() into one line of names, so order, membership and surviving
 * ignore marks are compared in a single string. Other tests compare descriptor addresses instead,
 * because whether a run points at the registered object or at a copy cannot be seen from the
 * names.
 */
#include "select/selection.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace testrun {
namespace {

// Not called by the tests here directly; its address in entry_fn is what sets a benchmark
// descriptor apart from a plain one.
TestResult bench_body(Bencher&) { return TestResult::success(); }

// The defaults give a plain, unmarked test, so each constant below spells out only what makes it
// different. A marked case also gets the message "slow", which later tests look for after the mark
// itself has been cleared.
TestDescriptor described(std::string_view name, bool ignore = false, ShouldPanic should_panic = ShouldPanic::no(),
                         bool benchmark = false) {
    TestDescriptor descriptor;
    descriptor.name = name;
    descriptor.ignore = ignore;
    if (ignore) {
        descriptor.ignore_message = "slow";
    }
    descriptor.should_panic = should_panic;
    // This assignment is the whole difference between kBench and a plain case: the tests expect
    // is_benchmark() to be true for kBench and false for kZeta.
    if (benchmark) {
        descriptor.entry_fn = &bench_body;
    }
    return descriptor;
}

const TestDescriptor kPerCard = described("dashboard_refresh_tests_handles_per_card_failure_and_retry");
const TestDescriptor kRefreshAll = described("dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command");
const TestDescriptor kUiScoped = described("dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive");
// Holds pointers to the constants rather than copies, in the order that the expected strings
// follow.
const TestDescriptor* const kDashboard[] = {&kPerCard, &kRefreshAll, &kUiScoped};

// Registered out of name order, so that any sorting would show.
const TestDescriptor kZeta = described("zeta_plain");
const TestDescriptor kAlpha = described("alpha_ignored", true);
const TestDescriptor kPanics = described("panics_plain", false, ShouldPanic::yes());
const TestDescriptor kPanicsWith = described("panics_with_text", false, ShouldPanic::with_expected("boom"));
const TestDescriptor kBench = described("bench_sum", false, ShouldPanic::no(), true);
const TestDescriptor kBenchIgnored = described("bench_ignored", true, ShouldPanic::no(), true);
const TestDescriptor kMiddle = described("middle_plain");
// Positions matter as well as order: later tests read index 1 as kAlpha, 3 as kPanicsWith and 4 as
// kBench, and expect a total of seven. Adding or moving an entry means updating those indices, the
// expected strings and the filtered-out counts.
const TestDescriptor* const kMixed[] = {&kZeta, &kAlpha, &kPanics, &kPanicsWith, &kBench, &kBenchIgnored, &kMiddle};

// Names in order; a case whose ignore mark survived is followed by "(i)".
std::string shown(const std::vector<const TestDescriptor*>& selected) {
    std::string text;
    for (const TestDescriptor* descriptor : selected) {
        // The separator goes in front of every name but the first, so there is no trailing space.
        // For example, kZeta followed by kAlpha gives "zeta_plain alpha_ignored(i)", and an empty
        // selection gives an empty text.
        text += text.empty() ? "" : " ";
        text += descriptor->name;
        text += descriptor->ignore ? "(i)" : "";
    }
    return text;
}
std::string shown(const Selection& selected) { return shown(selected.cases); }

// One table row: configure changes a default RunConfig, and expected is the text that shown() must
// then return. It is a std::string because some rows join names at run time.
struct SelectionCase {
    const char* label;
    std::function<void(RunConfig&)> configure;
    std::string expected;
};

// Without exact, filters and skips match case-sensitively anywhere in the name. That is why
// skipping "card" leaves only kRefreshAll: kUiScoped goes too, since its name contains
// "other_cards".
TEST(Selection, DashboardCasesByFiltersSkipsAndExact) {
    // Strings are made of the names so that the rows can join them with +. Some lambdas capture
    // them by reference, which holds because the table lives in the same scope.
    const std::string per_card(kPerCard.name);
    const std::string refresh_all(kRefreshAll.name);
    const std::string ui(kUiScoped.name);
    const SelectionCase cases[] = {
        {"no filters", [](RunConfig&) {}, per_card + " " + refresh_all + " " + ui},
        {"filter in every name", [](RunConfig& c) { c.filters = {"refresh"}; },
         per_card + " " + refresh_all + " " + ui},
        {"one match", [](RunConfig& c) { c.filters = {"ui_scoped"}; }, ui},
        {"registration order, not filter order",
         [](RunConfig& c) {
             // A case needs to match just one of the filters. kUiScoped matches the first and
             // kRefreshAll the second, yet kRefreshAll comes out first because it is registered
             // earlier.
             c.filters = {"ui_scoped", "refresh_all"};
         },
         refresh_all + " " + ui},
        {"case-sensitive", [](RunConfig& c) { c.filters = {"UI_SCOPED"}; }, ""},
        {"no trimming", [](RunConfig& c) { c.filters = {" ui_scoped"}; }, ""},
        {"no wildcards", [](RunConfig& c) { c.filters = {"dashboard*ui"}; }, ""},
        {"exact prefix matches nothing",
         [](RunConfig& c) {
             // This is the beginning of kUiScoped's name and would select it as a substring; with
             // exact the whole name has to be equal.
             c.filters = {"dashboard_refresh_ui"};
             c.exact = true;
         },
         ""},
        {"exact full name",
         [&](RunConfig& c) {
             c.filters = {refresh_all};
             c.exact = true;
         },
         refresh_all},
        {"empty filter matches all", [](RunConfig& c) { c.filters = {""}; }, per_card + " " + refresh_all + " " + ui},
        {"empty filter with exact matches none",
         [](RunConfig& c) {
             c.filters = {""};
             c.exact = true;
         },
         ""},
        {"skip ui", [](RunConfig& c) { c.skip = {"ui"}; }, per_card + " " + refresh_all},
        {"skip card", [](RunConfig& c) { c.skip = {"card"}; }, refresh_all},
        {"skip all", [](RunConfig& c) { c.skip = {"dashboard"}; }, ""},
        {"skip wins over filter",
         [](RunConfig& c) {
             // The filters let kUiScoped and kPerCard through, then the skip removes kUiScoped,
             // leaving one case.
             c.filters = {"ui_scoped", "per_card"};
             c.skip = {"ui"};
         },
         per_card},
        {"exact applies to skips too",
         [](RunConfig& c) {
             // No case is named just "ui", so all three stay, whereas the same skip without exact
             // drops kUiScoped in the row above.
             c.skip = {"ui"};
             c.exact = true;
         },
         per_card + " " + refresh_all + " " + ui},
        {"exact skip of a full name",
         [&](RunConfig& c) {
             c.skip = {per_card};
             c.exact = true;
         },
         refresh_all + " " + ui},
        {"ignored only, none marked", [](RunConfig& c) { c.ignored_mode = IgnoredMode::Only; }, ""},
    };
    for (const auto& c : cases) {
        // A new config for each row keeps one row's filters or flags from leaking into the next.
        RunConfig config;
        c.configure(config);
        EXPECT_EQ(shown(select_tests(config, kDashboard)), c.expected) << c.label;
    }
}

// Expected names carry "(i)" only where the ignore mark is still set, so the rows show both which
// cases are selected and whether their marks were lifted.
TEST(Selection, IgnoredModesPanicExclusionAndOrder) {
    const SelectionCase cases[] = {
        {"not run keeps ignore marks", [](RunConfig&) {},
         "zeta_plain alpha_ignored(i) panics_plain panics_with_text bench_sum bench_ignored(i) middle_plain"},
        {"include clears every mark", [](RunConfig& c) { c.ignored_mode = IgnoredMode::Include; },
         "zeta_plain alpha_ignored panics_plain panics_with_text bench_sum bench_ignored middle_plain"},
        {"only keeps the marked and clears them", [](RunConfig& c) { c.ignored_mode = IgnoredMode::Only; },
         "alpha_ignored bench_ignored"},
        {"exclude should panic, with and without text", [](RunConfig& c) { c.exclude_should_panic = true; },
         "zeta_plain alpha_ignored(i) bench_sum bench_ignored(i) middle_plain"},
        {"filters before the ignored mode",
         [](RunConfig& c) {
             // Both conditions must hold: kZeta passes the filter but is not marked, kBenchIgnored
             // is marked but does not pass, and only kAlpha satisfies both.
             c.filters = {"alpha", "zeta"};
             c.ignored_mode = IgnoredMode::Only;
         },
         "alpha_ignored"},
        {"skip before the ignored mode",
         [](RunConfig& c) {
             // Of the two marked cases, kBenchIgnored is skipped by name, which leaves kAlpha.
             c.skip = {"bench"};
             c.ignored_mode = IgnoredMode::Only;
         },
         "alpha_ignored"},
        {"selection never converts benchmarks", [](RunConfig& c) { c.filters = {"bench"}; },
         "bench_sum bench_ignored(i)"},
    };
    for (const auto& c : cases) {
        RunConfig config;
        c.configure(config);
        EXPECT_EQ(shown(select_tests(config, kMixed)), c.expected) << c.label;
    }
    // The registration list itself is left as it was.
    EXPECT_TRUE(kAlpha.ignore);
    // The Include and Only rows printed these two names without "(i)", so the mark must have been
    // cleared on something other than the registered descriptors.
    EXPECT_TRUE(kBenchIgnored.ignore);
}

TEST(Selection, SelectedCasesKeepEveryOtherField) {
    RunConfig config;
    config.ignored_mode = IgnoredMode::Include;
    // The selection is kept in a variable because the reference below points into it.
    const Selection selection = select_tests(config, kMixed);
    const std::vector<const TestDescriptor*>& selected = selection.cases;
    // An assertion rather than an expectation, since the indexing that follows would run past the
    // end of a shorter list.
    ASSERT_EQ(selected.size(), 7u);
    // Index 1 is kAlpha: its mark is lifted by Include, but the message that came with the mark
    // has to remain.
    EXPECT_EQ(selected[1]->ignore_message, std::optional<std::string_view>("slow"));
    EXPECT_EQ(selected[3]->should_panic.expected_text(), std::optional<std::string_view>("boom"));
    EXPECT_TRUE(selected[4]->is_benchmark());
    EXPECT_FALSE(selected[0]->is_benchmark());
}

// A prepared run holds no copy of a registered descriptor, except of one whose
// ignore mark it lifts; those copies stay put when the run is moved.
TEST(PrepareRun, RefersToTheRegisteredDescriptors) {
    RunConfig config;
    config.run_benchmarks = true;
    PreparedRun kept = prepare_run(config, kMixed);
    // The vectors hold pointers, so this compares addresses: an equal copy of a descriptor would
    // fail. With the default mode no mark is lifted and no copy is needed, hence the empty lifted
    // list below.
    EXPECT_EQ(kept.tests, (std::vector<const TestDescriptor*>{&kZeta, &kAlpha, &kPanics, &kPanicsWith, &kMiddle}));
    EXPECT_EQ(kept.benchmarks, (std::vector<const TestDescriptor*>{&kBench, &kBenchIgnored}));
    EXPECT_TRUE(kept.lifted.empty());

    config.ignored_mode = IgnoredMode::Include;
    PreparedRun lifted = prepare_run(config, kMixed);
    // Moving before any check is the point: entries of tests and benchmarks that refer to lifted
    // copies must still be valid in the new object, so the copies may not change address when
    // their container is moved.
    const PreparedRun moved = std::move(lifted);
    ASSERT_EQ(moved.tests.size(), 5u);
    ASSERT_EQ(moved.benchmarks.size(), 2u);
    EXPECT_EQ(moved.tests[0], &kZeta);
    // kAlpha was marked, so its entry has to be a copy; its unmarked neighbours must still be the
    // registered objects.
    EXPECT_NE(moved.tests[1], &kAlpha);
    EXPECT_EQ(moved.tests[2], &kPanics);
    EXPECT_EQ(moved.benchmarks[0], &kBench);
    EXPECT_NE(moved.benchmarks[1], &kBenchIgnored);
    // One copy for kAlpha and one for kBenchIgnored, although they ended up in different lists.
    EXPECT_EQ(moved.lifted.size(), 2u);
    // Reads names and marks through the moved pointers, which also shows that the copies are
    // unmarked.
    EXPECT_EQ(shown(moved.tests), "zeta_plain alpha_ignored panics_plain panics_with_text middle_plain");
    EXPECT_EQ(shown(moved.benchmarks), "bench_sum bench_ignored");
    EXPECT_EQ(moved.tests[1]->ignore_message, std::optional<std::string_view>("slow"));
}

TEST(PrepareRun, BenchmarksRunAsTestsUnlessBenchmarksAreRun) {
    struct {
        const char* label;
        std::function<void(RunConfig&)> configure;
        std::string tests;
        std::string benchmarks;
        // Counts registered cases that reach neither list. In the "ignored only" row two of seven
        // are kept, which gives 5.
        std::size_t filtered_out;
    } cases[] = {
        {"default: benchmark functions run once as tests, in place", [](RunConfig&) {},
         "zeta_plain alpha_ignored(i) panics_plain panics_with_text bench_sum bench_ignored(i) middle_plain", "", 0},
        {"bench: benchmark functions form the second list",
         [](RunConfig& c) {
             // Switching tests off does not empty the test list: the five plain cases are still
             // expected there, and none of them counts as filtered out.
             c.run_benchmarks = true;
             c.run_tests = false;
         },
         "zeta_plain alpha_ignored(i) panics_plain panics_with_text middle_plain", "bench_sum bench_ignored(i)", 0},
        {"bench and test", [](RunConfig& c) { c.run_benchmarks = true; },
         "zeta_plain alpha_ignored(i) panics_plain panics_with_text middle_plain", "bench_sum bench_ignored(i)", 0},
        {"only dropped cases count as filtered out",
         [](RunConfig& c) {
             // Drops kZeta, kPanics and kPanicsWith, so 3 are counted. The other four stay listed
             // as tests even though run_tests is false.
             c.skip = {"panics", "zeta"};
             c.run_tests = false;
         },
         "alpha_ignored(i) bench_sum bench_ignored(i) middle_plain", "", 3},
        {"ignored only", [](RunConfig& c) { c.ignored_mode = IgnoredMode::Only; }, "alpha_ignored bench_ignored", "",
         5},
        {"nothing selected", [](RunConfig& c) { c.filters = {"nothing"}; }, "", "", 7},
    };
    for (const auto& c : cases) {
        RunConfig config;
        c.configure(config);
        const PreparedRun prepared = prepare_run(config, kMixed);
        EXPECT_EQ(shown(prepared.tests), c.tests) << c.label;
        EXPECT_EQ(shown(prepared.benchmarks), c.benchmarks) << c.label;
        EXPECT_EQ(prepared.filtered_out, c.filtered_out) << c.label;
    }
}

TEST(PrepareRun, DashboardCountsFilteredOut) {
    RunConfig config;
    config.filters = {"ui_scoped"};
    EXPECT_EQ(prepare_run(config, kDashboard).filtered_out, 2u);
    // The config is reused, so the filter is removed to make the next count depend on the ignored
    // mode alone: none of the three cases is marked, and all three are dropped.
    config.filters.clear();
    config.ignored_mode = IgnoredMode::Only;
    EXPECT_EQ(prepare_run(config, kDashboard).filtered_out, 3u);
    EXPECT_EQ(prepare_run(RunConfig{}, std::span<const TestDescriptor* const>{}).filtered_out, 0u);
}

}  // namespace
}  // namespace testrun
