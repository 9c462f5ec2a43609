// The out-of-line parts of the layer's matchers: GoogleTest's printing of
// characters, texts and raw bytes, type names, regular expressions (POSIX
// extended ones, as GoogleTest's on Linux), the pairing of elements with
// matchers, and the longer descriptions.
#include <regex.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/gtest_matchers.hpp"

namespace testing::internal {

namespace {

// Writes upper-case hexadecimal digits with no "0x" or "\x" in front, since the callers add their
// own. A 64-bit value needs at most 16 digits and the terminator, so 24 characters leave room.
void print_hex(unsigned long long value, std::ostream& out) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llX", value);
    out << digits;
}

// A character inside quotes; whether it needed a hexadecimal escape.
bool print_escaped(unsigned long long bits, char quote, std::ostream& out) {
    // The result is true on the last path alone, where the digits of the value have been written
    // out. print_character uses it to avoid giving the same digits twice, and print_text to know
    // that a following digit could be misread.
    switch (bits) {
        case '\0': out << "\\0"; return false;
        case '\\': out << "\\\\"; return false;
        case '\a': out << "\\a"; return false;
        case '\b': out << "\\b"; return false;
        case '\f': out << "\\f"; return false;
        case '\n': out << "\\n"; return false;
        case '\r': out << "\\r"; return false;
        case '\t': out << "\\t"; return false;
        case '\v': out << "\\v"; return false;
        default: break;
    }
    // The surrounding quote is the one that gets a backslash: an apostrophe stays bare inside a
    // text, and a double quote stays bare as a character.
    if (bits == static_cast<unsigned char>(quote)) {
        out << '\\' << quote;
        return false;
    }
    // The range is printable ASCII, from the space to '~'. 0x7F is a control character, and it
    // falls through to the hexadecimal escape with everything above it.
    if (bits >= 0x20 && bits < 0x7F) {
        out << static_cast<char>(bits);
        return false;
    }
    out << "\\x";
    print_hex(bits, out);
    return true;
}

// Decodes one sequence at a time and stops at the first malformed one. An empty text is valid.
// print_text relies on this before it repeats a text unescaped.
bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        unsigned long code = 0;
        // The lead byte fixes the length and supplies the top bits of the code. 0xC0 and 0xC1
        // could only begin overlong forms of ASCII, 0xF5 and up would exceed U+10FFFF, and 0x80 to
        // 0xBF are continuation bytes, so all of these are refused as leads.
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (at + length > text.size()) {
            return false;
        }
        for (std::size_t index = 1; index < length; ++index) {
            const auto next = static_cast<unsigned char>(text[at + index]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x2 to 0x82 to
            // 0x20AC, the euro sign.
            code = (code << 6) | (next & 0x3Fu);
        }
        // A code that would have fitted a shorter sequence is overlong: E0 80 80 decodes to 0.
        // Two-byte sequences need no such test, because a lead of 0xC2 already gives at least
        // 0x80. The range from 0xD800 to 0xDFFF holds the UTF-16 surrogates, which UTF-8 may not
        // encode.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

// Tab, newline and carriage return are let through because they are ordinary in multi-line text.
// Bytes from 0x80 up are not judged here but left to is_valid_utf8.
bool has_unprintable_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char character) {
        const auto bits = static_cast<unsigned char>(character);
        return (bits < 0x20 || bits == 0x7F) && character != '\t' && character != '\n' && character != '\r';
    });
}

bool equal_ignoring_case(std::string_view left, std::string_view right) {
    // The sizes are compared first because this form of std::equal reads as many characters from
    // right as left has. The casts matter too: std::tolower is undefined for a negative char.
    // Folding goes byte by byte, so multi-byte characters are not folded.
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool regex_holds(std::string_view pattern, std::string_view text, bool whole) {
    // The parentheses make the anchors cover the whole pattern. For "a|b" they give "^(a|b)$";
    // without them "^a|b$" would accept "ax".
    const std::string written = whole ? "^(" + std::string(pattern) + ")$" : std::string(pattern);
    regex_t compiled;
    // REG_NOSUB asks for a yes or no without match positions, which is why regexec gets no match
    // array. A pattern that doesn't compile counts as not matching, and there is then nothing for
    // regfree to release.
    if (regcomp(&compiled, written.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        return false;
    }
    const bool found = regexec(&compiled, std::string(text).c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

// text with every whole-word from replaced by to.
void replace_words(std::string& text, std::string_view from, std::string_view to) {
    // Letters, digits and underscores make up a word, so a match that touches one of them on
    // either side is part of a longer name and is left alone. The searched text must not be empty,
    // or the search would never move forward.
    auto is_word = [](char character) {
        return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '_';
    };
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        const std::size_t end = at + from.size();
        if ((at == 0 || !is_word(text[at - 1])) && (end == text.size() || !is_word(text[end]))) {
            text.replace(at, from.size(), to);
            // Continuing after the inserted text keeps the replacement from being searched again,
            // so a replacement that contains the searched text can't loop.
            at += to.size();
        } else {
            at = end;
        }
    }
}

// The callback writes its item to the stream itself and gets just the index. The separator goes
// before each item but the first, so a count of zero writes nothing and no separator trails.
template <class Each>
void join(std::ostream& out, std::size_t count, std::string_view separator, Each each) {
    for (std::size_t index = 0; index < count; ++index) {
        out << (index == 0 ? std::string_view() : separator);
        each(index);
    }
}

}  // namespace

// code is the value shown in decimal and bits its unsigned pattern. With 97 and 0x61 the output is
// 'a' (97, 0x61); with -1 and 0xFF it is '\xFF' (-1), as the escape has already shown the digits.
// A zero code ends after '\0'. In the Unicode form code and prefix are not used, and 0x41 prints
// as U+0041.
void print_character(long long code, unsigned long long bits, std::string_view prefix, bool unicode,
                     std::ostream& out) {
    if (unicode) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "U+%04llX", bits);
        out << digits;
        return;
    }
    out << prefix << '\'';
    const bool hex = print_escaped(bits, '\'', out);
    out << '\'';
    if (code == 0) {
        return;
    }
    out << " (" << code;
    if (!hex) {
        out << ", 0x";
        print_hex(bits, out);
    }
    out << ')';
}

void print_text(std::string_view text, bool as_text, std::ostream& out) {
    out << '"';
    bool escaped_any = false;
    bool previous_hex = false;
    for (const char character : text) {
        // A hexadecimal escape would take the digit after it in.
        if (previous_hex && std::isxdigit(static_cast<unsigned char>(character)) != 0) {
            // Closing and reopening the quotes ends the escape, as adjacent literals do in C++.
            // The byte 0x01 followed by '2' prints as "\x1" "2", where "\x12" would read as a
            // single character.
            out << "\" \"";
        }
        previous_hex = print_escaped(static_cast<unsigned char>(character), '"', out);
        escaped_any = escaped_any || previous_hex;
    }
    out << '"';
    // The second form appears when a hexadecimal escape made the first hard to read and the raw
    // text can be shown. The bytes C3 A9 print as "\xC3\xA9" and then once more as the letter
    // itself. A newline alone doesn't bring it on, since its escape is not hexadecimal.
    if (as_text && escaped_any && !has_unprintable_control(text) && is_valid_utf8(text)) {
        out << "\n    As Text: \"" << text << '"';
    }
}

void print_address(const volatile void* address, std::ostream& out) {
    if (address == nullptr) {
        out << "NULL";
    } else {
        // Before C++23 streams have no overload for pointers to volatile; such a pointer would
        // convert to bool and print as 1. The cast removes volatile for printing the address and
        // never reads through it.
        out << const_cast<const void*>(address);
    }
}

void print_c_string(const char* text, std::ostream& out) {
    if (text == nullptr) {
        out << "NULL";
        return;
    }
    // Going through print_address prints the pointer itself; a const char* sent straight to the
    // stream would print its characters. The text is then read up to its terminator, so a pointer
    // that isn't null must lead to a terminated string.
    print_address(text, out);
    out << " pointing to ";
    print_text(text, false, out);
}

void print_bytes(const unsigned char* bytes, std::size_t count, std::ostream& out) {
    // A long object shows its first and its last 64 bytes.
    constexpr std::size_t kWhole = 132;
    constexpr std::size_t kChunk = 64;
    // Bytes are grouped in pairs, as in 01-02 03-04. The separator depends on the offset in the
    // object, not in the segment, so a segment has to start at an even offset for its pairs to
    // come out whole.
    auto segment = [&](std::size_t start, std::size_t length) {
        for (std::size_t index = 0; index < length; ++index) {
            const std::size_t at = start + index;
            if (index != 0) {
                out << (at % 2 == 0 ? ' ' : '-');
            }
            char digits[4];
            std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(bytes[at]));
            out << digits;
        }
    };
    out << count << "-byte object <";
    if (count < kWhole) {
        segment(0, count);
    } else {
        segment(0, kChunk);
        out << " ... ";
        // Rounds the start of the tail up to an even offset to keep the pairs aligned. For 132
        // bytes it is 69 / 2 * 2 = 68, leaving a tail of 64; for 133 it is 70, leaving 63.
        const std::size_t resume = (count - kChunk + 1) / 2 * 2;
        segment(resume, count - resume);
    }
    out << '>';
}

std::string type_name_from_signature(std::string_view signature) {
    // GCC: "... [with T = Point; std::string = ...]"; Clang: "... [T = Point]".
    std::size_t start = signature.find("T = ");
    if (start == std::string_view::npos) {
        return "<type>";
    }
    start += 4;
    // The semicolon ends the type where further substitutions follow it. Otherwise the last
    // bracket does, and searching from the back keeps the brackets of an array type such as int
    // [3] inside the name.
    std::size_t end = signature.find(';', start);
    if (end == std::string_view::npos) {
        end = signature.rfind(']');
    }
    std::string name(signature.substr(start, end - start));
    // These turn GCC's spellings into the shorter ones, and the order counts. If "long unsigned
    // int" were replaced before "long long unsigned int", the latter would end up as "long
    // unsigned long".
    replace_words(name, "{anonymous}", "(anonymous namespace)");
    replace_words(name, "long long unsigned int", "unsigned long long");
    replace_words(name, "long long int", "long long");
    replace_words(name, "long unsigned int", "unsigned long");
    replace_words(name, "short unsigned int", "unsigned short");
    replace_words(name, "long int", "long");
    replace_words(name, "short int", "short");
    // The demangler writes std::array's size as the std::size_t it is.
    if (name.starts_with("std::array<") && name.ends_with('>') && name.size() > 1 &&
        std::isdigit(static_cast<unsigned char>(name[name.size() - 2])) != 0) {
        // The suffix goes in just before the closing bracket: "std::array<int, 3>" becomes
        // "std::array<int, 3ul>".
        name.insert(name.size() - 1, "ul");
    }
    return name;
}

bool readable_type_name(std::string_view name) {
    // The standard templates whose defaulted arguments (allocators, traits,
    // deleters) make the demangled name long, however short it is written.
    static constexpr std::string_view kDefaulted[] = {"std::vector<",
                                                      "std::deque<",
                                                      "std::list<",
                                                      "std::forward_list<",
                                                      "std::set<",
                                                      "std::multiset<",
                                                      "std::map<",
                                                      "std::multimap<",
                                                      "std::unordered_set<",
                                                      "std::unordered_map<",
                                                      "std::unordered_multiset<",
                                                      "std::unordered_multimap<",
                                                      "std::basic_string<",
                                                      "std::__cxx11::basic_string<",
                                                      "std::basic_string_view<",
                                                      "std::unique_ptr<",
                                                      "std::queue<",
                                                      "std::stack<",
                                                      "std::priority_queue<"};
    for (const std::string_view prefix : kDefaulted) {
        if (name.starts_with(prefix)) {
            return false;
        }
    }
    // Other names pass if they are short or have neither template arguments nor parentheses.
    // "std::pair<int, int>" has 19 characters and passes; "std::pair<int, double>" has 22 and
    // doesn't. A long name in an anonymous namespace fails because of its parenthesis.
    return name.size() <= 20 || name.find_first_of("<(") == std::string_view::npos;
}

// The phrases end in a space because the operand is to follow. A negated order is worded "isn't <"
// and not "is >=", which also stays true for values such as NaN where neither order holds.
std::string_view relation_words(Relation relation, bool negation) {
    switch (relation) {
        case Relation::equal: return negation ? "isn't equal to " : "is equal to ";
        case Relation::not_equal: return negation ? "is equal to " : "isn't equal to ";
        case Relation::less: return negation ? "isn't < " : "is < ";
        case Relation::less_equal: return negation ? "isn't <= " : "is <= ";
        case Relation::greater: return negation ? "isn't > " : "is > ";
        case Relation::greater_equal: return negation ? "isn't >= " : "is >= ";
    }
    return {};
}

// Here the pair itself is the subject and no operand follows, so these phrases have no trailing
// space.
std::string_view pair_relation_words(Relation relation, bool negation) {
    switch (relation) {
        case Relation::equal: return negation ? "aren't an equal pair" : "are an equal pair";
        case Relation::not_equal: return negation ? "aren't an unequal pair" : "are an unequal pair";
        case Relation::less:
            return negation ? "aren't a pair where the first < the second" : "are a pair where the first < the second";
        case Relation::less_equal:
            return negation ? "aren't a pair where the first <= the second"
                            : "are a pair where the first <= the second";
        case Relation::greater:
            return negation ? "aren't a pair where the first > the second" : "are a pair where the first > the second";
        case Relation::greater_equal:
            return negation ? "aren't a pair where the first >= the second"
                            : "are a pair where the first >= the second";
    }
    return {};
}

// The operand is the pattern for the two regular expression relations and plain text for the
// others. An empty operand is a substring, prefix and suffix of every text.
bool text_holds(TextRelation relation, std::string_view text, std::string_view operand) {
    switch (relation) {
        case TextRelation::equal: return text == operand;
        case TextRelation::equal_ignoring_case: return equal_ignoring_case(text, operand);
        case TextRelation::substring: return text.find(operand) != std::string_view::npos;
        case TextRelation::prefix: return text.starts_with(operand);
        case TextRelation::suffix: return text.ends_with(operand);
        case TextRelation::contains_regex: return regex_holds(operand, text, false);
        case TextRelation::matches_regex: return regex_holds(operand, text, true);
    }
    return false;
}

// holds is the opposite of the negation flag the other describing functions take: true selects the
// positive wording.
void describe_text(TextRelation relation, std::string_view operand, bool holds, std::ostream& out) {
    switch (relation) {
        case TextRelation::equal: out << (holds ? "is equal to " : "isn't equal to "); break;
        case TextRelation::equal_ignoring_case:
            out << (holds ? "is equal to (ignoring case) " : "isn't equal to (ignoring case) ");
            break;
        case TextRelation::substring: out << (holds ? "has substring " : "has no substring "); break;
        case TextRelation::prefix: out << (holds ? "starts with " : "doesn't start with "); break;
        case TextRelation::suffix: out << (holds ? "ends with " : "doesn't end with "); break;
        case TextRelation::contains_regex:
            out << (holds ? "contains regular expression " : "doesn't contain regular expression ");
            break;
        case TextRelation::matches_regex:
            out << (holds ? "matches regular expression " : "doesn't match regular expression ");
            break;
    }
    print_text(operand, true, out);
}

std::string elements(std::size_t count) { return std::to_string(count) + (count == 1 ? " element" : " elements"); }

// One list serves both senses, so for a negation the caller has to pass descriptions that are
// already negated. "All match" negates to "the size differs or some element fails", hence the "or"
// between the parts. A single matcher has a shorter wording only in the positive case.
void describe_elements(const std::vector<std::string>& descriptions, bool negation, std::ostream& out) {
    const std::size_t count = descriptions.size();
    if (count == 0) {
        out << (negation ? "isn't empty" : "is empty");
    } else if (count == 1 && !negation) {
        out << "has 1 element that " << descriptions[0];
    } else {
        out << (negation ? "doesn't have " : "has ") << elements(count) << (negation ? ", or\n" : " where\n");
        join(out, count, negation ? ", or\n" : ",\n",
             [&](std::size_t index) { out << "element #" << index << ' ' << descriptions[index]; });
    }
}

void describe_unordered(Pairing pairing, const std::vector<std::string>& descriptions,
                        const std::vector<std::string>& negations, bool negation, std::ostream& out) {
    const std::size_t count = descriptions.size();
    // A subset needs every element to go to a matcher of its own, an injection; a superset needs
    // every matcher to receive an element, a surjection. Negation changes only the article to
    // "no", so the requirements below keep their positive wording.
    if (pairing != Pairing::exact) {
        out << (negation                     ? "no "
                : pairing == Pairing::subset ? "an "
                                             : "a ")
            << (pairing == Pairing::subset ? "injection" : "surjection")
            << " from elements to requirements exists such that:";
        for (const std::string& each : descriptions) {
            out << "\n - an element " << each;
        }
    } else if (count == 0) {
        out << (negation ? "isn't empty" : "is empty");
    } else if (count == 1) {
        // With one matcher the negation speaks of the element directly and needs the negated
        // description. The longer form below denies that a permutation exists, so it keeps the
        // positive descriptions even when negated.
        out << (negation ? "doesn't have 1 element, or has 1 element that " : "has 1 element and that element ")
            << (negation ? negations[0] : descriptions[0]);
    } else {
        out << (negation ? "doesn't have " : "has ") << elements(count)
            << (negation ? ", or there exists no permutation of elements such that:\n"
                         : " and there exists some permutation of elements such that:\n");
        join(out, count, ", and\n",
             [&](std::size_t index) { out << " - element #" << index << ' ' << descriptions[index]; });
    }
}

bool pair_up(const std::vector<char>& matrix, std::size_t element_count, std::size_t matcher_count, Pairing pairing,
             const std::vector<std::string>& element_texts, const std::vector<std::string>& matcher_descriptions,
             MatchResultListener& listener) {
    // The matrix is stored by rows, one for each element. With three matchers, element 1 and
    // matcher 2 meet at 1 * 3 + 2 = 5.
    auto edge = [&](std::size_t element, std::size_t matcher) {
        return matrix[element * matcher_count + matcher] != 0;
    };
    // First what cannot pair at all: a matcher no element matches, an element
    // no matcher matches.
    auto lonely = [](std::size_t count, std::size_t others, auto paired) {
        // Works for either side, as paired takes the item under test first and the candidate
        // second. With no candidates at all every item is lonely, so elements without any
        // matchers, or matchers without any elements, are reported here when their side has to be
        // paired.
        std::vector<std::size_t> found;
        for (std::size_t one = 0; one < count; ++one) {
            std::size_t other = 0;
            while (other < others && !paired(one, other)) {
                ++other;
            }
            if (other == others) {
                found.push_back(one);
            }
        }
        return found;
    };
    // A subset may leave matchers unused and a superset may leave elements unused, so that side is
    // not checked. For matchers the arguments of edge are swapped to suit lonely.
    const std::vector<std::size_t> lonely_matchers =
        pairing == Pairing::subset
            ? std::vector<std::size_t>()
            : lonely(matcher_count, element_count,
                     [&](std::size_t matcher, std::size_t element) { return edge(element, matcher); });
    const std::vector<std::size_t> lonely_elements =
        pairing == Pairing::superset ? std::vector<std::size_t>() : lonely(element_count, matcher_count, edge);
    // One unpaired item on a side that must be covered already rules out success, so the search is
    // skipped and the listener gets the more exact reason.
    if (!lonely_matchers.empty() || !lonely_elements.empty()) {
        if (listener.IsInterested()) {
            std::ostream& out = *listener.stream();
            if (!lonely_matchers.empty()) {
                out << "where the following matchers don't match any elements:\n";
                join(out, lonely_matchers.size(), ",\n", [&](std::size_t index) {
                    out << "matcher #" << lonely_matchers[index] << ": "
                        << matcher_descriptions[lonely_matchers[index]];
                });
            }
            if (!lonely_elements.empty()) {
                out << (lonely_matchers.empty() ? "where" : "\nand where")
                    << " the following elements don't match any matchers:\n";
                join(out, lonely_elements.size(), ",\n", [&](std::size_t index) {
                    out << "element #" << lonely_elements[index] << ": " << element_texts[lonely_elements[index]];
                });
            }
        }
        return false;
    }

    // The largest pairing, an element at a time, each taking the first free
    // matcher it matches or one whose element can move to another.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> element_of(matcher_count, kNone);
    std::vector<char> visited(matcher_count, 0);
    // Suppose element 0 matches matchers 0 and 1, and element 1 matches only matcher 0. Element 0
    // first takes matcher 0; element 1 then asks it to move, it finds matcher 1 free, and both are
    // paired. It is a std::function because the lambda has to call itself by name.
    std::function<bool(std::size_t)> augment = [&](std::size_t element) {
        for (std::size_t matcher = 0; matcher < matcher_count; ++matcher) {
            if (!edge(element, matcher) || visited[matcher] != 0) {
                continue;
            }
            // Marking before the recursive call lets each matcher be tried once per attempt. This
            // stops elements from displacing each other in circles and makes a displaced element
            // look beyond the matcher it holds.
            visited[matcher] = 1;
            if (element_of[matcher] == kNone || augment(element_of[matcher])) {
                // Owners change only after the rest of the chain has succeeded, so a failed
                // attempt leaves the earlier pairing as it was.
                element_of[matcher] = element;
                return true;
            }
        }
        return false;
    };
    std::size_t paired = 0;
    for (std::size_t element = 0; element < element_count; ++element) {
        // The marks belong to a single attempt. Kept from the previous element, they would hide
        // matchers that could still be freed for this one.
        std::fill(visited.begin(), visited.end(), 0);
        paired += augment(element) ? 1 : 0;
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t matcher = 0; matcher < matcher_count; ++matcher) {
        if (element_of[matcher] != kNone) {
            pairs.emplace_back(element_of[matcher], matcher);
        }
    }
    // The pairs were collected by matcher; sorting puts them in element order for the messages.
    std::sort(pairs.begin(), pairs.end());

    // A subset succeeds when all elements are paired, a superset when all matchers are. An exact
    // pairing is also measured by its matchers, which settles it when there are as many elements
    // as matchers.
    const std::size_t needed = pairing == Pairing::subset ? element_count : matcher_count;
    // Without an interested listener the answer is returned before the stream is touched.
    if (!listener.IsInterested()) {
        return paired == needed;
    }
    std::ostream& out = *listener.stream();
    if (paired != needed) {
        out << (pairing == Pairing::subset ? "where not all elements can be matched"
                                           : "where no permutation of the elements can satisfy all matchers")
            << ", and the closest match is " << paired << " of " << matcher_count
            << " matchers with the pairings:\n{\n";
        join(out, pairs.size(), ",\n", [&](std::size_t index) {
            out << "  (element #" << pairs[index].first << ", matcher #" << pairs[index].second << ')';
        });
        out << "\n}";
        return false;
    }
    // GoogleMock shows the pairing of more than one element only.
    if (pairs.size() > 1) {
        out << "where:\n";
        join(out, pairs.size(), ",\n", [&](std::size_t index) {
            out << " - element #" << pairs[index].first << " is matched by matcher #" << pairs[index].second;
        });
    }
    return true;
}

void describe_pointwise(std::size_t count, const std::string& expected, const std::string& relation, bool negation,
                        std::ostream& out) {
    // The negation has to allow for both ways of failing, a different number of values or one pair
    // that breaks the relation. expected and relation arrive as finished texts.
    if (negation) {
        out << "doesn't contain exactly " << count
            << " values, or contains a value x at some index i where x and the i-th value of " << expected << ' '
            << relation;
    } else {
        out << "contains " << count << " values, where each value and its corresponding value in " << expected << ' '
            << relation;
    }
}

void describe_custom(std::ostream& out, bool negation, const std::string& written, const char* name,
                     std::initializer_list<const char*> parameter_names,
                     std::initializer_list<std::string> parameter_values) {
    // A written description is used as it stands. The negation flag isn't applied to it, so its
    // wording must already suit the sense asked for.
    if (!written.empty()) {
        out << written;
        return;
    }
    // A new word at each capital, and where digits begin or letters follow a
    // non-letter.
    std::string words;
    char previous = '\0';
    for (const char* at = name; *at != '\0'; previous = *at, ++at) {
        const auto character = static_cast<unsigned char>(*at);
        if (std::isalnum(character) == 0) {
            // Skipped characters still become previous, since continue runs the loop's step. An
            // underscore therefore separates words without being printed.
            continue;
        }
        const auto before = static_cast<unsigned char>(previous);
        // "IsBetween2Values" gives "is between 2 values", and "has_2digits" gives "has 2 digits".
        // Digits in a row stay together, while capitals in a row are split: "ABTest" gives "a b
        // test".
        const bool starts_word = std::isupper(character) != 0 ||
                                 (std::isalpha(before) == 0 && std::islower(character) != 0) ||
                                 (std::isdigit(before) == 0 && std::isdigit(character) != 0);
        if (starts_word && !words.empty()) {
            words += ' ';
        }
        words += static_cast<char>(std::tolower(character));
    }
    if (parameter_values.size() != 0) {
        words += " (";
        auto value = parameter_values.begin();
        // Names and values advance together and the names set the length, so there must be at
        // least as many values as names. The names low and high with the values 1 and 9 give "
        // (low: 1, high: 9)".
        for (auto parameter = parameter_names.begin(); parameter != parameter_names.end(); ++parameter, ++value) {
            words += parameter == parameter_names.begin() ? "" : ", ";
            words += std::string(*parameter) + ": " + *value;
        }
        words += ')';
    }
    // The parentheses make "not" cover the whole phrase, parameters included.
    out << (negation ? "not (" + words + ")" : words);
}

}  // namespace testing::internal
