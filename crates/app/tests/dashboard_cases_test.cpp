// The dashboard test program's own pieces: its fake backend, its descriptor
// table, the source positions the table and the checks claim, and the three
// cases run against the real model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/card_refresh_state.hpp"
#include "app/dashboard_state.hpp"
#include "app/refresh_dispatch.hpp"
#include "failed_check.hpp"
#include "testrun/check.hpp"
#include "testrun/descriptor.hpp"
#include "testrun/main.hpp"

// The fake and the cases are private to the program's source file, so the file
// is compiled in here. Its main becomes a function template that is never
// instantiated: the cases are reached without the runner's entry point.
#define main(argc_parameter, argv_parameter) dashboard_refresh_tests_main(argc_parameter, argv_parameter, auto...)
#include DASHBOARD_SOURCE
#undef main

namespace {

using testrun::TestDescriptor;
using testrun::TestFn;

constexpr std::string_view kDashboardSource = "crates/app/tests/dashboard_refresh_tests.cpp";

// ---------------------------------------------------------------------------
// The fake backend

struct FakeStep {
    enum Kind { SetFailingRecipient, SetFailAll, RefreshRecipient, RefreshAll };
    Kind kind;
    std::optional<std::string> text;  // the id to refresh, or the failing recipient to set
    bool fail_all = false;
    std::optional<std::string> failure;  // the failure a refresh must answer with
};

FakeStep set_failing(std::optional<std::string> id) {
    return {FakeStep::SetFailingRecipient, std::move(id), false, std::nullopt};
}
FakeStep set_fail_all(bool value) { return {FakeStep::SetFailAll, std::nullopt, value, std::nullopt}; }
FakeStep recipient(std::string id, std::optional<std::string> failure = std::nullopt) {
    return {FakeStep::RefreshRecipient, std::move(id), false, std::move(failure)};
}
FakeStep all(std::optional<std::string> failure = std::nullopt) {
    return {FakeStep::RefreshAll, std::nullopt, false, std::move(failure)};
}

const std::string kRecipientFailed = "recipient refresh failed";
const std::string kAllFailed = "global refresh failed";

struct FakeRow {
    const char* name;
    std::vector<FakeStep> steps;
    std::vector<std::string> calls;
};

void PrintTo(const FakeRow& row, std::ostream* out) { *out << row.name; }

const FakeRow kFakeRows[] = {
    {"fresh_refresh_all", {all()}, {"all"}},
    {"failing_recipient_fails_only_itself",
     {set_failing("r-1"), recipient("r-1", kRecipientFailed), recipient("r-2"), all(),
      // A failure leaves the switch as it was.
      recipient("r-1", kRecipientFailed)},
     {"recipient:r-1", "recipient:r-2", "all", "recipient:r-1"}},
    {"cleared_switch_takes_effect_on_next_call",
     {set_failing("r-1"), recipient("r-1", kRecipientFailed), set_failing(std::nullopt), recipient("r-1")},
     {"recipient:r-1", "recipient:r-1"}},
    {"fail_all_fails_only_refresh_all",
     {set_fail_all(true), all(kAllFailed), recipient("r-1"), all(kAllFailed), set_fail_all(false), all()},
     {"all", "recipient:r-1", "all", "all"}},
    {"match_is_case_sensitive", {set_failing("r-1"), recipient("R-1")}, {"recipient:R-1"}},
    {"match_is_whole_text",
     {set_failing("r-1"), recipient("r-10"), recipient("r-"), recipient("r-1 ")},
     {"recipient:r-10", "recipient:r-", "recipient:r-1 "}},
    {"empty_id_fails_only_for_empty_switch",
     {recipient(""), set_failing("r-1"), recipient(""), set_failing(""), recipient("", kRecipientFailed),
      recipient("r-1")},
     {"recipient:", "recipient:", "recipient:", "recipient:r-1"}},
};

class FakeBackendTable : public testing::TestWithParam<FakeRow> {};

// Steps run through a const handle, as dispatch and the cases use the fake;
// after every call the switches are as the test code last set them.
TEST_P(FakeBackendTable, AnswersAndLog) {
    const FakeRow& row = GetParam();
    const FakeRefreshBackend backend;
    std::optional<std::string> failing;
    bool fail_all = false;
    int step_number = 0;
    for (const FakeStep& step : row.steps) {
        SCOPED_TRACE("step " + std::to_string(++step_number));
        switch (step.kind) {
            case FakeStep::SetFailingRecipient: backend.failing_recipient = failing = step.text; break;
            case FakeStep::SetFailAll: backend.fail_all = fail_all = step.fail_all; break;
            case FakeStep::RefreshRecipient:
            case FakeStep::RefreshAll: {
                const model::RefreshResult result = step.kind == FakeStep::RefreshAll
                                                        ? backend.refresh_all()
                                                        : backend.refresh_recipient(std::string_view(*step.text));
                EXPECT_EQ(result.is_success(), !step.failure.has_value());
                EXPECT_EQ(result.error(), step.failure);
                EXPECT_EQ(backend.failing_recipient, failing);
                EXPECT_EQ(backend.fail_all, fail_all);
                break;
            }
        }
    }
    EXPECT_EQ(backend.calls, row.calls);
}

INSTANTIATE_TEST_SUITE_P(FakeRefreshBackend, FakeBackendTable, testing::ValuesIn(kFakeRows),
                         [](const testing::TestParamInfo<FakeRow>& info) { return std::string(info.param.name); });

TEST(FakeRefreshBackend, FreshFake) {
    const FakeRefreshBackend backend;
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_EQ(backend.failing_recipient, std::nullopt);
    EXPECT_FALSE(backend.fail_all);
    static_assert(model::RefreshBackend<FakeRefreshBackend>);
}

// ---------------------------------------------------------------------------
// The descriptor table

struct ExpectedCase {
    std::string_view name;
    std::uint32_t line;
    TestFn entry_fn;
};

const ExpectedCase kExpectedCases[] = {
    {"dashboard_refresh_tests_handles_per_card_failure_and_retry", 46,
     &testrun::entry<dashboard_refresh_tests_handles_per_card_failure_and_retry>},
    {"dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command", 70,
     &testrun::entry<dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command>},
    {"dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive", 82,
     &testrun::entry<dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive>},
};

TEST(DashboardTable, ThreeIntegrationCasesInByteOrder) {
    ASSERT_EQ(std::size(kTests), std::size(kExpectedCases));
    for (std::size_t i = 0; i < std::size(kTests); ++i) {
        const TestDescriptor& test = *kTests[i];
        const ExpectedCase& expected = kExpectedCases[i];
        SCOPED_TRACE(std::string(expected.name));
        EXPECT_EQ(test.name, expected.name);
        EXPECT_FALSE(test.ignore);
        EXPECT_EQ(test.ignore_message, std::nullopt);
        EXPECT_EQ(test.source_path, kDashboardSource);
        EXPECT_EQ(test.start_line, expected.line);
        EXPECT_EQ(test.start_col, 4u);
        EXPECT_EQ(test.end_line, expected.line);
        EXPECT_EQ(test.end_col, 4u + expected.name.size());
        EXPECT_EQ(test.should_panic.mode(), testrun::ShouldPanic::Mode::No);
        EXPECT_FALSE(test.compile_fail_mode);
        EXPECT_FALSE(test.compile_mode);
        EXPECT_EQ(test.test_kind, testrun::TestKind::Integration);
        ASSERT_TRUE(std::holds_alternative<TestFn>(test.entry_fn));
        // The entry runs the function the name names.
        EXPECT_EQ(std::get<TestFn>(test.entry_fn), expected.entry_fn);
    }
    EXPECT_TRUE(std::is_sorted(std::begin(kTests), std::end(kTests),
                               [](const TestDescriptor* a, const TestDescriptor* b) { return a->name < b->name; }));
}

// The file the descriptors name holds each case function's name exactly
// where its descriptor says it begins and ends.
TEST(DashboardPositions, CaseNamesStandWhereTheTableSays) {
    const std::vector<std::string> lines = app_tests::source_lines(kDashboardSource);
    ASSERT_FALSE(lines.empty()) << "cannot read " << kDashboardSource;
    for (const TestDescriptor* test : kTests) {
        SCOPED_TRACE(std::string(test->name));
        ASSERT_EQ(test->end_line, test->start_line);
        ASSERT_GE(lines.size(), test->start_line);
        const std::string& line = lines[test->start_line - 1];
        ASSERT_GE(line.size() + 1, test->end_col);
        const std::size_t begin = test->start_col - 1;
        const std::size_t end = test->end_col - 1;
        EXPECT_EQ(line.substr(begin, end - begin), test->name) << line;
        EXPECT_EQ(end - begin, test->name.size());
        // It is the function's definition, and the name is whole.
        EXPECT_EQ(line.substr(0, begin), "fn ") << line;
        EXPECT_EQ(line.substr(end), "() {") << line;
    }
}

struct DashboardCheck {
    std::uint32_t line;
    std::uint32_t column;
    std::string_view invocation;              // how the check begins in the source
    std::optional<std::string_view> message;  // the message it fails with; none for equality checks
};

void PrintTo(const DashboardCheck& row, std::ostream* out) { *out << row.line << ":" << row.column; }

const DashboardCheck kDashboardChecks[] = {
    {56, 5, "CHECK(", "assertion failed: !first.succeeded"},
    {65, 5, "CHECK(", "assertion failed: second.succeeded"},
    {66, 5, "CHECK_EQ(backend.calls, std::vector<std::string>{\"recipient:r-1\", \"recipient:r-1\"});", std::nullopt},
    {76, 5, "CHECK(", "assertion failed: ui.succeeded"},
    {77, 5, "CHECK(", "assertion failed: f5.succeeded"},
    {78, 5, "CHECK_EQ(backend.calls, std::vector<std::string>{\"all\", \"all\"});", std::nullopt},
    {88, 44, "CHECK_FOUND(state.cards, \"r-1\", ", "state for r-1"},
    {89, 45, "CHECK_FOUND(state.cards, \"r-2\", ", "state for r-2"},
    {91, 5, "CHECK_EQ(first.status, model::RefreshStatus::Refreshing);", std::nullopt},
    {92, 5, "CHECK(", "assertion failed: first.is_refresh_disabled()"},
    {93, 5, "CHECK(", "assertion failed: second.should_show_refresh_control()"},
    {94, 5, "CHECK(", "assertion failed: !second.is_refresh_disabled()"},
};

// What a check written at this spot would report as its failure, read from
// the source: a truth check quotes its condition, a presence check its text.
std::optional<std::string> message_in_source(const std::string& from_check) {
    const auto closing = [&](std::size_t open) {
        int depth = 0;
        for (std::size_t i = open; i < from_check.size(); ++i) {
            if (from_check[i] == '(') ++depth;
            if (from_check[i] == ')' && --depth == 0) return i;
        }
        return std::string::npos;
    };
    if (from_check.starts_with("CHECK(")) {
        const std::size_t end = closing(5);
        if (end == std::string::npos) return std::nullopt;
        return "assertion failed: " + from_check.substr(6, end - 6);
    }
    if (from_check.starts_with("CHECK_FOUND(")) {
        const std::size_t end = closing(11);
        const std::size_t quote = from_check.rfind(", \"", end);
        if (end == std::string::npos || quote == std::string::npos || from_check[end - 1] != '"') return std::nullopt;
        return from_check.substr(quote + 3, end - 1 - (quote + 3));
    }
    return std::nullopt;
}

// Each check stands at the line and column its failure reports (a check
// reports where its macro's name begins, see check_test.cpp), with the
// condition or text that its message quotes.
TEST(DashboardPositions, ChecksStandWhereTheirFailuresPoint) {
    const std::vector<std::string> lines = app_tests::source_lines(kDashboardSource);
    ASSERT_FALSE(lines.empty()) << "cannot read " << kDashboardSource;
    for (const DashboardCheck& check : kDashboardChecks) {
        SCOPED_TRACE(testing::PrintToString(check));
        ASSERT_GE(lines.size(), check.line);
        const std::string& line = lines[check.line - 1];
        ASSERT_GE(line.size(), check.column);
        const std::string from_check = line.substr(check.column - 1);
        EXPECT_TRUE(from_check.starts_with(check.invocation)) << line;
        EXPECT_EQ(message_in_source(from_check), check.message) << line;
    }
}

// No check in the file is missing from the list above, so every check's
// reported position is one that was proved.
TEST(DashboardPositions, EveryCheckIsListed) {
    const std::vector<std::string> lines = app_tests::source_lines(kDashboardSource);
    ASSERT_FALSE(lines.empty()) << "cannot read " << kDashboardSource;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        for (std::size_t at = line.find("CHECK"); at != std::string::npos; at = line.find("CHECK", at + 1)) {
            const bool starts_name =
                at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_');
            const std::size_t open = line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at);
            if (starts_name && open != std::string::npos && line[open] == '(') {
                found.emplace_back(static_cast<std::uint32_t>(l + 1), static_cast<std::uint32_t>(at + 1));
            }
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> listed;
    for (const DashboardCheck& check : kDashboardChecks) {
        listed.emplace_back(check.line, check.column);
    }
    EXPECT_EQ(found, listed);
}

// ---------------------------------------------------------------------------
// The cases against the real model

TestFn entry_of(const TestDescriptor& test) { return std::get<TestFn>(test.entry_fn); }

TEST(DashboardCases, AllPassInAnyOrder) {
    std::vector<const TestDescriptor*> order(std::begin(kTests), std::end(kTests));
    for (int pass = 0; pass < 2; ++pass) {
        for (const TestDescriptor* test : order) {
            SCOPED_TRACE(std::string(test->name));
            std::optional<testrun::TestResult> result;
            EXPECT_EQ(app_tests::failed_check([&] { result = entry_of(*test)(); }), std::nullopt);
            ASSERT_TRUE(result.has_value());
            EXPECT_TRUE(result->is_success()) << result->failure_text().value_or("");
        }
        std::reverse(order.begin(), order.end());
    }
}

TEST(DashboardCases, AllPassTogether) {
    std::vector<std::optional<std::string>> failures(std::size(kTests));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(kTests); ++i) {
        threads.emplace_back([i, &failures] {
            const auto failed = app_tests::failed_check([i, &failures] {
                const testrun::TestResult result = entry_of(*kTests[i])();
                if (!result.is_success()) failures[i] = result.failure_text();
            });
            if (failed) failures[i] = failed->message;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i], std::nullopt) << kTests[i]->name;
    }
}

}  // namespace
