#pragma once

#include <string>
#include <string_view>

#include "base/duration.hpp"

namespace testrun {

// quoted(text) is declared in testrun/check.hpp and defined in text.cpp.

// Copies bytes, replacing each maximal invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

// JSON string content (without the surrounding quotes), escaped byte by byte.
std::string json_escaped(std::string_view bytes);
void append_json_escaped(std::string& out, std::string_view bytes);

// Output bytes as CDATA sections joined by "&#xA;" references: lossily
// decoded, never containing a line feed or a premature "]]>".
std::string cdata(std::string_view bytes);

// Seconds in the shortest form that reads back as the same double, never
// with an exponent: 0, 0.25, 1, 2, 0.000137.
std::string seconds_shortest(Duration duration);

// Seconds with exactly `decimals` decimals, rounded to nearest from the exact
// value: 1.2345678 s with 3 decimals is "1.235".
std::string seconds_fixed(Duration duration, int decimals);

}  // namespace testrun
