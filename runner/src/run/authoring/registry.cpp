/*
 * Collects the program's test cases and hands them out as one table sorted by name. Registrations
 * either add a descriptor at once or queue a callback that adds descriptors later. The first call
 * of registered_tests() runs the queued callbacks, then takes pointers to the descriptors and
 * sorts them; a case registered after that call is not in the table. duplicate_name_error() works
 * on any such list and reports the first name that several cases share.
 */
#include "run/authoring/registry.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/escape.hpp"
#include "testrun/registry.hpp"

namespace testrun {
namespace {

// A registration put off until the table is built. Only the pointer is kept, so whatever context
// points to must still exist then.
struct Deferred {
    void (*expand)(const void* context);
    const void* context;
};

// Filled during static initialisation, before main, and by the deferred
// registrations on the first call of registered_tests(). Deques keep the
// descriptors and the names where they are while they grow.
struct Registry {
    std::deque<TestDescriptor> descriptors;
    std::deque<std::string> names;
    std::vector<Deferred> deferred;
};

// Built on first use, so a registration in any source file can run during static initialisation,
// whatever order the files are initialised in.
Registry& registry() {
    static Registry instance;
    return instance;
}

// name lives for the program (a literal, or one of the registry's names).
void add_descriptor(std::string_view name, detail::NamePlace place, EntryFn entry_fn,
                    const detail::Modifiers& modifiers) {
    registry().descriptors.push_back(TestDescriptor{
        .name = name,
        .ignore = modifiers.ignore,
        .ignore_message = modifiers.ignore_message,
        .source_path = place.at.file,
        .start_line = place.at.line,
        .start_col = place.at.column,
        .end_line = place.at.line,
        .end_col = place.at.column + place.length,
        .should_panic = modifiers.should_panic,
        .compile_fail_mode = false,
        .compile_mode = false,
        .test_kind = modifiers.test_kind,
        .entry_fn = entry_fn,
        .group = modifiers.group,
    });
}

std::string position_of(const TestDescriptor& test) {
    return std::string(test.source_path) + ":" + std::to_string(test.start_line) + ":" + std::to_string(test.start_col);
}

}  // namespace

void detail::add_case(std::string name, NamePlace place, EntryFn entry_fn, const Modifiers& modifiers) {
    Registry& cases = registry();
    cases.names.push_back(std::move(name));
    // The descriptor only views its name, so the view is taken from the stored string, not from
    // the parameter, which ends with this call.
    add_descriptor(cases.names.back(), place, entry_fn, modifiers);
}

detail::Registration::Registration(std::string_view suite, std::string_view name, SourcePosition where,
                                   std::uint32_t marker_length, EntryFn entry_fn, const Modifiers& modifiers) {
    // Moves the position past the marker to the name itself. With column 5, a marker_length of 6
    // and the name "adds", the descriptor spans columns 11 to 15, the end being exclusive. The
    // length leaves out the suite prefix.
    const NamePlace place{SourcePosition{where.file, where.line, where.column + marker_length},
                          static_cast<std::uint32_t>(name.size())};
    if (suite.empty()) {
        add_descriptor(name, place, entry_fn, modifiers);
    } else {
        add_case(std::string(suite) + "::" + std::string(name), place, entry_fn, modifiers);
    }
}

detail::DeferredRegistration::DeferredRegistration(void (*expand)(const void* context), const void* context) {
    registry().deferred.push_back(Deferred{expand, context});
}

std::span<const TestDescriptor* const> registered_tests() {
    static std::vector<const TestDescriptor*> table;
    static std::once_flag once;
    std::call_once(once, [] {
        Registry& cases = registry();
        // By index: an expansion may itself defer more.
        for (std::size_t index = 0; index < cases.deferred.size(); ++index) {
            // A copy, because an expansion that defers more can make the vector reallocate and
            // would leave a reference dangling.
            const Deferred deferred = cases.deferred[index];
            deferred.expand(deferred.context);
        }
        for (const TestDescriptor& descriptor : cases.descriptors) table.push_back(&descriptor);
        // Stable, so cases with equal names stay in the order they were registered.
        std::stable_sort(table.begin(), table.end(),
                         [](const TestDescriptor* a, const TestDescriptor* b) { return a->name < b->name; });
    });
    return table;
}

std::optional<std::string> duplicate_name_error(std::span<const TestDescriptor* const> tests) {
    std::vector<const TestDescriptor*> sorted(tests.begin(), tests.end());
    auto key = [](const TestDescriptor* test) {
        return std::tuple(test->name, test->source_path, test->start_line, test->start_col);
    };
    // Position breaks ties between equal names, so the message does not depend on the order of the
    // input.
    std::sort(sorted.begin(), sorted.end(), [&](const auto* a, const auto* b) { return key(a) < key(b); });
    auto same_name = [](const TestDescriptor* a, const TestDescriptor* b) { return a->name == b->name; };
    const auto first = std::adjacent_find(sorted.begin(), sorted.end(), same_name);
    if (first == sorted.end()) {
        return std::nullopt;
    }
    const auto last = std::find_if(first, sorted.end(), [&](const auto* test) { return test->name != (*first)->name; });
    std::string error = "duplicate case name " + ::testrun::quoted((*first)->name) + " at ";
    for (auto at = first; at != last; ++at) {
        if (at != first) {
            // Three positions read "A, B and C", two read "A and B".
            error += at + 1 == last ? " and " : ", ";
        }
        error += position_of(**at);
    }
    return error;
}

}  // namespace testrun
