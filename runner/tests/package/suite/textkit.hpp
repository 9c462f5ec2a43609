#pragma once

// textkit: the small text library of a project that adopts the runner, with
// the kind of functions whose tests a real suite has (trimming, splitting,
// numbers, CSV lines, JSON strings, templates, word statistics).

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace textkit {

// A text that is not what a parser expects; says where.
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& what, std::size_t offset);
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

std::string_view trim(std::string_view text);
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string to_lower(std::string_view text);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// A decimal integer with an optional sign, the whole text; throws ParseError.
long parse_long(std::string_view text);
// The same, or none instead of an error.
std::optional<long> try_parse_long(std::string_view text);

// One CSV line: fields separated by commas, a field in double quotes may hold
// commas and doubled quotes. Throws ParseError for an unclosed quote.
std::vector<std::string> parse_csv_line(std::string_view line);

// A JSON string literal for text, quotes included.
std::string json_quoted(std::string_view text);

// Replaces every {name} with its value; throws std::out_of_range for a name
// without one and ParseError for an unclosed brace.
class Template {
public:
    explicit Template(std::string text);
    Template& set(const std::string& name, std::string value);
    std::string render() const;
    std::vector<std::string> names() const;

private:
    std::string text_;
    std::map<std::string, std::string> values_;
};

// Words are runs of letters and digits, counted case-insensitively.
std::map<std::string, std::size_t> word_counts(std::string_view text);
double mean_word_length(std::string_view text);

// Lines of at most width characters, broken at spaces (a longer word stands
// alone on its line).
std::vector<std::string> wrap(std::string_view text, std::size_t width);

}  // namespace textkit
