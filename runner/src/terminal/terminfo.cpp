/*
 * Turns the bytes of a compiled terminfo file into a TerminfoDescription, and turns a
 * parameterized capability string into the text to send to the terminal. Parsing is one forward
 * pass: each helper takes its fields from a shared ByteReader, so the calls must follow the file's
 * layout, and a failed read gives up the whole result. Expansion is a small stack machine whose
 * steps share a position, a stack, the parameters and two sets of variables, and write to one
 * output string. Removing padding requests is a separate scan that needs neither of the others.
 */
#include "terminal/terminfo.hpp"

#include <cstdio>
#include <limits>

namespace testrun {

std::optional<std::int32_t> TerminfoDescription::number(std::size_t index) const {
    // An index past the end gives the same answer as an absent capability, so callers can ask for
    // any position even when a file stores fewer numbers.
    if (index >= numbers.size()) {
        return std::nullopt;
    }
    return numbers[index];
}

std::optional<std::string_view> TerminfoDescription::string(std::size_t index) const {
    if (index >= strings.size() || !strings[index].has_value()) {
        return std::nullopt;
    }
    // The view points into this description's own string, so it must not outlive the description
    // or a change to `strings`.
    return std::string_view(*strings[index]);
}

namespace {

// The leading zero makes both magic numbers octal: 0432 is 282 and 01036 is 542.
constexpr int legacy_magic = 0432;
constexpr int wide_magic = 01036;
constexpr int absent_value = -1;
constexpr int cancelled_value = -2;

// Reads little-endian fields from the file, refusing to go past its end.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    // `take` checks the count before it moves `position_`, so the position stays within the data
    // and this subtraction cannot wrap round.
    std::size_t remaining() const { return bytes_.size() - position_; }

    std::optional<std::string_view> take(std::size_t count) {
        // Comparing with what is left, rather than adding the count to the position, avoids
        // overflow for a huge count. On failure the position stays where it was.
        if (count > remaining()) {
            return std::nullopt;
        }
        auto piece = bytes_.substr(position_, count);
        position_ += count;
        return piece;
    }
    std::optional<std::int16_t> int16() {
        auto piece = take(2);
        if (!piece) {
            return std::nullopt;
        }
        // Going through unsigned char keeps a byte of 0x80 or more from spreading its sign into
        // the other half. For example, 0x1A then 0x01 gives 26 + 256 = 282, and 0xFF twice ends up
        // as -1 after the last cast.
        const auto low = static_cast<unsigned char>((*piece)[0]);
        const auto high = static_cast<unsigned char>((*piece)[1]);
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    std::optional<std::int32_t> int32() {
        auto piece = take(4);
        if (!piece) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        // Starts at the last byte, which is the most significant, and shifts in an unsigned value
        // so that no signed overflow can occur. The bytes 00 01 00 00 give 256.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<unsigned char>((*piece)[static_cast<std::size_t>(i)]);
        }
        return static_cast<std::int32_t>(value);
    }
    // Sections that hold 16-bit values start on an even offset; the byte
    // skipped may be anything, but it must be there.
    bool align_even() { return position_ % 2 == 0 || take(1).has_value(); }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

// A count from a header: negative counts are corrupt.
std::optional<std::size_t> read_count(ByteReader& reader) {
    auto value = reader.int16();
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*value);
}

std::optional<std::vector<bool>> read_booleans(ByteReader& reader, std::size_t count) {
    auto piece = reader.take(count);
    if (!piece) {
        return std::nullopt;
    }
    std::vector<bool> result;
    result.reserve(count);
    for (char byte : *piece) {
        // Plain char may be unsigned on some platforms; the explicit signed type makes the byte
        // 0xFE compare equal to -2 on all of them.
        const auto value = static_cast<signed char>(byte);
        if (value != 0 && value != 1 && value != cancelled_value) {
            return std::nullopt;
        }
        // A cancelled boolean is stored as false, so after this it looks the same as one that was
        // not set.
        result.push_back(value == 1);
    }
    return result;
}

std::optional<std::vector<std::optional<std::int32_t>>> read_numbers(ByteReader& reader, std::size_t count,
                                                                     bool wide) {
    std::vector<std::optional<std::int32_t>> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<std::int32_t> value;
        // Both widths end in the same 32-bit signed value, so -1 and -2 keep their meaning and the
        // checks below serve both formats. If the read fails, `value` stays empty.
        if (wide) {
            value = reader.int32();
        } else if (auto narrow = reader.int16()) {
            value = *narrow;
        }
        if (!value) {
            return std::nullopt;
        }
        if (*value >= 0) {
            result.emplace_back(*value);
        } else if (*value == absent_value || *value == cancelled_value) {
            // An absent entry still takes a place in the result. Capabilities are found by
            // position, so leaving it out would shift the ones after it.
            result.emplace_back(std::nullopt);
        } else {
            return std::nullopt;
        }
    }
    return result;
}

// String offsets: -1 absent, -2 cancelled, else a position in the table.
std::optional<std::vector<std::optional<std::size_t>>> read_offsets(ByteReader& reader, std::size_t count) {
    std::vector<std::optional<std::size_t>> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Offsets are 16 bits in both formats; the wide format changes the numbers but not this
        // section.
        auto value = reader.int16();
        if (!value) {
            return std::nullopt;
        }
        if (*value >= 0) {
            result.emplace_back(static_cast<std::size_t>(*value));
        } else if (*value == absent_value || *value == cancelled_value) {
            result.emplace_back(std::nullopt);
        } else {
            return std::nullopt;
        }
    }
    return result;
}

// The NUL-terminated string at `offset` of `table`; none when the offset is
// outside the table or the string has no terminator inside it.
std::optional<std::string_view> string_at(std::string_view table, std::size_t offset) {
    if (offset >= table.size()) {
        return std::nullopt;
    }
    // The search starts at the offset, so an offset may point into the middle of another string
    // and gives its tail: in "abc" followed by a NUL, offset 1 gives "bc".
    const auto end = table.find('\0', offset);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return table.substr(offset, end - offset);
}

std::optional<std::vector<std::optional<std::string>>> resolve_strings(
    const std::vector<std::optional<std::size_t>>& offsets, std::string_view table) {
    std::vector<std::optional<std::string>> result;
    result.reserve(offsets.size());
    for (const auto& offset : offsets) {
        if (!offset) {
            result.emplace_back(std::nullopt);
            continue;
        }
        auto text = string_at(table, *offset);
        if (!text) {
            // One bad offset rejects the whole list, since a wrong table position puts the other
            // strings in doubt too.
            return std::nullopt;
        }
        // Copies the text, so the description does not depend on the caller's byte buffer once
        // parsing is over.
        result.emplace_back(std::string(*text));
    }
    return result;
}

// The user-defined section that may follow the string table: a header of five
// counts, then booleans, numbers, value offsets, name offsets and a table
// holding the values followed by the names.
bool read_extended(ByteReader& reader, bool wide, TerminfoDescription& description) {
    const auto bool_count = read_count(reader);
    const auto num_count = read_count(reader);
    const auto str_count = read_count(reader);
    const auto table_items = read_count(reader);
    const auto table_size = read_count(reader);
    // The five reads can be checked together because a failed read yields none and does no harm to
    // the ones after it; nothing uses a count before this point.
    if (!bool_count || !num_count || !str_count || !table_items || !table_size) {
        return false;
    }
    auto booleans = read_booleans(reader, *bool_count);
    if (!booleans || !reader.align_even()) {
        return false;
    }
    auto numbers = read_numbers(reader, *num_count, wide);
    if (!numbers) {
        return false;
    }
    auto value_offsets = read_offsets(reader, *str_count);
    // Each user-defined capability has a name, whatever its kind. The name offsets come in the
    // order booleans, numbers, strings, and the loops at the end rely on that order.
    const std::size_t name_count = *bool_count + *num_count + *str_count;
    std::vector<std::int16_t> name_offsets;
    name_offsets.reserve(name_count);
    // When the value offsets could not be read the loop does not run, and the check after the
    // table is taken returns the failure.
    for (std::size_t i = 0; value_offsets && i < name_count; ++i) {
        auto offset = reader.int16();
        if (!offset || *offset < 0) {
            return false;
        }
        name_offsets.push_back(*offset);
    }
    auto table = reader.take(*table_size);
    if (!value_offsets || !table) {
        return false;
    }
    // Value offsets count from the start of the table, while name offsets count from the end of
    // the values, so the values must be resolved before the names can be found.
    auto values = resolve_strings(*value_offsets, *table);
    if (!values) {
        return false;
    }
    // The names follow the last value present.
    std::size_t names_start = 0;
    for (std::size_t i = 0; i < values->size(); ++i) {
        // A present value implies a present offset at the same index, which makes the dereference
        // below valid. With "ab" at 0 and "c" at 3, the last value gives 3 + 1 + 1 = 5, the place
        // just after its NUL.
        if ((*values)[i]) {
            names_start = *(*value_offsets)[i] + (*values)[i]->size() + 1;
        }
    }
    // `string_at` found a terminator inside the table for each value, so `names_start` is at most
    // the table's size and `substr` does not throw. With no value present the names start at 0.
    const auto names_table = table->substr(names_start);
    std::vector<std::string> names;
    names.reserve(name_count);
    for (auto offset : name_offsets) {
        auto name = string_at(names_table, static_cast<std::size_t>(offset));
        if (!name) {
            return false;
        }
        names.emplace_back(*name);
    }
    // One counter runs through all three loops, matching the order of the name offsets. The
    // description is first changed here, after every check has passed, so a failure above adds no
    // entries to it.
    std::size_t next_name = 0;
    for (bool value : *booleans) {
        description.extended_booleans.emplace_back(std::move(names[next_name++]), value);
    }
    for (auto value : *numbers) {
        description.extended_numbers.emplace_back(std::move(names[next_name++]), value);
    }
    for (auto& value : *values) {
        description.extended_strings.emplace_back(std::move(names[next_name++]), std::move(value));
    }
    return true;
}

}  // namespace

std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes) {
    if (bytes.size() > max_terminfo_file_size) {
        return std::nullopt;
    }
    ByteReader reader(bytes);
    const auto magic = reader.int16();
    // Input shorter than two bytes has no magic number and is refused here as well.
    if (!magic || (*magic != legacy_magic && *magic != wide_magic)) {
        return std::nullopt;
    }
    const bool wide = *magic == wide_magic;
    const auto name_size = read_count(reader);
    const auto bool_count = read_count(reader);
    const auto num_count = read_count(reader);
    const auto str_count = read_count(reader);
    const auto table_size = read_count(reader);
    if (!name_size || !bool_count || !num_count || !str_count || !table_size) {
        return std::nullopt;
    }

    TerminfoDescription description;
    description.wide_numbers = wide;
    auto names = reader.take(*name_size);
    // The names section must end in a NUL, which guarantees that the `find` below succeeds; an
    // empty section is refused first because `back` needs at least one character.
    if (!names || names->empty() || names->back() != '\0') {
        return std::nullopt;
    }
    description.names = std::string(names->substr(0, names->find('\0')));

    auto booleans = read_booleans(reader, *bool_count);
    // The header takes 12 bytes, so names of 5 bytes and 2 booleans end at offset 19, and one byte
    // is skipped to start the numbers at 20.
    if (!booleans || !reader.align_even()) {
        return std::nullopt;
    }
    description.booleans = std::move(*booleans);
    auto numbers = read_numbers(reader, *num_count, wide);
    if (!numbers) {
        return std::nullopt;
    }
    description.numbers = std::move(*numbers);
    auto offsets = read_offsets(reader, *str_count);
    // A failure to read the offsets is passed on as a missing table, so the single check below
    // covers both.
    auto table = offsets ? reader.take(*table_size) : std::nullopt;
    if (!table) {
        return std::nullopt;
    }
    auto strings = resolve_strings(*offsets, *table);
    if (!strings) {
        return std::nullopt;
    }
    description.strings = std::move(*strings);

    // Anything after the string table is the user-defined section, which
    // starts on an even offset.
    if (reader.remaining() > 0) {
        // The user-defined numbers have the same width as the predefined ones, hence the same
        // `wide`. A broken user-defined section makes the whole file unusable, even though the
        // predefined part was read in full.
        if (!reader.align_even() || !read_extended(reader, wide, description)) {
            return std::nullopt;
        }
    }
    return description;
}

namespace {

// Keeps the low 32 bits, so arithmetic wraps round as two's complement: 2147483647 + 1 becomes
// -2147483648.
std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The "printf" part of a "%" sequence: flags, width and precision, which only
// the printing operations use.
struct PrintFormat {
    std::string flags;
    std::optional<int> width;
    std::optional<int> precision;

    // The order flags, width, precision, conversion is the one printf demands. Flags "0" and width
    // 5 with 'd' give "%05d"; an empty format gives plain "%d".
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
constexpr int max_format_width = 10000;

// Runs one capability string once. The text is held as a view and must outlive the object, while
// the parameters are a copy that "%i" may change without touching the caller's array. `pos_` only
// moves forward, which keeps the work linear in the length of the text.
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
            // Checked after each character or "%" sequence, so the output can pass the limit by no
            // more than what one step adds before the expansion is given up.
            if (out_.size() > max_expansion_size) {
                return std::nullopt;
            }
        }
        // Moves the output away, so `run` is meant to be called once per object.
        return std::move(out_);
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Needs a character to be there; callers check `at_end` first.
    char peek() const { return text_[pos_]; }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void push(std::int32_t value) {
        // A full stack ignores further values, as a fixed-size stack would.
        if (stack_.size() < stack_limit) {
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
        // Without a ":" before it, "-" ends the format and is the subtraction: "%-" subtracts,
        // while "%:-5d" prints left-aligned in five columns.
        bool minus_allowed = false;
        bool malformed = false;
        std::string width_digits;
        std::optional<std::string> precision_digits;
        while (!at_end()) {
            const char c = peek();
            if (c == ':') {
                minus_allowed = true;
            } else if (c == '#' || c == ' ' || (c == '-' && minus_allowed)) {
                format.flags += c;
            } else if (c == '.') {
                if (precision_digits) {
                    malformed = true;
                }
                // A "." with no digits after it leaves an empty precision, which counts as 0, as
                // in printf.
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
        // For "%03d" the digits are "03": the first nonzero digit is at 1, so the flag "0" is
        // added and the width becomes 3, printing 7 as "007". Digits that are all zeros add the
        // flag but leave the width unset.
        if (first_nonzero != 0 && !width_digits.empty()) {
            format.flags += '0';
        }
        const auto to_int = [&malformed](std::string_view digits) {
            const auto start = digits.find_first_not_of('0');
            if (start == std::string_view::npos) {
                return 0;
            }
            digits.remove_prefix(start);
            // Five digits are enough for the largest width allowed, and stopping there keeps the
            // sum below from overflowing an int.
            if (digits.size() > 5) {
                malformed = true;
                return 0;
            }
            int value = 0;
            for (char d : digits) {
                value = value * 10 + (d - '0');
            }
            if (value > max_format_width) {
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
        if (malformed) {
            // Drops the flags along with the numbers but not the operation, whose characters are
            // still to be read: "%20000d" prints 7 as plain "7".
            return PrintFormat{};
        }
        return format;
    }

    template <class Value>
    void print(const PrintFormat& format, char conversion, Value value) {
        const auto printf_text = format.printf_format(conversion);
        // The first call only measures. The size leaves out the closing NUL, so the buffer gets
        // one byte more and that byte is not appended to the output. An empty result, such as 0
        // printed with "%.0d", adds nothing.
        const int size = std::snprintf(nullptr, 0, printf_text.c_str(), value);
        if (size <= 0) {
            return;
        }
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
            // Takes the "%" and its operation as a pair, so in "%%;" the second "%" does not join
            // the ";" to look like the end of a conditional.
            const char op = text_[pos_++];
            // Counts nested conditionals, so that a "%e" or "%;" belonging to an inner one does
            // not end the skip. Text that runs out first simply ends the expansion.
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
        // The right operand was pushed last and so comes off first: "%p1%{8}%-" gives the first
        // parameter minus 8. Working in 64 bits leaves room for any product of two 32-bit values
        // and for -2147483648 / -1; `wrap` then brings the result back to 32 bits.
        const std::int64_t y = pop();
        const std::int64_t x = pop();
        std::int64_t result = 0;
        switch (op) {
            case '+': result = x + y; break;
            case '-': result = x - y; break;
            case '*': result = x * y; break;
            // Division by zero, and the remainder by zero below, give 0 instead of undefined
            // behaviour.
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
        // A "%" at the very end, or a format with no operation after it, prints nothing.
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
                if (op == 'd') {
                    print(format, op, static_cast<int>(value));
                } else {
                    // The octal and hexadecimal conversions take an unsigned argument, so -1
                    // printed with "%x" comes out as "ffffffff".
                    print(format, op, static_cast<unsigned>(value));
                }
                break;
            }
            // The temporary string lives until the call to `print` has returned, so its pointer
            // stays valid throughout.
            case 's': print(format, op, pop_string().c_str()); break;
            case 'c': {
                // A NUL would end the string for a C caller; it is sent as 0200.
                const auto byte = static_cast<unsigned char>(pop());
                out_ += static_cast<char>(byte == 0 ? 0200 : byte);
                break;
            }
            case 'l': push(static_cast<std::int32_t>(pop_string().size())); break;
            case 'p':
                if (!at_end()) {
                    const char which = text_[pos_++];
                    // Any other character is consumed but pushes nothing.
                    if (which >= '1' && which <= '9') {
                        push(params_[static_cast<std::size_t>(which - '1')]);
                    }
                }
                break;
            case 'P':
                if (!at_end()) {
                    // With a name that is not a letter there is no slot, and the stack keeps its
                    // top value.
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
                    push(static_cast<std::int32_t>(static_cast<unsigned char>(text_[pos_++])));
                    if (!at_end()) {
                        ++pos_;
                    }
                }
                break;
            case '{': {
                std::uint32_t value = 0;
                while (!at_end() && is_digit(peek())) {
                    // Unsigned arithmetic makes an oversized constant wrap round instead of
                    // overflowing a signed integer.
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
                // Changes the stored parameters, so each later "%p1" or "%p2" sees the new value;
                // text that counts rows and columns from 1 relies on this. Widening before the
                // addition avoids overflow at 2147483647.
                params_[0] = wrap(std::int64_t{params_[0]} + 1);
                params_[1] = wrap(std::int64_t{params_[1]} + 1);
                break;
            case 't':
                // Zero means false: the skip goes past the matching "%e", or past "%;" if there is
                // none. In "%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;" a first parameter of 9 fails 9 <
                // 8, lands after "%e" and prints "91"; a 2 prints "32".
                if (pop() == 0) {
                    skip_branch(true);
                }
                break;
            // Reaching "%e" in normal running means the branch before it was taken, so the rest of
            // the conditional is skipped. This also makes else-if chains work, since the skip
            // passes over each later "%e" up to "%;".
            case 'e': skip_branch(false); break;
            case '?':
            case ';':
            default: break;
        }
    }

    // "a".."z" and "A".."Z" name two sets of variables; both start at 0 for
    // each expansion.
    std::int32_t* variable(char name) {
        // The result points into this object's own arrays, so "%P" can write through it and "%g"
        // can read. Any character that is not a letter gives null, which both callers check.
        if (name >= 'a' && name <= 'z') {
            return &dynamic_[static_cast<std::size_t>(name - 'a')];
        }
        if (name >= 'A' && name <= 'Z') {
            return &static_[static_cast<std::size_t>(name - 'A')];
        }
        return nullptr;
    }

    static constexpr std::size_t stack_limit = 20;

    std::string_view text_;
    TerminfoParams params_;
    std::size_t pos_ = 0;
    std::string out_;
    std::vector<std::int32_t> stack_;
    std::array<std::int32_t, 26> dynamic_{};
    std::array<std::int32_t, 26> static_{};
};

}  // namespace

std::optional<std::string> expand_parameters(std::string_view capability, const TerminfoParams& params) {
    // A new object for each call means that the stack and variables do not carry over from one
    // expansion to the next.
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
            // `substr` stops at the end of the text, so a "$" that is the last character goes out
            // alone, and the loop then ends.
            out += text.substr(pos, 2);
            pos += 2;
            continue;
        }
        std::size_t cursor = pos + 2;
        const bool starts_well = cursor < text.size() && (is_digit(text[cursor]) || text[cursor] == '.');
        // A request needs a digit or "." right after "$<" and a ">" somewhere later. Otherwise
        // "$<" is plain text and the scan goes on just after it, so "$<x>" stays whole. The ">"
        // found here also stops the loops below before the end of the text, which keeps the new
        // position within bounds.
        if (!starts_well || text.find('>', cursor) == std::string_view::npos) {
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
