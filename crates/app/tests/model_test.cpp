// The dashboard refresh model as tables: dispatch against a scripted backend,
// the card queries, and the card transitions of the dashboard state.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/card_refresh_state.hpp"
#include "app/dashboard_state.hpp"
#include "app/refresh_dispatch.hpp"

namespace {

using model::CardRefreshState;
using model::DashboardState;
using model::RefreshCommand;
using model::RefreshOutcome;
using model::RefreshResult;
using model::RefreshStatus;

// ---------------------------------------------------------------------------
// Dispatch

// Answers each operation as scripted and counts every call it receives.
struct ScriptedBackend {
    std::optional<std::string> all_failure;
    std::optional<std::string> recipient_failure;

    mutable int all_calls = 0;
    mutable std::vector<std::string> recipient_calls;

    RefreshResult refresh_all() const {
        ++all_calls;
        return all_failure ? RefreshResult::failure(*all_failure) : RefreshResult::success();
    }
    RefreshResult refresh_recipient(std::string_view recipient) const {
        recipient_calls.emplace_back(recipient);
        return recipient_failure ? RefreshResult::failure(*recipient_failure) : RefreshResult::success();
    }
};

static_assert(model::RefreshBackend<ScriptedBackend>);

// The concept asks for both operations on a const handle, with a RefreshResult.
struct MutatingBackend {
    RefreshResult refresh_all() { return RefreshResult::success(); }
    RefreshResult refresh_recipient(std::string_view) { return RefreshResult::success(); }
};
struct AllOnlyBackend {
    RefreshResult refresh_all() const { return RefreshResult::success(); }
};
struct BoolBackend {
    bool refresh_all() const { return true; }
    bool refresh_recipient(std::string_view) const { return true; }
};
static_assert(!model::RefreshBackend<MutatingBackend>);
static_assert(!model::RefreshBackend<AllOnlyBackend>);
static_assert(!model::RefreshBackend<BoolBackend>);

struct DispatchRow {
    const char* name;
    std::optional<std::string> recipient;  // absent: the All command
    std::optional<std::string> all_failure;
    std::optional<std::string> recipient_failure;
    // Expected outcome.
    std::optional<std::string> outcome_recipient;
    bool succeeded;
    std::optional<std::string> error;
    // Expected calls.
    int all_calls;
    std::vector<std::string> recipient_calls;
};

const DispatchRow kDispatchRows[] = {
    {"all_succeeds", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, 1, {}},
    {"all_fails",
     std::nullopt,
     "global refresh failed",
     std::nullopt,
     std::nullopt,
     false,
     "global refresh failed",
     1,
     {}},
    // A failing recipient operation is never reached from All.
    {"all_ignores_recipient_failure",
     std::nullopt,
     std::nullopt,
     "recipient refresh failed",
     std::nullopt,
     true,
     std::nullopt,
     1,
     {}},
    {"recipient_succeeds", "r-1", std::nullopt, std::nullopt, "r-1", true, std::nullopt, 0, {"r-1"}},
    {"recipient_fails",
     "r-1",
     std::nullopt,
     "recipient refresh failed",
     "r-1",
     false,
     "recipient refresh failed",
     0,
     {"r-1"}},
    // No fallback from a failed recipient refresh to refreshing everything,
    // and a failing refresh_all is never reached from Recipient.
    {"recipient_ignores_all_failure",
     "r-2",
     "global refresh failed",
     std::nullopt,
     "r-2",
     true,
     std::nullopt,
     0,
     {"r-2"}},
    {"recipient_fails_without_fallback",
     "r-2",
     "global refresh failed",
     "recipient refresh failed",
     "r-2",
     false,
     "recipient refresh failed",
     0,
     {"r-2"}},
    // An empty id is not validated: it reaches the backend and stays a present id.
    {"empty_recipient_succeeds", "", std::nullopt, std::nullopt, "", true, std::nullopt, 0, {""}},
    {"empty_recipient_fails",
     "",
     std::nullopt,
     "recipient refresh failed",
     "",
     false,
     "recipient refresh failed",
     0,
     {""}},
    // The failure text is kept as it is: an empty text is still a failure,
    // and nothing is prefixed, trimmed or wrapped.
    {"all_fails_with_empty_text", std::nullopt, "", std::nullopt, std::nullopt, false, "", 1, {}},
    {"recipient_fails_with_odd_text",
     "R-1",
     std::nullopt,
     " timeout: \"r-1\"\n",
     "R-1",
     false,
     " timeout: \"r-1\"\n",
     0,
     {"R-1"}},
};

void PrintTo(const DispatchRow& row, std::ostream* out) { *out << row.name; }

class DispatchTable : public testing::TestWithParam<DispatchRow> {};

TEST_P(DispatchTable, OutcomeAndCalls) {
    const DispatchRow& row = GetParam();
    ScriptedBackend scripted;
    scripted.all_failure = row.all_failure;
    scripted.recipient_failure = row.recipient_failure;
    const ScriptedBackend& backend = scripted;

    RefreshCommand command = row.recipient ? RefreshCommand::recipient(*row.recipient) : RefreshCommand::all();
    const RefreshOutcome outcome = model::dispatch_refresh(backend, std::move(command));

    EXPECT_EQ(outcome.recipient, row.outcome_recipient);
    EXPECT_EQ(outcome.succeeded, row.succeeded);
    EXPECT_EQ(outcome.error, row.error);
    EXPECT_EQ(outcome.succeeded, !outcome.error.has_value());
    EXPECT_EQ(backend.all_calls, row.all_calls);
    EXPECT_EQ(backend.recipient_calls, row.recipient_calls);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, DispatchTable, testing::ValuesIn(kDispatchRows),
                         [](const testing::TestParamInfo<DispatchRow>& info) { return std::string(info.param.name); });

// Repeated commands are neither merged nor suppressed, and each outcome stands
// on its own: the second dispatch sees the backend as it is by then.
TEST(Dispatch, RepeatedCommandsEachReachTheBackend) {
    ScriptedBackend backend;
    backend.all_failure = "global refresh failed";
    const RefreshOutcome failed = model::dispatch_refresh(std::as_const(backend), RefreshCommand::all());
    backend.all_failure.reset();
    const RefreshOutcome recovered = model::dispatch_refresh(std::as_const(backend), RefreshCommand::all());
    const RefreshOutcome again = model::dispatch_refresh(std::as_const(backend), RefreshCommand::all());

    EXPECT_EQ(backend.all_calls, 3);
    EXPECT_TRUE(backend.recipient_calls.empty());
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.error, "global refresh failed");
    EXPECT_TRUE(recovered.succeeded);
    EXPECT_EQ(recovered.error, std::nullopt);
    EXPECT_TRUE(again.succeeded);
}

// Hands out a long failure text and remembers where its characters live.
struct LongFailureBackend {
    mutable const char* handed_out = nullptr;
    RefreshResult refresh_all() const { return fail(); }
    RefreshResult refresh_recipient(std::string_view) const { return fail(); }
    RefreshResult fail() const {
        std::string text(200, 'e');
        handed_out = text.data();
        return RefreshResult::failure(std::move(text));
    }
};

// The command's id and the backend's failure text travel into the outcome
// without a copy: texts longer than the small-string buffer keep their storage.
TEST(Dispatch, IdAndErrorAreMovedIntoTheOutcome) {
    const LongFailureBackend backend;
    std::string id(200, 'r');
    const char* id_storage = id.data();

    const RefreshOutcome outcome = model::dispatch_refresh(backend, RefreshCommand::recipient(std::move(id)));

    ASSERT_TRUE(outcome.recipient.has_value());
    EXPECT_EQ(*outcome.recipient, std::string(200, 'r'));
    EXPECT_EQ(outcome.recipient->data(), id_storage);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->data(), backend.handed_out);
}

// ---------------------------------------------------------------------------
// Card refresh state

static_assert(sizeof(RefreshStatus) == 1);
static_assert(sizeof(CardRefreshState::aux_byte_1) == 1 && sizeof(CardRefreshState::aux_byte_2) == 1);

struct StatusRow {
    RefreshStatus status;
    std::uint8_t code;
    std::string_view text;
};

TEST(RefreshStatus, CodesAndTextForms) {
    const StatusRow rows[] = {
        {RefreshStatus::Idle, 0, "Idle"},
        {RefreshStatus::Refreshing, 1, "Refreshing"},
        {RefreshStatus::Error, 2, "Error"},
    };
    for (const StatusRow& row : rows) {
        EXPECT_EQ(static_cast<std::uint8_t>(row.status), row.code) << row.text;
        EXPECT_EQ(to_string(row.status), row.text);
    }
    EXPECT_EQ(RefreshStatus{}, RefreshStatus::Idle);
}

struct QueryRow {
    RefreshStatus status;
    std::optional<bool> control_flag;
    bool disabled;
    bool shows_control;
};

// Every status with every control flag: the flag's presence alone shows the
// control, and only Refreshing disables it.
TEST(CardRefreshState, QueryTable) {
    const QueryRow rows[] = {
        {RefreshStatus::Idle, std::nullopt, false, false},  {RefreshStatus::Idle, true, false, true},
        {RefreshStatus::Idle, false, false, true},          {RefreshStatus::Refreshing, std::nullopt, true, false},
        {RefreshStatus::Refreshing, true, true, true},      {RefreshStatus::Refreshing, false, true, true},
        {RefreshStatus::Error, std::nullopt, false, false}, {RefreshStatus::Error, true, false, true},
        {RefreshStatus::Error, false, false, true},
    };
    for (const QueryRow& row : rows) {
        CardRefreshState card;
        card.status = row.status;
        card.control_flag = row.control_flag;
        // The other fields take no part in either answer.
        card.message = "stale";
        card.aux_byte_1 = 1;
        card.aux_byte_2 = 2;
        card.aux_text = "aux";
        const CardRefreshState& view = card;
        const std::string label = std::string(to_string(row.status)) + " with control_flag " +
                                  (row.control_flag ? (*row.control_flag ? "true" : "false") : "absent");
        EXPECT_EQ(view.is_refresh_disabled(), row.disabled) << label;
        EXPECT_EQ(view.should_show_refresh_control(), row.shows_control) << label;
    }
}

// All six fields of a card, for whole-card comparisons.
auto fields(const CardRefreshState& card) {
    return std::make_tuple(card.control_flag, to_string(card.status), card.message, card.aux_byte_1, card.aux_byte_2,
                           card.aux_text);
}

TEST(CardRefreshState, DefaultCard) {
    const CardRefreshState card;
    EXPECT_EQ(fields(card),
              std::make_tuple(std::optional<bool>{}, std::string_view("Idle"), std::optional<std::string>{},
                              std::uint8_t{0}, std::uint8_t{0}, std::optional<std::string>{}));
    EXPECT_FALSE(card.is_refresh_disabled());
    EXPECT_FALSE(card.should_show_refresh_control());
}

// ---------------------------------------------------------------------------
// Dashboard state

TEST(DashboardState, NewStateHoldsInitialValues) {
    const DashboardState state;

    EXPECT_TRUE(state.cards.empty());
    EXPECT_EQ(state.cards.find("r-1"), state.cards.end());

    EXPECT_FALSE(state.slot_block.toggle);
    static_assert(std::tuple_size_v<decltype(state.slot_block.slots)> == 4);
    for (const model::SlotState& slot : state.slot_block.slots) {
        EXPECT_EQ(slot.text, "");
        EXPECT_TRUE(slot.first_set.empty());
        EXPECT_TRUE(slot.second_set.empty());
        EXPECT_EQ(slot.choice, std::nullopt);
        EXPECT_EQ(slot.aux_text, std::nullopt);
        EXPECT_FALSE(slot.toggle);
    }
    EXPECT_EQ(state.slot_block.stamp, std::nullopt);

    EXPECT_TRUE(state.index_block.entries.empty());
    EXPECT_EQ(state.index_block.current, std::nullopt);
}

// The index values are plain data of the stated sizes.
using IndexEntryValue = decltype(DashboardState{}.index_block.entries)::mapped_type;
using IndexCurrentValue = decltype(DashboardState{}.index_block.current)::value_type::second_type;
static_assert(sizeof(IndexEntryValue) == 16 && std::is_trivially_copyable_v<IndexEntryValue>);
static_assert(sizeof(IndexCurrentValue) == 8 && std::is_trivially_copyable_v<IndexCurrentValue>);

enum class Operation { SetControlFlag, SetCardRefreshing };

struct TransitionRow {
    const char* name;
    std::optional<CardRefreshState> before;  // absent: no card for "r-1" yet
    Operation operation;
    bool value;
    CardRefreshState after;
};

CardRefreshState card(RefreshStatus status, std::optional<bool> control_flag, std::optional<std::string> message) {
    CardRefreshState result;
    result.status = status;
    result.control_flag = control_flag;
    result.message = std::move(message);
    return result;
}

// A card whose untouched fields are all set, to show that they stay so.
CardRefreshState full_card(RefreshStatus status, std::optional<bool> control_flag, std::optional<std::string> message) {
    CardRefreshState result = card(status, control_flag, std::move(message));
    result.aux_byte_1 = 7;
    result.aux_byte_2 = 9;
    result.aux_text = "aux";
    return result;
}

using enum RefreshStatus;
using enum Operation;

const TransitionRow kTransitionRows[] = {
    {"new_card_control_flag_true", std::nullopt, SetControlFlag, true, card(Idle, true, std::nullopt)},
    {"new_card_control_flag_false", std::nullopt, SetControlFlag, false, card(Idle, false, std::nullopt)},
    {"new_card_refreshing", std::nullopt, SetCardRefreshing, true, card(Refreshing, std::nullopt, std::nullopt)},
    {"new_card_not_refreshing", std::nullopt, SetCardRefreshing, false, card(Idle, std::nullopt, std::nullopt)},
    // A second control flag replaces the first and leaves the rest alone.
    {"control_flag_replaced", full_card(Refreshing, true, "stale"), SetControlFlag, false,
     full_card(Refreshing, false, "stale")},
    {"control_flag_on_error_card", full_card(Error, std::nullopt, "stale"), SetControlFlag, true,
     full_card(Error, true, "stale")},
    // Marking refreshing clears the message whatever the status was.
    {"idle_to_refreshing", full_card(Idle, true, "stale"), SetCardRefreshing, true,
     full_card(Refreshing, true, std::nullopt)},
    {"error_to_refreshing", full_card(Error, false, "stale"), SetCardRefreshing, true,
     full_card(Refreshing, false, std::nullopt)},
    {"refreshing_again", full_card(Refreshing, true, "stale"), SetCardRefreshing, true,
     full_card(Refreshing, true, std::nullopt)},
    // Marking not refreshing makes any status Idle and keeps the message.
    {"refreshing_to_idle", full_card(Refreshing, true, "stale"), SetCardRefreshing, false,
     full_card(Idle, true, "stale")},
    {"error_to_idle", full_card(Error, std::nullopt, "stale"), SetCardRefreshing, false,
     full_card(Idle, std::nullopt, "stale")},
    {"idle_stays_idle", full_card(Idle, false, "stale"), SetCardRefreshing, false, full_card(Idle, false, "stale")},
};

void PrintTo(const TransitionRow& row, std::ostream* out) { *out << row.name; }

class TransitionTable : public testing::TestWithParam<TransitionRow> {};

// Each transition runs on "r-1" beside bystander cards, among them "R-1",
// which differs only in letter case: they must come out exactly as they went in.
TEST_P(TransitionTable, ChangesOnlyTheNamedCard) {
    const TransitionRow& row = GetParam();
    const CardRefreshState upper_case = full_card(Error, false, "upper");
    const CardRefreshState other = card(Idle, true, "other");

    DashboardState state;
    state.cards.emplace("R-1", upper_case);
    state.cards.emplace("r-2", other);
    if (row.before) {
        state.cards.emplace("r-1", *row.before);
    }

    // A borrowed id: the map must keep its own copy of the key.
    std::string id = "r-1";
    if (row.operation == SetControlFlag) {
        model::set_control_flag(state, std::string_view(id), row.value);
    } else {
        model::set_card_refreshing(state, std::string_view(id), row.value);
    }
    id = "xxx";

    ASSERT_EQ(state.cards.size(), 3u);
    ASSERT_EQ(state.cards.count("r-1"), 1u);
    EXPECT_EQ(fields(state.cards.at("r-1")), fields(row.after));
    EXPECT_EQ(fields(state.cards.at("R-1")), fields(upper_case));
    EXPECT_EQ(fields(state.cards.at("r-2")), fields(other));
    EXPECT_EQ(state.cards.count("xxx"), 0u);
}

INSTANTIATE_TEST_SUITE_P(DashboardState, TransitionTable, testing::ValuesIn(kTransitionRows),
                         [](const testing::TestParamInfo<TransitionRow>& info) {
                             return std::string(info.param.name);
                         });

// Ids that differ only in letter case name different cards, and a lookup of
// an id without a card answers absent.
TEST(DashboardState, IdsAreCaseSensitive) {
    DashboardState state;
    model::set_card_refreshing(state, "r-1", true);
    EXPECT_EQ(state.cards.find("R-1"), state.cards.end());

    model::set_control_flag(state, "R-1", false);
    ASSERT_EQ(state.cards.size(), 2u);
    EXPECT_EQ(fields(state.cards.at("r-1")), fields(card(Refreshing, std::nullopt, std::nullopt)));
    EXPECT_EQ(fields(state.cards.at("R-1")), fields(card(Idle, false, std::nullopt)));
    EXPECT_EQ(state.cards.find("r-2"), state.cards.end());
}

// The stored card is the one that later operations change: a second
// operation on the same id finds the card instead of starting a new one.
TEST(DashboardState, OperationsOnOneIdShareItsCard) {
    DashboardState state;
    model::set_control_flag(state, "r-1", true);
    const CardRefreshState* const created = &state.cards.at("r-1");
    model::set_card_refreshing(state, "r-1", true);
    model::set_control_flag(state, "r-1", false);

    ASSERT_EQ(state.cards.size(), 1u);
    EXPECT_EQ(&state.cards.at("r-1"), created);
    EXPECT_EQ(fields(*created), fields(card(Refreshing, false, std::nullopt)));
}

}  // namespace
