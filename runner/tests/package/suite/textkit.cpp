/*
 * Trims, splits, joins, parses, escapes and wraps text in free functions that keep no state
 * between calls, and fills {name} gaps through Template, which holds its text and a map of values.
 * Most functions make one pass from left to right and build a new string or list; trim alone
 * returns a view into its argument. The parsers and Template report malformed text by throwing
 * ParseError with the offset where it went wrong. The word statistics share one scanner that hands
 * each word to a callback.
 */
#include "textkit.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <utility>

namespace textkit {
namespace {

// A fixed set that ignores the locale; unlike std::isspace it leaves out vertical tab and form
// feed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The cast is needed because std::isalnum is undefined for negative values other than EOF, and
// char may be signed. The answer follows the C locale.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Calls visit with a non-empty view into text for each word, in order. The view lives no longer
// than the text behind it.
template <class Visit>
void for_each_word(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !is_word_char(text[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && is_word_char(text[at])) {
            ++at;
        }
        // Separators at the end of the text leave start equal to at, and no empty word is
        // reported.
        if (at > start) {
            visit(text.substr(start, at - start));
        }
    }
}

}  // namespace

// The offset goes into the message and is also kept as a number, so a caller needn't parse what().
ParseError::ParseError(const std::string& what, std::size_t offset)
    : std::runtime_error(what + " at offset " + std::to_string(offset)), offset_(offset) {}

// Copies nothing: the caller must keep the text's storage alive while using the result. A text of
// spaces only gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// An empty text has no parts; any other has one more part than it has separators, so "," gives two
// empty ones.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, end - start));
        // After a trailing separator start equals the size, which find and substr both accept, and
        // the last part comes out empty.
        start = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        // Testing the index and not whether joined is empty keeps the separator after an empty
        // first part: {"", "x"} gives ",x".
        if (index > 0) {
            joined += separator;
        }
        joined += parts[index];
    }
    return joined;
}

std::string to_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = lower(c);
    }
    return lowered;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position without moving start, so the loop below would
    // never end.
    if (from.empty()) {
        return std::string(text);
    }
    std::string replaced;
    std::size_t start = 0;
    // The search resumes behind the match in the original text, so inserted text is never
    // searched. In "aaa" with "aa" to "b", the match at 0 moves start to 2 and the rest is "a",
    // giving "ba".
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        replaced.append(text.substr(start, found - start)).append(to);
        start = found + from.size();
    }
    return replaced.append(text.substr(start));
}

long parse_long(std::string_view text) {
    if (text.empty()) {
        throw ParseError("empty number", 0);
    }
    std::size_t at = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') {
        ++at;
    }
    if (at == text.size()) {
        throw ParseError("sign without digits", at);
    }
    unsigned long magnitude = 0;
    // A negative number may reach one further than a positive one, so its magnitude is kept
    // unsigned.
    const unsigned long limit =
        negative ? static_cast<unsigned long>(std::numeric_limits<long>::max()) + 1 : std::numeric_limits<long>::max();
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') {
            throw ParseError(std::string("unexpected '") + c + "'", at);
        }
        const auto digit = static_cast<unsigned long>(c - '0');
        // Checks magnitude * 10 + digit <= limit without computing it, as the product could wrap.
        // With limit 127, magnitude 12 and digit 8, (127 - 8) / 10 is 11, and 12 is refused.
        if (magnitude > (limit - digit) / 10) {
            throw ParseError("number out of range", at);
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // The magnitude of the smallest long doesn't fit in a long, so it can't be converted and
        // then negated.
        return magnitude == limit ? std::numeric_limits<long>::min() : -static_cast<long>(magnitude);
    }
    return static_cast<long>(magnitude);
}

std::optional<long> try_parse_long(std::string_view text) {
    try {
        return parse_long(text);
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

std::vector<std::string> parse_csv_line(std::string_view line) {
    // Starting with one field makes an empty line one empty field; each comma outside quotes opens
    // the next.
    std::vector<std::string> fields(1);
    bool quoted = false;
    std::size_t quote_at = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (quoted) {
            // Has to come before the test for a closing quote: two quotes in a row stand for one
            // character, and the second is skipped.
            if (c == '"' && at + 1 < line.size() && line[at + 1] == '"') {
                fields.back() += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            // A quote opens a quoted stretch anywhere in a field, so a"b,c"d is the single field
            // ab,cd.
            quoted = true;
            quote_at = at;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (quoted) {
        throw ParseError("unclosed quote", quote_at);
    }
    return fields;
}

std::string json_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    quoted += "\\u00";
                    quoted += kHex[(c >> 4) & 0xF];
                    quoted += kHex[c & 0xF];
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

Template::Template(std::string text) : text_(std::move(text)) {}

Template& Template::set(const std::string& name, std::string value) {
    values_[name] = std::move(value);
    return *this;
}

// Names come in order of appearance, repeated if the text repeats them, whether or not they have a
// value.
std::vector<std::string> Template::names() const {
    std::vector<std::string> found;
    for (std::size_t open = text_.find('{'); open != std::string::npos; open = text_.find('{', open + 1)) {
        const std::size_t close = text_.find('}', open);
        if (close == std::string::npos) {
            throw ParseError("unclosed brace", open);
        }
        found.push_back(text_.substr(open + 1, close - open - 1));
    }
    return found;
}

std::string Template::render() const {
    std::string rendered;
    std::size_t start = 0;
    for (std::size_t open = text_.find('{'); open != std::string::npos; open = text_.find('{', start)) {
        const std::size_t close = text_.find('}', open);
        if (close == std::string::npos) {
            throw ParseError("unclosed brace", open);
        }
        rendered.append(text_, start, open - start);
        // A value is appended and not scanned again, so braces inside it stay as text. at() throws
        // for a name that was never set.
        rendered += values_.at(text_.substr(open + 1, close - open - 1));
        start = close + 1;
    }
    return rendered.append(text_, start);
}

std::map<std::string, std::size_t> word_counts(std::string_view text) {
    std::map<std::string, std::size_t> counts;
    for_each_word(text, [&](std::string_view word) { ++counts[to_lower(word)]; });
    return counts;
}

double mean_word_length(std::string_view text) {
    std::size_t words = 0;
    std::size_t letters = 0;
    for_each_word(text, [&](std::string_view word) {
        ++words;
        letters += word.size();
    });
    // A text without words gives 0 instead of dividing by zero.
    return words == 0 ? 0.0 : static_cast<double>(letters) / static_cast<double>(words);
}

std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        // The last word has no space after it, so npos is cut down to the size. If only spaces
        // were left, end equals at and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end == at) {
            break;
        }
        const std::string_view word = text.substr(at, end - at);
        // The 1 is the joining space: at width 9, "the" and "quick" make 3 + 1 + 5 = 9 and fit. An
        // empty line takes any word, so one longer than width still gets placed.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += word;
        at = end;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace textkit
