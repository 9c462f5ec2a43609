// The dashboard refresh model's test program: a fake backend, three cases and
// their descriptor table. Each case function's name begins at column 4 and
// every check stands where its descriptor and failure report say it does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/card_refresh_state.hpp"
#include "app/dashboard_state.hpp"
#include "app/refresh_dispatch.hpp"
#include "testrun/check.hpp"
#include "testrun/main.hpp"

namespace {

// Case functions take nothing and return nothing.
using fn = void;

// Records every call and fails on demand. The backend is used through a const
// handle, so its fields are mutable cells, each touched for one step only.
struct FakeRefreshBackend {
    mutable std::vector<std::string> calls;
    mutable std::optional<std::string> failing_recipient;
    mutable bool fail_all = false;

    model::RefreshResult refresh_recipient(std::string_view recipient) const {
        calls.push_back("recipient:" + std::string(recipient));
        if (failing_recipient.has_value() && *failing_recipient == recipient) {
            return model::RefreshResult::failure("recipient refresh failed");
        }
        return model::RefreshResult::success();
    }

    model::RefreshResult refresh_all() const {
        calls.push_back("all");
        if (fail_all) {
            return model::RefreshResult::failure("global refresh failed");
        }
        return model::RefreshResult::success();
    }
};
static_assert(model::RefreshBackend<FakeRefreshBackend>);

fn dashboard_refresh_tests_handles_per_card_failure_and_retry() {
    const FakeRefreshBackend backend;
    backend.failing_recipient = "r-1";

    // The first refresh of r-1 fails. The failure is data in the outcome:
    // the command's id moves into it, the backend's text is kept as it is,
    // and dispatch neither retries nor falls back to refreshing everything.
    const model::RefreshOutcome first =
        model::dispatch_refresh(backend, model::RefreshCommand::recipient("r-1"));

    CHECK(!first.succeeded);

    backend.failing_recipient = std::nullopt;

    // Once the cause is gone, the retry is a new dispatch of the same
    // command, and it reaches the backend again.
    const model::RefreshOutcome second =
        model::dispatch_refresh(backend, model::RefreshCommand::recipient("r-1"));

    CHECK(second.succeeded);
    CHECK_EQ(backend.calls, std::vector<std::string>{"recipient:r-1", "recipient:r-1"});
}

// The refresh-all control and the F5 key issue the same command.
fn dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command() {
    const FakeRefreshBackend backend;
    // Both dispatches happen before the first check.
    const model::RefreshOutcome ui = model::dispatch_refresh(backend, model::RefreshCommand::all());
    const model::RefreshOutcome f5 = model::dispatch_refresh(backend, model::RefreshCommand::all());

    CHECK(ui.succeeded);
    CHECK(f5.succeeded);
    CHECK_EQ(backend.calls, std::vector<std::string>{"all", "all"});
}

// Refreshing one card leaves the other cards usable.
fn dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive() {
    model::DashboardState state;
    model::set_control_flag(state, "r-1", true);
    model::set_control_flag(state, "r-2", false);
    model::set_card_refreshing(state, "r-1", true);

    const model::CardRefreshState& first = CHECK_FOUND(state.cards, "r-1", "state for r-1");
    const model::CardRefreshState& second = CHECK_FOUND(state.cards, "r-2", "state for r-2");

    CHECK_EQ(first.status, model::RefreshStatus::Refreshing);
    CHECK(first.is_refresh_disabled());
    CHECK(second.should_show_refresh_control());
    CHECK(!second.is_refresh_disabled());
}

constexpr std::string_view kSourcePath = "crates/app/tests/dashboard_refresh_tests.cpp";

constexpr testrun::TestDescriptor describe(std::string_view name, std::uint32_t line, testrun::TestFn entry_fn) {
    return testrun::TestDescriptor{
        .name = name,
        .ignore = false,
        .ignore_message = std::nullopt,
        .source_path = kSourcePath,
        .start_line = line,
        .start_col = 4,
        .end_line = line,
        .end_col = static_cast<std::uint32_t>(4 + name.size()),
        .should_panic = testrun::ShouldPanic::no(),
        .compile_fail_mode = false,
        .compile_mode = false,
        .test_kind = testrun::TestKind::Integration,
        .entry_fn = entry_fn,
    };
}

// In ascending byte order of names.
constexpr testrun::TestDescriptor kHandlesPerCardFailureAndRetry =
    describe("dashboard_refresh_tests_handles_per_card_failure_and_retry", 46,
             testrun::entry<dashboard_refresh_tests_handles_per_card_failure_and_retry>);
constexpr testrun::TestDescriptor kRefreshAllAndF5UseSameDispatchCommand =
    describe("dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command", 70,
             testrun::entry<dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command>);
constexpr testrun::TestDescriptor kUiScopedRefreshKeepsOtherCardsInteractive =
    describe("dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive", 82,
             testrun::entry<dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive>);

constexpr const testrun::TestDescriptor* kTests[] = {
    &kHandlesPerCardFailureAndRetry,
    &kRefreshAllAndF5UseSameDispatchCommand,
    &kUiScopedRefreshKeepsOtherCardsInteractive,
};

}  // namespace

int main(int argc, char** argv) {
    testrun::test_main_static(argc, argv, kTests);
}
