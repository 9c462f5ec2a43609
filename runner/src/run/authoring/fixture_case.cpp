// How a fixture case runs (the public fixture.hpp): one function for every
// case, which a case's file reaches through its parts' function pointers.
#include <exception>
#include <string>
#include <utility>

#include "testrun/check.hpp"
#include "testrun/fixture.hpp"

namespace testrun::detail {
namespace {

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

// The fixture object, destroyed on the way out when an unwinding that is no
// C++ exception (a thread's cancellation) leaves before the tear-down.
struct OwnedFixture {
    explicit OwnedFixture(void (*destroy_fixture)(void* fixture) noexcept) : destroy(destroy_fixture) {}
    OwnedFixture(const OwnedFixture&) = delete;
    OwnedFixture& operator=(const OwnedFixture&) = delete;
    ~OwnedFixture() {
        if (object != nullptr) {
            destroy(object);
        }
    }

    void* object = nullptr;
    void (*destroy)(void* fixture) noexcept;
};

}  // namespace

TestResult run_fixture_parts(const FixtureParts& parts, SourcePosition where) {
    OwnedFixture fixture(parts.destroy);
    run_fixture_part("set-up", where, [&] { fixture.object = parts.make(); });
    std::exception_ptr first_failure;
    auto keep = [&] {
        rethrow_if_foreign();
        if (!first_failure) {
            first_failure = std::current_exception();
        }
    };
    if (parts.set_up != nullptr) {
        try {
            run_fixture_part("set-up", where, [&] { parts.set_up(fixture.object); });
        } catch (...) {
            keep();
        }
    }
    if (!first_failure) {
        try {
            parts.body(fixture.object);
        } catch (...) {
            keep();
        }
    }
    if (parts.tear_down != nullptr) {
        try {
            run_fixture_part("tear-down", where, [&] { parts.tear_down(fixture.object); });
        } catch (...) {
            keep();
        }
    }
    try {
        run_fixture_part("tear-down", where, [&] { parts.destroy(std::exchange(fixture.object, nullptr)); });
    } catch (...) {
        keep();
    }
    if (first_failure) {
        std::rethrow_exception(first_failure);
    }
    return TestResult::success();
}

}  // namespace testrun::detail
