#pragma once

// How a case bound to a fixture runs: a fresh fixture object on the case's
// own thread, built (and set up) before the body and torn down (and
// destroyed) after it, also when the body fails.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "testrun/check.hpp"
#include "testrun/descriptor.hpp"
#include "testrun/source_position.hpp"

namespace testrun::detail {

// The fixture's hooks are called through here. A case's class befriends it,
// so that a hook the fixture keeps protected (as GoogleTest's fixtures keep
// SetUp) is reached as the case's own class reaches it.
struct FixtureAccess {
    template <class Case>
    static constexpr bool reaches_set_up = requires(Case& fixture) {
        fixture.set_up();
    };
    template <class Case>
    static constexpr bool reaches_tear_down = requires(Case& fixture) {
        fixture.tear_down();
    };

    template <class Case>
    static void set_up(Case& fixture) {
        fixture.set_up();
    }
    template <class Case>
    static void tear_down(Case& fixture) {
        fixture.tear_down();
    }
};

// Whether a case's class has a member of a hook's name, of any access: in a
// class derived from both it and one that declares the name, looking the name
// up is ambiguous exactly when it has one too. Access is checked only after
// lookup, so a private member counts. A final class cannot be derived from;
// those are the GoogleTest layer's own, whose hooks are public.
struct HookNames {
    void set_up();
    void tear_down();
    void SetUp();
    void TearDown();
};
template <class Case>
struct HookProbe : Case, HookNames {};

template <class Case>
concept DeclaresSetUp = !std::is_final_v<Case> && !requires {
    &HookProbe<Case>::set_up;
};
template <class Case>
concept DeclaresTearDown = !std::is_final_v<Case> && !requires {
    &HookProbe<Case>::tear_down;
};
template <class Case>
concept DeclaresGoogleTestSetUp = !std::is_final_v<Case> && !requires {
    &HookProbe<Case>::SetUp;
};
template <class Case>
concept DeclaresGoogleTestTearDown = !std::is_final_v<Case> && !requires {
    &HookProbe<Case>::TearDown;
};

// A hook the case cannot call, or one under GoogleTest's name that it would
// never call, stops the build: a hook skipped without a word fails the case
// later, with a message about something else.
template <class Case>
constexpr bool check_fixture_hooks() {
    if constexpr (!FixtureAccess::reaches_set_up<Case>) {
        static_assert(!DeclaresSetUp<Case>,
                      "the fixture's set_up() cannot be called by its cases: a case is a class derived from its "
                      "fixture, so declare set_up() public or protected (not private), taking no arguments");
        static_assert(!DeclaresGoogleTestSetUp<Case>,
                      "the fixture declares SetUp(), GoogleTest's name, but a TESTRUN_FIXTURE_TEST calls set_up(): "
                      "rename it set_up(), or declare the case with TEST_F from <gtest/gtest.h>");
    }
    if constexpr (!FixtureAccess::reaches_tear_down<Case>) {
        static_assert(!DeclaresTearDown<Case>,
                      "the fixture's tear_down() cannot be called by its cases: a case is a class derived from its "
                      "fixture, so declare tear_down() public or protected (not private), taking no arguments");
        static_assert(!DeclaresGoogleTestTearDown<Case>,
                      "the fixture declares TearDown(), GoogleTest's name, but a TESTRUN_FIXTURE_TEST calls "
                      "tear_down(): rename it tear_down(), or declare the case with TEST_F from <gtest/gtest.h>");
    }
    return true;
}

#if defined(__cpp_exceptions)
// Runs one part of a fixture case around its body. A failed check there has
// written its own report; anything else it throws is reported here, at the
// case, as "<part> threw <what>", and unwinds as a failed check.
template <class Part>
void run_fixture_part(const char* part, SourcePosition where, Part&& run) {
    try {
        run();
    } catch (const CheckFailure&) {
        throw;
    } catch (...) {
        ::testrun::fail(std::string(part) + " threw " + thrown_now().description, where);
    }
}

// The entry of a fixture case: Case derives from the fixture, holds the body
// as testrun_body() and befriends FixtureAccess; where is the position of the
// case's name. The constructor and set_up() (when the fixture has one, public
// or protected) are its set-up, tear_down() (likewise) and the destructor its
// tear-down. Tear-down
// runs whenever set-up got as far as a built object, and the first failure of
// the parts is the one that leaves the entry; every part's failure has its
// own report. A destructor is noexcept unless declared otherwise: a fatal
// check in one ends the process, so it should use the non-fatal checks.
template <class Case>
TestResult run_fixture_case(SourcePosition where) {
    static_assert(check_fixture_hooks<Case>());
    std::unique_ptr<Case> fixture;
    run_fixture_part("set-up", where, [&] { fixture = std::make_unique<Case>(); });
    std::exception_ptr first_failure;
    auto keep = [&] {
        rethrow_if_foreign();
        if (!first_failure) {
            first_failure = std::current_exception();
        }
    };
    if constexpr (FixtureAccess::reaches_set_up<Case>) {
        try {
            run_fixture_part("set-up", where, [&] { FixtureAccess::set_up(*fixture); });
        } catch (...) {
            keep();
        }
    }
    if (!first_failure) {
        try {
            fixture->testrun_body();
        } catch (...) {
            keep();
        }
    }
    if constexpr (FixtureAccess::reaches_tear_down<Case>) {
        try {
            run_fixture_part("tear-down", where, [&] { FixtureAccess::tear_down(*fixture); });
        } catch (...) {
            keep();
        }
    }
    try {
        run_fixture_part("tear-down", where, [&] { fixture.reset(); });
    } catch (...) {
        keep();
    }
    if (first_failure) {
        std::rethrow_exception(first_failure);
    }
    return TestResult::success();
}
#else
// The same in a file compiled without exceptions, where nothing unwinds
// through the parts: a GoogleTest layer's fatal failure returns from the
// part it stands in (the layer's body then decides whether to run), and a
// failed runner check ends the case from the library at once, past the rest
// of the parts and every destructor of the functions in between.
template <class Case>
TestResult run_fixture_case([[maybe_unused]] SourcePosition where) {
    static_assert(check_fixture_hooks<Case>());
    std::unique_ptr<Case> fixture = std::make_unique<Case>();
    if constexpr (FixtureAccess::reaches_set_up<Case>) {
        FixtureAccess::set_up(*fixture);
    }
    fixture->testrun_body();
    if constexpr (FixtureAccess::reaches_tear_down<Case>) {
        FixtureAccess::tear_down(*fixture);
    }
    fixture.reset();
    return TestResult::success();
}
#endif

// The same, for a marked case: Place is the marker's place, and the name
// stands MarkerLength columns after it.
template <class Case, const auto& Place, std::uint32_t MarkerLength>
TestResult fixture_entry() {
    const SourcePosition marker = Place.position();
    return run_fixture_case<Case>(SourcePosition{marker.file, marker.line, marker.column + MarkerLength});
}

}  // namespace testrun::detail
