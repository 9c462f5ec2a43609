#pragma once

// How a case bound to a fixture runs: a fresh fixture object on the case's
// own thread, built (and set up) before the body and torn down (and
// destroyed) after it, also when the body fails.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "testrun/check.hpp"
#include "testrun/descriptor.hpp"
#include "testrun/source_position.hpp"

namespace testrun::detail {

template <class Fixture>
concept HasSetUp = requires(Fixture& fixture) {
    fixture.set_up();
};

template <class Fixture>
concept HasTearDown = requires(Fixture& fixture) {
    fixture.tear_down();
};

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

// The entry of a fixture case: Case derives from the fixture and holds the
// body as testrun_body(); where is the position of the case's name. The
// constructor and set_up() (when the fixture has one) are its set-up,
// tear_down() (when it has one) and the destructor its tear-down. Tear-down
// runs whenever set-up got as far as a built object, and the first failure of
// the parts is the one that leaves the entry; every part's failure has its
// own report. A destructor is noexcept unless declared otherwise: a fatal
// check in one ends the process, so it should use the non-fatal checks.
template <class Case>
TestResult run_fixture_case(SourcePosition where) {
    std::unique_ptr<Case> fixture;
    run_fixture_part("set-up", where, [&] { fixture = std::make_unique<Case>(); });
    std::exception_ptr first_failure;
    auto keep = [&] {
        rethrow_if_foreign();
        if (!first_failure) {
            first_failure = std::current_exception();
        }
    };
    if constexpr (HasSetUp<Case>) {
        try {
            run_fixture_part("set-up", where, [&] { fixture->set_up(); });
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
    if constexpr (HasTearDown<Case>) {
        try {
            run_fixture_part("tear-down", where, [&] { fixture->tear_down(); });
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
    std::unique_ptr<Case> fixture = std::make_unique<Case>();
    if constexpr (HasSetUp<Case>) {
        fixture->set_up();
    }
    fixture->testrun_body();
    if constexpr (HasTearDown<Case>) {
        fixture->tear_down();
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
