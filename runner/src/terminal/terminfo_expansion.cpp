/*
 * Interprets the "%" sequences of a capability string as a small stack machine, and separately
 * strips padding requests from text. Expansion::run makes a single pass, copying ordinary
 * characters to the output and calling step at each "%", which parses a print format and then
 * carries out one operation. Operations pass values to each other through the stack, the variables
 * and a private copy of the parameters. A branch not taken is stepped over by moving the shared
 * read position on, so nothing is evaluated inside it. remove_padding uses none of this state.
 */
#include "terminal/terminfo_expansion.hpp"

#include <cstdio>
#include <vector>

namespace testrun {

namespace {

// Reduces a 64-bit result modulo 2^32, so 2147483647 + 1 becomes -2147483648. Callers compute in
// 64 bits first, because the same sum in 32 bits would be signed overflow.
std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The "printf" part of a "%" sequence: flags, width and precision, which only
// the printing operations use.
struct PrintFormat {
    std::string flags;
    std::optional<int> width;
    std::optional<int> precision;

    // Flags "0", width 5 and conversion 'd' give "%05d". An absent width or precision is left out,
    // which printf treats differently from a precision of 0.
    std::string printf_format(char conversion) const {
        std::string format("%");
        format += flags;
        if (width) {
            format += std::to_string(*width);
        }
        if (precision) {
            format += '.';
            format += std::to_string(*precision);
        }
        format += conversion;
        return format;
    }
};

// Widths past this are treated as a malformed format and dropped, which also
// keeps one conversion's output small.
constexpr int kMaxFormatWidth = 10000;

// Good for one run: the output is moved out at the end and the parameters may have been changed.
// It holds only a view of the text, which must outlive it.
class Expansion {
public:
    Expansion(std::string_view text, const TerminfoParams& params) : text_(text), params_(params) {}

    std::optional<std::string> run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c != '%') {
                out_ += c;
            } else {
                step();
            }
            // Checked after each character or sequence, so the buffer can pass the limit by one
            // conversion's output before the run fails. Exactly kMaxExpansionSize characters are
            // still accepted.
            if (out_.size() > kMaxExpansionSize) {
                return std::nullopt;
            }
        }
        return std::move(out_);
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void push(std::int32_t value) {
        // A full stack ignores further values, as a fixed-size stack would.
        if (stack_.size() < kStackLimit) {
            stack_.push_back(value);
        }
    }
    // An empty stack gives 0.
    std::int32_t pop() {
        if (stack_.empty()) {
            return 0;
        }
        const auto value = stack_.back();
        stack_.pop_back();
        return value;
    }
    // Every value here is a number; "%s" and "%l" read one as its decimal text.
    std::string pop_string() { return std::to_string(pop()); }

    // `%[[:]flags][width[.precision]]`: stops at the first character that
    // cannot belong to it, which is then the operation. "-" and "+" stand for
    // subtraction and addition; only "-", and only after ":", is a flag.
    PrintFormat parse_format() {
        PrintFormat format;
        bool minus_allowed = false;
        bool malformed = false;
        std::string width_digits;
        std::optional<std::string> precision_digits;
        while (!at_end()) {
            const char c = peek();
            if (c == ':') {
                // Without the colon a "-" ends the loop and becomes the operation. "%:-5d"
                // therefore prints left-aligned in five columns, while "%-" subtracts.
                minus_allowed = true;
            } else if (c == '#' || c == ' ' || (c == '-' && minus_allowed)) {
                format.flags += c;
            } else if (c == '.') {
                if (precision_digits) {
                    // Scanning goes on after a second ".", so that the operation behind the bad
                    // format is still found and carried out.
                    malformed = true;
                }
                precision_digits = std::string();
            } else if (is_digit(c)) {
                (precision_digits ? *precision_digits : width_digits) += c;
            } else {
                break;
            }
            ++pos_;
        }
        // Leading zeros of the width are printf's zero-padding flag.
        const auto first_nonzero = width_digits.find_first_not_of('0');
        // "05" has its first nonzero digit at index 1, giving the flag and width 5; "10" has it at
        // 0 and gets no flag. "0" has none, which yields the flag but no width. The emptiness test
        // is needed because an empty width has none either.
        if (first_nonzero != 0 && !width_digits.empty()) {
            format.flags += '0';
        }
        // Reads digits as a number, noting in `malformed` when it is too large. No digits, or only
        // zeros, give 0, so a bare "." means precision 0 as in printf.
        const auto to_int = [&malformed](std::string_view digits) {
            const auto start = digits.find_first_not_of('0');
            if (start == std::string_view::npos) {
                return 0;
            }
            digits.remove_prefix(start);
            // Leading zeros are gone by now, so five digits bound the value to 99999 and the loop
            // below cannot overflow an int. 10000 passes the later check and 10001 does not.
            if (digits.size() > 5) {
                malformed = true;
                return 0;
            }
            int value = 0;
            for (char d : digits) {
                value = value * 10 + (d - '0');
            }
            if (value > kMaxFormatWidth) {
                malformed = true;
            }
            return value;
        };
        if (first_nonzero != std::string::npos) {
            format.width = to_int(std::string_view(width_digits).substr(first_nonzero));
        }
        if (precision_digits) {
            format.precision = to_int(*precision_digits);
        }
        // Flags, width and precision are dropped together, but the operation still runs and pops
        // its value: "%20000d" with 7 on the stack prints "7".
        if (malformed) {
            return PrintFormat{};
        }
        return format;
    }

    // The format is built at run time, so the type of `value` must suit `conversion`: step passes
    // an int for 'd', an unsigned for 'o', 'x' and 'X', and a C string for 's'.
    template <class Value>
    void print(const PrintFormat& format, char conversion, Value value) {
        const auto printf_text = format.printf_format(conversion);
        const int size = std::snprintf(nullptr, 0, printf_text.c_str(), value);
        // Covers a failed conversion as well as an empty one, such as 0 printed with "%.0d".
        if (size <= 0) {
            return;
        }
        // The extra byte takes the NUL that snprintf writes; only the first `size` characters are
        // appended. 42 with "%05d" measures 5, needs 6 bytes and appends "00042".
        std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
        std::snprintf(buffer.data(), buffer.size(), printf_text.c_str(), value);
        out_.append(buffer, 0, static_cast<std::size_t>(size));
    }

    // Skips forward past the end of the current branch: to the matching "%;",
    // or, when `stop_at_else`, to a "%e" of the same level.
    void skip_branch(bool stop_at_else) {
        int level = 0;
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c != '%' || at_end()) {
                continue;
            }
            // The character after "%" is consumed together with it, so in "%%e" the second "%" is
            // not taken for the start of an else.
            const char op = text_[pos_++];
            if (op == '?') {
                ++level;
            } else if (op == ';') {
                if (level == 0) {
                    return;
                }
                --level;
            } else if (op == 'e' && stop_at_else && level == 0) {
                return;
            }
        }
    }

    void binary(char op) {
        // The right operand is on top, so "%p1%p2%-" computes the first parameter minus the
        // second. With only one value on the stack, the left operand is 0.
        const std::int64_t y = pop();
        const std::int64_t x = pop();
        std::int64_t result = 0;
        switch (op) {
            case '+': result = x + y; break;
            case '-': result = x - y; break;
            case '*': result = x * y; break;
            // A zero divisor gives 0 instead of trapping. The 64-bit operands also matter here:
            // -2147483648 / -1 is 2147483648, which wrap turns back into -2147483648, whereas a
            // 32-bit division would overflow.
            case '/': result = y == 0 ? 0 : x / y; break;
            case 'm': result = y == 0 ? 0 : x % y; break;
            case '&': result = x & y; break;
            case '|': result = x | y; break;
            case '^': result = x ^ y; break;
            case '=': result = x == y; break;
            case '<': result = x < y; break;
            case '>': result = x > y; break;
            case 'A': result = x != 0 && y != 0; break;
            case 'O': result = x != 0 || y != 0; break;
            default: break;
        }
        push(wrap(result));
    }

    // One "%" sequence; `pos_` is just past the "%".
    void step() {
        const auto format = parse_format();
        // A sequence cut off by the end of the text, such as a final "%5", produces no output and
        // is not an error.
        if (at_end()) {
            return;
        }
        const char op = text_[pos_++];
        switch (op) {
            case '%': out_ += '%'; break;
            case 'd':
            case 'o':
            case 'x':
            case 'X': {
                const auto value = pop();
                // printf reads an int for 'd' and an unsigned for the others, so -1 prints as "-1"
                // or, in hexadecimal, as "ffffffff".
                if (op == 'd') {
                    print(format, op, static_cast<int>(value));
                } else {
                    print(format, op, static_cast<unsigned>(value));
                }
                break;
            }
            // The temporary string lives until the end of this full expression, so the pointer
            // stays valid throughout print.
            case 's': print(format, op, pop_string().c_str()); break;
            case 'c': {
                // A NUL would end the string for a C caller; it is sent as 0200.
                const auto byte = static_cast<unsigned char>(pop());
                out_ += static_cast<char>(byte == 0 ? 0200 : byte);
                break;
            }
            // Pushes the length of the decimal text, sign included: -12 gives 3.
            case 'l': push(static_cast<std::int32_t>(pop_string().size())); break;
            case 'p':
                if (!at_end()) {
                    const char which = text_[pos_++];
                    // '1' to '9' map to indexes 0 to 8, exactly the size of the parameter array.
                    // Another character is consumed but pushes nothing.
                    if (which >= '1' && which <= '9') {
                        push(params_[static_cast<std::size_t>(which - '1')]);
                    }
                }
                break;
            case 'P':
                if (!at_end()) {
                    // The name is consumed even when it is not a letter, but the value is popped
                    // only for a valid one and otherwise stays on the stack.
                    if (auto* slot = variable(text_[pos_++])) {
                        *slot = pop();
                    }
                }
                break;
            case 'g':
                if (!at_end()) {
                    if (auto* slot = variable(text_[pos_++])) {
                        push(*slot);
                    }
                }
                break;
            case '\'':
                // %'c': the character's code; the closing quote is skipped.
                if (!at_end()) {
                    // Going through unsigned char keeps bytes above 127 positive: 0xE9 pushes 233,
                    // not -23.
                    push(static_cast<std::int32_t>(static_cast<unsigned char>(text_[pos_++])));
                    if (!at_end()) {
                        ++pos_;
                    }
                }
                break;
            case '{': {
                // Unsigned arithmetic lets an overlong literal wrap instead of overflowing:
                // "%{4294967297}" pushes 1. "%{}" pushes 0.
                std::uint32_t value = 0;
                while (!at_end() && is_digit(peek())) {
                    value = value * 10 + static_cast<std::uint32_t>(peek() - '0');
                    ++pos_;
                }
                push(static_cast<std::int32_t>(value));
                if (!at_end()) {
                    ++pos_;  // the closing brace
                }
                break;
            }
            case '+':
            case '-':
            case '*':
            case '/':
            case 'm':
            case '&':
            case '|':
            case '^':
            case '=':
            case '<':
            case '>':
            case 'A':
            case 'O': binary(op); break;
            case '!': push(pop() == 0 ? 1 : 0); break;
            case '~': push(~pop()); break;
            case 'i':
                // Changes the private copy, so only later "%p" operations see it. With parameters
                // 4 and 9, "%i%p1%d;%p2%d" gives "5;10".
                params_[0] = wrap(std::int64_t{params_[0]} + 1);
                params_[1] = wrap(std::int64_t{params_[1]} + 1);
                break;
            case 't':
                // A false condition resumes just after the "%e" of the same level, where an
                // else-if chain has its next condition, or after "%;" when there is no else. A
                // true one simply carries on.
                if (pop() == 0) {
                    skip_branch(true);
                }
                break;
            // Reached only by running off the end of a branch that was taken, so everything up to
            // the matching "%;" is skipped, including further "%e" parts.
            case 'e': skip_branch(false); break;
            // The markers need no work when executed, because skip_branch finds them by itself. An
            // unknown operation is consumed without touching the stack or the output.
            case '?':
            case ';':
            default: break;
        }
    }

    // "a".."z" and "A".."Z" name two sets of variables; both start at 0 for
    // each expansion.
    std::int32_t* variable(char name) {
        if (name >= 'a' && name <= 'z') {
            return &dynamic_[static_cast<std::size_t>(name - 'a')];
        }
        if (name >= 'A' && name <= 'Z') {
            return &static_[static_cast<std::size_t>(name - 'A')];
        }
        return nullptr;
    }

    static constexpr std::size_t kStackLimit = 20;

    std::string_view text_;
    // A copy, because "%i" increments the first two.
    TerminfoParams params_;
    std::size_t pos_ = 0;
    std::string out_;
    std::vector<std::int32_t> stack_;
    std::array<std::int32_t, 26> dynamic_{};
    std::array<std::int32_t, 26> static_{};
};

}  // namespace

std::optional<std::string> expand_parameters(std::string_view capability, const TerminfoParams& params) {
    return Expansion(capability, params).run();
}

std::string remove_padding(std::string_view text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] != '$') {
            out += text[pos++];
            continue;
        }
        // A "$" not opening a padding request goes out with the character after
        // it, so "$$<2>" is text.
        if (pos + 1 >= text.size() || text[pos + 1] != '<') {
            // substr stops at the end of the text, so a final "$" goes out alone; `pos` then lies
            // one past the size, which the loop condition accepts.
            out += text.substr(pos, 2);
            pos += 2;
            continue;
        }
        std::size_t cursor = pos + 2;
        const bool starts_well = cursor < text.size() && (is_digit(text[cursor]) || text[cursor] == '.');
        if (!starts_well || text.find('>', cursor) == std::string_view::npos) {
            // Only the two opening characters are kept as text and scanning resumes right behind
            // them, so "$<$<5>" becomes "$<" with the inner request removed.
            out += "$<";
            pos = cursor;
            continue;
        }
        // Milliseconds with an optional fraction, then the "*" and "/" marks.
        while (cursor < text.size() && is_digit(text[cursor])) {
            ++cursor;
        }
        if (cursor < text.size() && text[cursor] == '.') {
            ++cursor;
            while (cursor < text.size() && is_digit(text[cursor])) {
                ++cursor;
            }
        }
        while (cursor < text.size() && (text[cursor] == '*' || text[cursor] == '/')) {
            ++cursor;
        }
        // The closing ">" ends the padding request; so does whatever stands in
        // its place.
        pos = cursor + 1;
    }
    return out;
}

}  // namespace testrun
