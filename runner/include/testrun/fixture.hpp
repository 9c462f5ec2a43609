#pragma once

// How a case bound to a fixture runs: a fresh fixture object on the case's
// own thread, built (and set up) before the body and torn down (and
// destroyed) after it, also when the body fails.

#include <cstdint>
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

    // The parts of a case as plain functions of the object, for the library.
    template <class Case>
    static void* make() {
        return new Case();
    }
    template <class Case>
    static void call_set_up(void* fixture) {
        static_cast<Case*>(fixture)->set_up();
    }
    template <class Case>
    static constexpr auto set_up_part() -> void (*)(void*) {
        if constexpr (reaches_set_up<Case>) {
            return &call_set_up<Case>;
        } else {
            return nullptr;
        }
    }
    template <class Case>
    static void call_body(void* fixture) {
        static_cast<Case*>(fixture)->testrun_body();
    }
    template <class Case>
    static void call_tear_down(void* fixture) {
        static_cast<Case*>(fixture)->tear_down();
    }
    template <class Case>
    static constexpr auto tear_down_part() -> void (*)(void*) {
        if constexpr (reaches_tear_down<Case>) {
            return &call_tear_down<Case>;
        } else {
            return nullptr;
        }
    }
    // noexcept, as the destruction by a std::unique_ptr: a destructor that
    // throws ends the process.
    template <class Case>
    static void destroy(void* fixture) noexcept {
        delete static_cast<Case*>(fixture);
    }
};

// A fixture case's parts, as the library runs them: set_up and tear_down
// are null when the fixture has no such hook.
struct FixtureParts {
    void* (*make)();
    void (*set_up)(void* fixture);
    void (*body)(void* fixture);
    void (*tear_down)(void* fixture);
    void (*destroy)(void* fixture) noexcept;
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
// Runs a fixture case around its body: where is the position of the case's
// name. The constructor and set_up() are its set-up, tear_down() and the
// destructor its tear-down. Tear-down runs whenever set-up got as far as a
// built object, and the first failure of the parts is the one that leaves
// the entry; every part's failure has its own report, and what a part throws
// other than a failed check is reported at the case as "<part> threw <what>".
// One function in the library for every case, so that a case's own code is
// its class and these few calls.
TestResult run_fixture_parts(const FixtureParts& parts, SourcePosition where);

template <class Case>
inline constexpr FixtureParts fixture_parts{
    &FixtureAccess::make<Case>,
    FixtureAccess::set_up_part<Case>(),
    &FixtureAccess::call_body<Case>,
    FixtureAccess::tear_down_part<Case>(),
    &FixtureAccess::destroy<Case>,
};

// The entry of a fixture case: Case derives from the fixture, holds the body
// as testrun_body() and befriends FixtureAccess. set_up() and tear_down()
// count when the fixture has them, public or protected. A destructor is
// noexcept unless declared otherwise: a fatal check in one ends the process,
// so it should use the non-fatal checks.
template <class Case>
TestResult run_fixture_case(SourcePosition where) {
    static_assert(check_fixture_hooks<Case>());
    return run_fixture_parts(fixture_parts<Case>, where);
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
    Case* fixture = new Case();
    if constexpr (FixtureAccess::reaches_set_up<Case>) {
        FixtureAccess::set_up(*fixture);
    }
    fixture->testrun_body();
    if constexpr (FixtureAccess::reaches_tear_down<Case>) {
        FixtureAccess::tear_down(*fixture);
    }
    FixtureAccess::destroy<Case>(fixture);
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
