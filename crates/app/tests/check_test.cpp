// The three kinds of check: their failure messages byte for byte, the
// position a failing check reports, and how a failure ends a case.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/card_refresh_state.hpp"
#include "failed_check.hpp"
#include "testrun/check.hpp"
#include "testrun/descriptor.hpp"

namespace {

using app_tests::failed_check;
using model::CardRefreshState;
using model::RefreshStatus;
using Calls = std::vector<std::string>;

struct Outcome {
    bool succeeded;
};

struct MessageRow {
    const char* name;
    void (*body)();
    std::string_view message;
};

void PrintTo(const MessageRow& row, std::ostream* out) { *out << row.name; }

// clang-format off
const MessageRow kMessageRows[] = {
    // Truth checks quote the condition as written.
    {"truth_negated_field", [] { const Outcome first{true}; CHECK(!first.succeeded); },
     "assertion failed: !first.succeeded"},
    {"truth_field", [] { const Outcome second{false}; CHECK(second.succeeded); },
     "assertion failed: second.succeeded"},
    {"truth_method", [] { const CardRefreshState first; CHECK(first.is_refresh_disabled()); },
     "assertion failed: first.is_refresh_disabled()"},
    {"truth_negated_method",
     [] {
         CardRefreshState second;
         second.status = RefreshStatus::Refreshing;
         CHECK(!second.is_refresh_disabled());
     },
     "assertion failed: !second.is_refresh_disabled()"},
    {"truth_with_comma", [] { CHECK(std::max(1, 2) == 3); }, "assertion failed: std::max(1, 2) == 3"},
    {"truth_with_literal", [] { CHECK(std::string("a\"b") == "c"); },
     "assertion failed: std::string(\"a\\\"b\") == \"c\""},

    // Equality checks: left is the computed value, right the expected one.
    {"eq_list_one_against_two", [] { CHECK_EQ(Calls{"all"}, Calls{"all", "all"}); },
     "assertion `left == right` failed\n  left: [\"all\"]\n right: [\"all\", \"all\"]"},
    {"eq_list_empty_left", [] { CHECK_EQ(Calls{}, Calls{"recipient:r-1", "recipient:r-1"}); },
     "assertion `left == right` failed\n  left: []\n right: [\"recipient:r-1\", \"recipient:r-1\"]"},
    {"eq_list_empty_right", [] { CHECK_EQ(Calls{"all"}, Calls{}); },
     "assertion `left == right` failed\n  left: [\"all\"]\n right: []"},
    {"eq_list_three_against_two",
     [] {
         const Calls calls{"recipient:r-1", "all", "recipient:r-1"};
         CHECK_EQ(calls, Calls{"recipient:r-1", "recipient:r-1"});
     },
     "assertion `left == right` failed\n  left: [\"recipient:r-1\", \"all\", \"recipient:r-1\"]\n"
     " right: [\"recipient:r-1\", \"recipient:r-1\"]"},
    {"eq_status_idle", [] { CHECK_EQ(RefreshStatus::Idle, RefreshStatus::Refreshing); },
     "assertion `left == right` failed\n  left: Idle\n right: Refreshing"},
    {"eq_status_error", [] { CHECK_EQ(RefreshStatus::Error, RefreshStatus::Idle); },
     "assertion `left == right` failed\n  left: Error\n right: Idle"},

    // Presence checks fail with exactly the given text.
    {"found_other_id",
     [] {
         std::unordered_map<std::string, CardRefreshState> cards;
         cards["r-1"];
         cards["R-2"];
         const CardRefreshState& second = CHECK_FOUND(cards, "r-2", "state for r-2");
         (void)second;
     },
     "state for r-2"},
    {"found_empty_map",
     [] {
         const std::unordered_map<std::string, CardRefreshState> cards;
         const CardRefreshState& first = CHECK_FOUND(cards, "r-1", "state for r-1");
         (void)first;
     },
     "state for r-1"},
};
// clang-format on

class CheckMessages : public testing::TestWithParam<MessageRow> {};

// The message the check unwinds with is the message its report shows.
TEST_P(CheckMessages, FailWithExactMessage) {
    const MessageRow& row = GetParam();
    const auto failed = failed_check(row.body);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, row.message);
    EXPECT_NE(failed->report.find(":\n" + std::string(row.message) + "\n"), std::string::npos) << failed->report;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckMessages, testing::ValuesIn(kMessageRows),
                         [](const testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

TEST(Check, PassingChecksReturnQuietly) {
    const auto failed = failed_check([] {
        const Outcome second{true};
        CHECK(second.succeeded);
        const Calls calls{"all", "all"};
        CHECK_EQ(calls, Calls{"all", "all"});
        CHECK_EQ(RefreshStatus::Refreshing, RefreshStatus::Refreshing);
        CHECK_EQ(Calls{}, Calls{});
    });
    EXPECT_EQ(failed, std::nullopt);
}

// A presence check hands back the stored entry itself, not a copy.
TEST(Check, FoundEntryIsTheStoredOne) {
    std::unordered_map<std::string, CardRefreshState> cards;
    cards["r-1"].status = RefreshStatus::Refreshing;
    cards["r-2"];
    const CardRefreshState* found = nullptr;
    EXPECT_EQ(failed_check([&] { found = &CHECK_FOUND(cards, "r-1", "state for r-1"); }), std::nullopt);
    EXPECT_EQ(found, &cards.at("r-1"));
}

// A check evaluates what it checks exactly once, so a check around an
// operation with effects (a dispatch) performs it once.
TEST(Check, OperandsAreEvaluatedOnce) {
    int truth = 0;
    int left = 0;
    int right = 0;
    EXPECT_EQ(failed_check([&] {
                  CHECK(++truth == 1);
                  CHECK_EQ(++left, 1);
                  CHECK_EQ(1, ++right);
              }),
              std::nullopt);
    EXPECT_EQ(truth, 1);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);

    int failing = 0;
    const auto failed = failed_check([&] { CHECK_EQ(++failing, 5); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failing, 1);
    EXPECT_EQ(failed->message, "assertion `left == right` failed\n  left: 1\n right: 5");
}

bool g_after_failed_check = false;  // only touched by EndsTheCaseAtOnce

void body_that_fails_early() {
    try {
        CHECK(1 + 1 == 3);
    } catch (const std::exception&) {
        // A case's own handler for ordinary exceptions must not swallow it.
    }
    g_after_failed_check = true;
}

// A failed check ends the case at once: nothing after it runs, and the
// failure travels out of the entry function to whoever runs the case.
TEST(Check, EndsTheCaseAtOnce) {
    g_after_failed_check = false;
    const auto failed = failed_check([] { (void)testrun::entry<body_that_fails_early>(); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, "assertion failed: 1 + 1 == 3");
    EXPECT_FALSE(g_after_failed_check);
}

// Each failing check below stands on the line of its row; the column is
// where the check's macro name begins on that line.
struct PositionedCheck {
    std::string_view macro;
    std::uint32_t line;
    void (*body)();
};

void PrintTo(const PositionedCheck& row, std::ostream* out) { *out << row.macro << " at line " << row.line; }

const std::map<std::string, int> kNoCards;

// Laid out by hand: where each check stands on its line is what is tested.
// clang-format off
const PositionedCheck kPositionedChecks[] = {
    {"CHECK", __LINE__, [] { CHECK(1 + 1 == 3); }},
    {"CHECK_EQ", __LINE__, [] { CHECK_EQ(Calls{"all"}, Calls{"all", "all"}); }},
    {"CHECK_FOUND", __LINE__, [] { const int& x = CHECK_FOUND(kNoCards, "r-1", "state for r-1"); (void)x; }},
    {"TESTRUN_CHECK", __LINE__, [] { TESTRUN_CHECK(false); }},
    {"TESTRUN_CHECK_EQ", __LINE__, [] { TESTRUN_CHECK_EQ(RefreshStatus::Idle, RefreshStatus::Error); }},
    {"TESTRUN_CHECK_FOUND", __LINE__, [] { (void)TESTRUN_CHECK_FOUND(kNoCards, "r-1", "state for r-1"); }},
    {"TESTRUN_FAIL", __LINE__, [] { TESTRUN_FAIL("failed on purpose"); }},
    // A check written over several lines stands where its name is.
    {"CHECK_EQ", __LINE__, [] { CHECK_EQ(Calls{"all"},
                                          Calls{"all", "all"}); }},
    {"CHECK", __LINE__, [] { CHECK(1 + 1
                                   ==
                                   3); }},
    {"CHECK_FOUND", __LINE__, [] { (void)CHECK_FOUND(kNoCards,
                                                     "r-1", "state for r-1"); }},
};
// clang-format on

class CheckPositions : public testing::TestWithParam<PositionedCheck> {};

TEST_P(CheckPositions, ReportTheMacrosOwnLineAndColumn) {
    const PositionedCheck& row = GetParam();
    const auto failed = failed_check(row.body);
    ASSERT_TRUE(failed.has_value());
    const auto position = app_tests::reported_position(failed->report);
    ASSERT_TRUE(position.has_value()) << failed->report;

    // The report names this file by its path in the source tree.
    EXPECT_EQ(position->file, "crates/app/tests/check_test.cpp");
    EXPECT_EQ(position->line, row.line);

    const std::vector<std::string> lines = app_tests::source_lines(position->file);
    ASSERT_GE(lines.size(), row.line);
    const std::string& text = lines[row.line - 1];
    const std::string invocation = std::string(row.macro) + "(";
    const std::size_t at = text.find(invocation);
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(text.find(invocation, at + 1), std::string::npos) << "check twice on the line: " << text;
    ASSERT_TRUE(at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) << text;
    EXPECT_EQ(position->column, at + 1) << text;

    // The report ties the position to the message: "<file>:<line>:<col>:", LF, message, LF.
    const std::string where = position->file + ":" + std::to_string(position->line) + ":" +
                              std::to_string(position->column) + ":\n" + failed->message + "\n";
    EXPECT_NE(failed->report.find(where), std::string::npos) << failed->report;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckPositions, testing::ValuesIn(kPositionedChecks));

}  // namespace
