#pragma once

// The program's registry of cases: the markers add to it at static
// initialisation, and so can a layer of declarations built on the runner
// (its names may be made at run time: the registry keeps them).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "testrun/descriptor.hpp"
#include "testrun/source_position.hpp"

namespace testrun {

// Every registered case, in ascending byte order of names. The first call
// (from main, after static initialisation) also adds the cases that deferred
// registrations make.
std::span<const TestDescriptor* const> registered_tests();

namespace detail {

// What the markers after a case's name say about it.
struct Modifiers {
    ShouldPanic should_panic = ShouldPanic::no();
    bool ignore = false;
    std::optional<std::string_view> ignore_message;
    TestKind test_kind = TestKind::Unit;
    const CaseGroup* group = nullptr;
};

// Where a case's name stands in its source, and how long it is there: the
// descriptor's start and end.
struct NamePlace {
    SourcePosition at;
    std::uint32_t length = 0;
};

// Adds a case. The name is kept for the life of the process; the name's
// place and the modifiers describe it as a marker would.
void add_case(std::string name, NamePlace place, EntryFn entry_fn, const Modifiers& modifiers);

// A case declared with a marker: suite::name, or name outside any suite. The
// name's column is the marker's column plus the length of the marker and "(".
struct Registration {
    Registration(std::string_view suite, std::string_view name, SourcePosition where, std::uint32_t marker_length,
                 EntryFn entry_fn, const Modifiers& modifiers);
};

// Cases known only once the program runs (the rows of a table): expand is
// called with context once, when the cases are first asked for, and adds
// them with add_case.
struct DeferredRegistration {
    DeferredRegistration(void (*expand)(const void* context), const void* context);
};

}  // namespace detail

}  // namespace testrun
