/*
 * Decides what a case's ending means under its should_panic and builds the texts that go with it.
 * outcome_for settles the simpler endings first: no panic expected, then none seen, then one
 * expected without a given text, and last a substring match on the panic's text. A panic without
 * text is described through type_identity, which hashes the type's name.
 */
#include "run/model/outcome.hpp"

#include "base/escape.hpp"
#include "base/hex.hpp"

namespace testrun {

TestOutcome outcome_for(const TestDescriptor& descriptor, const EntryEnd& end) {
    const ShouldPanic& should_panic = descriptor.should_panic;
    if (!should_panic.is_expected()) {
        return end.panicked ? TestOutcome::failed() : TestOutcome::passed();
    }
    if (!end.panicked) {
        std::string message = "test did not panic as expected";
        if (!descriptor.source_path.empty()) {
            message += " at ";
            message += descriptor.source_path;
            message += ':' + std::to_string(descriptor.start_line) + ':' + std::to_string(descriptor.start_col);
        }
        return TestOutcome::failed_with_message(std::move(message));
    }
    const std::optional<std::string_view> expected = should_panic.expected_text();
    if (!expected.has_value()) {
        return TestOutcome::passed();
    }
    if (end.text.has_value()) {
        // An expected "index" accepts the text "bad index 3" but not "bad Index 3".
        if (end.text->find(*expected) != std::string::npos) {
            return TestOutcome::passed();
        }
        return TestOutcome::failed_with_message("panic did not contain expected string\n      panic message: " +
                                                quoted(*end.text) + "\n expected substring: " + quoted(*expected));
    }
    // end.type may be null here, and void's identity then takes its place.
    return TestOutcome::failed_with_message("expected panic with string value,\n found non-string value: `" +
                                            type_identity(end.type != nullptr ? *end.type : typeid(void)) +
                                            "`\n     expected substring: " + quoted(*expected));
}

std::string type_identity(const std::type_info& type) {
    // FNV-1a over the mangled name, 128 bits wide: stable across runs and builds.
    unsigned __int128 hash = (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
    const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13b;
    for (const char* c = type.name(); *c != '\0'; ++c) {
        // Each byte is xored in before the multiplication, which wraps modulo 2^128. The cast
        // keeps a negative char from sign-extending into the hash's upper bits.
        hash ^= static_cast<unsigned char>(*c);
        hash *= prime;
    }
    std::string text = "TypeId(0x";
    // 128 bits at 4 bits a digit make 32 digits.
    append_hex_digits(text, hash, 32);
    text += ')';
    return text;
}

std::string bench_text(const BenchSamples& samples) {
    return "bench: " + std::to_string(samples.ns_per_iter) + " ns/iter (+/- " + std::to_string(samples.deviation) + ")";
}

}  // namespace testrun
