// The shared text encoders on arbitrary bytes: the UTF-8 decoding step, lossy
// decoding, JSON escaping, the CDATA form, XML attribute values, quoted text
// and one-line message text, each checked against a model written here from
// the rules (not from the encoder's code) and against the syntax its output
// must have; plus the two seconds formats.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/duration.hpp"
#include "base/escape.hpp"
#include "base/utf8.hpp"
#include "fuzz_support.hpp"

namespace {

using fuzz::is_valid_utf8;

// ---- lossy decoding -------------------------------------------------------

void check_lossy(std::string_view input) {
    const std::string lossy = testrun::utf8_lossy(input);
    FUZZ_REQUIRE(is_valid_utf8(lossy), lossy);
    FUZZ_REQUIRE(lossy == fuzz::model_lossy(input), lossy);
    const bool valid = is_valid_utf8(input);
    FUZZ_REQUIRE(!valid || lossy == input, lossy);
    // The validity test the command line and the settings rely on.
    FUZZ_REQUIRE(testrun::is_valid_utf8(input) == valid, input);

    std::string appended = "prefix\xC3";
    testrun::append_utf8_lossy(appended, input);
    FUZZ_REQUIRE(appended == "prefix\xC3" + lossy, appended);
}

// The one decoding step that every text form is built on, at every position
// (not only where a previous step ended).
void check_decode_step(std::string_view input) {
    for (std::size_t pos = 0; pos < input.size(); ++pos) {
        const testrun::Utf8Step step = testrun::decode_utf8(input, pos);
        const fuzz::Step model = fuzz::decode_step(input, pos);
        FUZZ_REQUIRE(step.length == model.length, input.substr(pos));
        FUZZ_REQUIRE(step.valid == model.cp.has_value(), input.substr(pos));
        FUZZ_REQUIRE(!step.valid || step.code_point == *model.cp, input.substr(pos));
    }
}

// ---- JSON escaping ----------------------------------------------------------

std::string model_json_escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a JSON string literal (quotes included) by the JSON grammar, except
// that raw bytes of 0x80 and above are taken as they are: the escaping works
// on bytes, so its output is UTF-8 only when its input was. Returns the bytes
// the literal stands for, or none when it is not a string literal. Our
// escapes only ever stand for single bytes below 0x80, so a \u escape above
// that is refused too; and a raw DEL is refused, which the grammar allows but
// our escape table does not.
std::optional<std::string> read_json_string(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const auto c = static_cast<unsigned char>(literal[i]);
        if (c < 0x20 || c == 0x7F || c == '"') {
            return std::nullopt;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= literal.size()) {
            return std::nullopt;  // a backslash must be followed by something before the closing quote
        }
        const char kind = literal[++i];
        switch (kind) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 5 >= literal.size()) {
                    return std::nullopt;
                }
                int value = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int digit = hex_value(literal[i + static_cast<std::size_t>(k)]);
                    if (digit < 0) {
                        return std::nullopt;
                    }
                    value = value * 16 + digit;
                }
                if (value >= 0x80) {
                    return std::nullopt;
                }
                out += static_cast<char>(value);
                i += 4;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

void check_json(std::string_view input) {
    const std::string escaped = testrun::json_escaped(input);
    FUZZ_REQUIRE(escaped == model_json_escaped(input), escaped);
    const auto decoded = read_json_string("\"" + escaped + "\"");
    FUZZ_REQUIRE(decoded.has_value(), escaped);
    FUZZ_REQUIRE(*decoded == input, escaped);

    // The writers escape lossily decoded text: that is valid UTF-8 JSON.
    const std::string from_text = testrun::json_escaped(testrun::utf8_lossy(input));
    FUZZ_REQUIRE(is_valid_utf8(from_text), from_text);

    std::string appended = "{\"a\": \"";
    testrun::append_json_escaped(appended, input);
    FUZZ_REQUIRE(appended == "{\"a\": \"" + escaped, appended);
}

// ---- CDATA ------------------------------------------------------------------

// What XML can carry of the decoded text: C0 controls other than tab, line
// feed and carriage return, and U+FFFE/U+FFFF, become U+FFFD like invalid
// bytes do.
std::string model_xml_text(std::string_view input) {
    const std::string lossy = fuzz::model_lossy(input);
    std::string out;
    for (char32_t cp : fuzz::code_points(lossy)) {
        const bool forbidden = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
        out += fuzz::encode_utf8(forbidden ? 0xFFFD : cp);
    }
    return out;
}

// One left-to-right pass without overlaps.
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view with) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto found = text.find(pattern, pos);
        if (found == std::string_view::npos) {
            break;
        }
        out.append(text.substr(pos, found - pos));
        out.append(with);
        pos = found + pattern.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The five steps as written: escape "]]>" and "<?", turn each line feed into
// "]]>&#xA;<![CDATA[", drop every "<![CDATA[]]>", enclose.
std::string model_cdata_steps(std::string_view xml_text) {
    std::string text(xml_text);
    text = replace_all(text, "]]>", "]]]]><![CDATA[>");
    text = replace_all(text, "<?", "<]]><![CDATA[?");
    text = replace_all(text, "\n", "]]>&#xA;<![CDATA[");
    text = replace_all(text, "<![CDATA[]]>", "");
    return "<![CDATA[" + text + "]]>";
}

// What those steps mean: the lines, each escaped, in sections joined by
// "&#xA;" references, where only the empty sections between two references
// are left out. It differs from the steps as written only where the text
// itself has "<![CDATA[" just before a line feed: there the removal also
// takes that text and the "]]>" that closes its section, which loses the text,
// leaves the reference inside the section and so changes what the document
// says.
std::string model_cdata(std::string_view xml_text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = xml_text.find('\n', start);
        lines.push_back(xml_text.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    const auto section = [](std::string_view line) {
        std::string escaped = replace_all(line, "]]>", "]]]]><![CDATA[>");
        escaped = replace_all(escaped, "<?", "<]]><![CDATA[?");
        return "<![CDATA[" + escaped + "]]>";
    };
    std::string out = section(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        out += "&#xA;";
        if (!lines[i].empty() || i + 1 == lines.size()) {
            out += section(lines[i]);
        }
    }
    return out;
}

// Reads element content made only of CDATA sections and "&#xA;" references,
// the way an XML parser would, into the text it stands for.
std::optional<std::string> read_cdata_content(std::string_view content) {
    constexpr std::string_view kOpen = "<![CDATA[";
    constexpr std::string_view kClose = "]]>";
    constexpr std::string_view kLineFeed = "&#xA;";
    std::string out;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const auto rest = content.substr(pos);
        if (rest.starts_with(kLineFeed)) {
            out += '\n';
            pos += kLineFeed.size();
        } else if (rest.starts_with(kOpen)) {
            const auto end = rest.find(kClose, kOpen.size());
            if (end == std::string_view::npos) {
                return std::nullopt;  // a section that never closes
            }
            out.append(rest.substr(kOpen.size(), end - kOpen.size()));
            pos += end + kClose.size();
        } else {
            return std::nullopt;  // text outside any section
        }
    }
    return out;
}

void check_cdata(std::string_view input) {
    const std::string out = testrun::cdata(input);
    FUZZ_REQUIRE(out.find('\n') == std::string::npos, out);
    FUZZ_REQUIRE(out.find("<?") == std::string::npos, out);
    FUZZ_REQUIRE(out.starts_with("<![CDATA[") && out.ends_with("]]>"), out);
    FUZZ_REQUIRE(is_valid_utf8(out), out);
    const auto read_back = read_cdata_content(out);
    FUZZ_REQUIRE(read_back.has_value(), out);
    const std::string expected_text = model_xml_text(input);
    FUZZ_REQUIRE(*read_back == expected_text, out);
    const std::string expected = model_cdata(expected_text);
    FUZZ_REQUIRE(out == expected, out);
    if (expected_text.find("<![CDATA[\n") == std::string::npos) {
        FUZZ_REQUIRE(expected == model_cdata_steps(expected_text), expected);
    }
}

// ---- XML attribute values ------------------------------------------------------

// Reads an attribute value the way an XML parser does before normalizing
// white space: the five references the value may hold become their
// characters; a raw "<", "&" that starts nothing known, or '"' is refused.
std::optional<std::string> read_attribute_value(std::string_view value) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'},
        {"&#xA;", '\n'}, {"&#xD;", '\r'}, {"&#x9;", '\t'},
    };
    std::string out;
    for (std::size_t pos = 0; pos < value.size();) {
        const char c = value[pos];
        if (c == '<' || c == '"') {
            return std::nullopt;
        }
        if (c != '&') {
            out += c;
            ++pos;
            continue;
        }
        bool known = false;
        for (const auto& [reference, character] : kReferences) {
            if (value.substr(pos).starts_with(reference)) {
                out += character;
                pos += reference.size();
                known = true;
                break;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return out;
}

void check_xml_attribute(std::string_view input) {
    const std::string out = testrun::xml_attribute(input);
    FUZZ_REQUIRE(is_valid_utf8(out), out);
    // Literal white space other than a space would be normalized away by the
    // parser, so none may stand raw.
    for (const char c : out) {
        FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20, out);
    }
    const auto read_back = read_attribute_value(out);
    FUZZ_REQUIRE(read_back.has_value(), out);
    FUZZ_REQUIRE(*read_back == model_xml_text(input), out);
}

// ---- quoted text --------------------------------------------------------------

// Characters that must never appear raw in a message: they end or break a
// line, or reorder or hide the text around them on a terminal.
bool must_be_escaped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 ||
           cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

std::optional<char32_t> short_escape_of(char kind) {
    switch (kind) {
        case '\\': return U'\\';
        case '"': return U'"';
        case 't': return U'\t';
        case 'r': return U'\r';
        case 'n': return U'\n';
        case '0': return U'\0';
        default: return std::nullopt;
    }
}

bool has_short_escape(char32_t cp) {
    return cp == '\\' || cp == '"' || cp == '\t' || cp == '\r' || cp == '\n' || cp == '\0';
}

// Walks the input step by step alongside the quoted form: each scalar value
// is there raw or escaped, each maximal invalid subpart as one \xHH per byte.
void check_quoted(std::string_view input) {
    const std::string out = testrun::quoted(input);
    FUZZ_REQUIRE(out.size() >= 2 && out.front() == '"' && out.back() == '"', out);
    FUZZ_REQUIRE(is_valid_utf8(out), out);
    const std::string_view body = std::string_view(out).substr(1, out.size() - 2);

    std::size_t at = 0;  // position in body
    const auto read_escape_hex_byte = [&]() -> std::optional<unsigned char> {
        if (body.substr(at, 2) != "\\x" || at + 4 > body.size()) {
            return std::nullopt;
        }
        const char high = body[at + 2];
        const char low = body[at + 3];
        const bool lower = (high < 'A' || high > 'F') && (low < 'A' || low > 'F');
        if (hex_value(high) < 0 || hex_value(low) < 0 || !lower) {
            return std::nullopt;
        }
        at += 4;
        return static_cast<unsigned char>(hex_value(high) * 16 + hex_value(low));
    };

    for (std::size_t pos = 0; pos < input.size();) {
        const fuzz::Step step = fuzz::decode_step(input, pos);
        if (!step.cp) {
            for (std::size_t k = 0; k < step.length; ++k) {
                const auto byte = read_escape_hex_byte();
                FUZZ_REQUIRE(byte.has_value(), out);
                FUZZ_REQUIRE(*byte == static_cast<unsigned char>(input[pos + k]), out);
            }
            pos += step.length;
            continue;
        }
        const char32_t cp = *step.cp;
        const std::string_view raw = input.substr(pos, step.length);
        pos += step.length;
        FUZZ_REQUIRE(at < body.size(), out);
        if (body[at] != '\\') {
            FUZZ_REQUIRE(!must_be_escaped(cp) && !has_short_escape(cp), out);
            FUZZ_REQUIRE(body.substr(at, raw.size()) == raw, out);
            at += raw.size();
            continue;
        }
        FUZZ_REQUIRE(at + 1 < body.size(), out);
        const char kind = body[at + 1];
        if (kind != 'u') {
            const auto escaped = short_escape_of(kind);
            FUZZ_REQUIRE(escaped.has_value() && *escaped == cp, out);
            at += 2;
            continue;
        }
        // \u{...}: lowercase hex without leading zeros, never for a character
        // that has a short escape or is printable ASCII.
        FUZZ_REQUIRE(!has_short_escape(cp) && !(cp >= 0x20 && cp < 0x7F), out);
        FUZZ_REQUIRE(body.substr(at, 3) == "\\u{", out);
        at += 3;
        const auto close = body.find('}', at);
        FUZZ_REQUIRE(close != std::string_view::npos && close > at && close - at <= 6, out);
        const auto digits = body.substr(at, close - at);
        FUZZ_REQUIRE(digits.front() != '0', out);
        char32_t value = 0;
        for (char d : digits) {
            FUZZ_REQUIRE((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f'), out);
            value = value * 16 + static_cast<char32_t>(hex_value(d));
        }
        FUZZ_REQUIRE(value == cp, out);
        at = close + 1;
    }
    FUZZ_REQUIRE(at == body.size(), out);
}

// ---- one-line message text -------------------------------------------------------

// What would end or break the line of a message: C0 controls, DEL, C1
// controls, the line and paragraph separators.
bool breaks_line(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// Each scalar value that would break the line as its escape, everything
// else (invalid bytes included) as it was.
std::string model_one_line(std::string_view input) {
    std::string out;
    for (std::size_t pos = 0; pos < input.size();) {
        const fuzz::Step step = fuzz::decode_step(input, pos);
        if (step.cp && breaks_line(*step.cp)) {
            switch (*step.cp) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\0': out += "\\0"; break;
                default: {
                    char digits[16];
                    std::snprintf(digits, sizeof digits, "\\u{%x}", static_cast<unsigned>(*step.cp));
                    out += digits;
                }
            }
        } else {
            out.append(input.substr(pos, step.length));
        }
        pos += step.length;
    }
    return out;
}

void check_one_line(std::string_view input) {
    const std::string out = testrun::shown_on_one_line(input);
    FUZZ_REQUIRE(out == model_one_line(input), out);
    for (std::size_t pos = 0; pos < out.size();) {
        const fuzz::Step step = fuzz::decode_step(out, pos);
        FUZZ_REQUIRE(!step.cp || !breaks_line(*step.cp), out);
        pos += step.length;
    }
}

// ---- seconds --------------------------------------------------------------------

void check_seconds(std::string_view input) {
    if (input.size() < 13) {
        return;
    }
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    for (int i = 7; i >= 0; --i) {
        secs = (secs << 8) | static_cast<unsigned char>(input[static_cast<std::size_t>(i)]);
    }
    for (int i = 11; i >= 8; --i) {
        nanos = (nanos << 8) | static_cast<unsigned char>(input[static_cast<std::size_t>(i)]);
    }
    nanos %= 1'000'000'000;
    // Mostly small durations, like the ones a run measures; never more than
    // the largest one the runner makes, a 64-bit count of milliseconds.
    if ((input[12] & 0x80) == 0) {
        secs %= 100'000;
    } else {
        secs %= std::numeric_limits<std::uint64_t>::max() / 1000 + 1;
    }
    const testrun::Duration duration{secs, nanos};
    const int decimals = static_cast<signed char>(input[12] << 1) / 8;  // -16 .. 15

    const std::string shortest = testrun::seconds_shortest(duration);
    FUZZ_REQUIRE(!shortest.empty() && shortest.find_first_not_of("0123456789.") == std::string::npos, shortest);
    const auto point = shortest.find('.');
    if (point != std::string::npos) {
        FUZZ_REQUIRE(point > 0 && point + 1 < shortest.size() && shortest.back() != '0', shortest);
        FUZZ_REQUIRE(shortest.find('.', point + 1) == std::string::npos, shortest);
    }
    FUZZ_REQUIRE(std::strtod(shortest.c_str(), nullptr) == duration.as_seconds(), shortest);

    // Seconds with `decimals` decimals, rounded half up from the exact value.
    const int kept = std::clamp(decimals, 0, 9);
    unsigned __int128 unit = 1;
    for (int i = kept; i < 9; ++i) {
        unit *= 10;
    }
    const unsigned __int128 total = static_cast<unsigned __int128>(secs) * 1'000'000'000u + nanos;
    const unsigned __int128 rounded = (total + unit / 2) / unit;  // in units of the last kept digit
    unsigned __int128 scale = 1;
    for (int i = 0; i < kept; ++i) {
        scale *= 10;
    }
    const auto digits_of = [](unsigned __int128 value) {
        std::string text;
        do {
            text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
            value /= 10;
        } while (value != 0);
        return text;
    };
    std::string expected = digits_of(rounded / scale);
    if (decimals > 0) {
        std::string fraction = kept > 0 ? digits_of(rounded % scale) : std::string();
        fraction.insert(0, static_cast<std::size_t>(kept) - fraction.size(), '0');
        expected += '.' + fraction + std::string(static_cast<std::size_t>(decimals - kept), '0');
    }
    const std::string fixed = testrun::seconds_fixed(duration, decimals);
    FUZZ_REQUIRE(fixed == expected, fixed + " expected " + expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    check_lossy(input);
    check_decode_step(input);
    check_json(input);
    check_cdata(input);
    check_xml_attribute(input);
    check_quoted(input);
    check_one_line(input);
    check_seconds(input);
    return 0;
}
