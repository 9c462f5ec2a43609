#pragma once

#include <string>

#include "std_regex.hpp"

namespace testsupport {

// Replaces what truly varies between runs with fixed marks: the summary's
// elapsed seconds ("finished in <T>s") and OS thread ids ("(<TID>) panicked").
inline std::string normalized(const std::string& text) {
    static const std::regex elapsed("finished in [0-9]+\\.[0-9]{2}s");
    static const std::regex thread_id("' \\([0-9]+\\) panicked at ");
    std::string result = std::regex_replace(text, elapsed, "finished in <T>s");
    return std::regex_replace(result, thread_id, "' (<TID>) panicked at ");
}

// Also the filtered-out count, for fixtures whose number of cases grows.
inline std::string filtered_masked(const std::string& text) {
    static const std::regex filtered("; [0-9]+ filtered out;");
    return std::regex_replace(normalized(text), filtered, "; <F> filtered out;");
}

}  // namespace testsupport
