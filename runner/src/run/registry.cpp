/*
 * Gathers a descriptor as each Registration is constructed and hands out one list of pointers
 * sorted by name. The first registered_tests() call builds that list and later calls return the
 * same one, so a registration after it would not appear. The pointers lead into the deque itself,
 * so its descriptors must stay in place.
 */
#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "testrun/markers.hpp"

namespace testrun {
namespace {

// Filled during static initialisation, before main; a deque keeps the
// descriptors where they are while it grows.
std::deque<TestDescriptor>& registry() {
    // Built on first use, so registrations from different source files can run in any order.
    static std::deque<TestDescriptor> descriptors;
    return descriptors;
}

}  // namespace

detail::Registration::Registration(std::string_view name, SourcePosition where, std::uint32_t marker_length,
                                   EntryFn entry_fn, const Modifiers& modifiers) {
    // Column 5 and a marker_length of 6 give start_col 11; a four-character name then gives
    // end_col 15.
    const std::uint32_t start_col = where.column + marker_length;
    registry().push_back(TestDescriptor{
        .name = name,
        .ignore = modifiers.ignore,
        .ignore_message = modifiers.ignore_message,
        .source_path = where.file,
        .start_line = where.line,
        .start_col = start_col,
        .end_line = where.line,
        .end_col = start_col + static_cast<std::uint32_t>(name.size()),
        .should_panic = modifiers.should_panic,
        .compile_fail_mode = false,
        .compile_mode = false,
        .test_kind = modifiers.test_kind,
        .entry_fn = entry_fn,
    });
}

std::span<const TestDescriptor* const> registered_tests() {
    static std::vector<const TestDescriptor*> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const TestDescriptor& descriptor : registry()) table.push_back(&descriptor);
        // The stable sort keeps tests with equal names in registration order.
        std::stable_sort(table.begin(), table.end(),
                         [](const TestDescriptor* a, const TestDescriptor* b) { return a->name < b->name; });
    });
    return table;
}

}  // namespace testrun
