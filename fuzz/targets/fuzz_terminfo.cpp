// The compiled terminal-description reader on arbitrary file bytes. A file
// it accepts must read the same every time, hold only what the format can
// hold, read back unchanged after being written out again in the canonical
// layout by the writer below, and give colour and reset sequences that stay
// within the expansion bound.

#include <array>

#include "base/io.hpp"
#include "fuzz_support.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminfo_expansion.hpp"
#include "terminal/terminfo_file.hpp"

namespace {

using testrun::TerminfoDescription;

// Also compares wide_numbers, so a round trip that keeps the values but changes the stored number
// width counts as a difference.
bool same(const TerminfoDescription& a, const TerminfoDescription& b) {
    return a.names == b.names && a.booleans == b.booleans && a.numbers == b.numbers && a.strings == b.strings &&
           a.extended_booleans == b.extended_booleans && a.extended_numbers == b.extended_numbers &&
           a.extended_strings == b.extended_strings && a.wide_numbers == b.wide_numbers;
}

// Writes a description in the compiled format: every string once, in
// capability order, the user-defined values before their names. None when it
// does not fit the format's 16-bit offsets and sizes.
class Writer {
public:
    void byte(std::uint8_t value) { out_ += static_cast<char>(value); }
    // Writes the low byte first, so 300 (0x012C) becomes 2C 01 and -1 becomes FF FF. A value
    // outside -2 to 32767 clears fits_ for good but still emits two bytes. Callers therefore need
    // no check of their own, and finish() reports the failure.
    void int16(std::int64_t value) {
        fits_ = fits_ && value >= -2 && value <= 32767;
        byte(static_cast<std::uint8_t>(value & 0xFF));
        byte(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    // Leaves fits_ alone: the values reaching it come from an optional 32-bit number or are -1, so
    // four bytes always hold them.
    void int32(std::int64_t value) {
        for (int i = 0; i < 4; ++i) {
            byte(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
        }
    }
    // An absent number is stored as -1 in either width. This cannot be confused with a present
    // one, because check_contents has already refused negative values.
    void number(std::optional<std::int32_t> value, bool wide) {
        const std::int64_t stored = value.value_or(-1);
        if (wide) {
            int32(stored);
        } else {
            int16(stored);
        }
    }
    void bytes(std::string_view text) { out_ += text; }
    // Pads to an even offset from the start of the whole file, since out_ holds everything written
    // so far. With 21 bytes written, one zero byte brings the next field to offset 22.
    void align() {
        if (out_.size() % 2 != 0) {
            byte(0);
        }
    }
    // Callable only on an rvalue because it moves the buffer out, which leaves the writer spent.
    // This is where an earlier out-of-range int16 or an oversized file turns into an empty result.
    std::optional<std::string> finish() && {
        if (!fits_ || out_.size() > testrun::kMaxTerminfoFileSize) {
            return std::nullopt;
        }
        return std::move(out_);
    }

private:
    std::string out_;
    bool fits_ = true;
};

// A string table and the offsets of its entries.
struct Table {
    std::string bytes;
    std::vector<std::int64_t> offsets;

    // An absent string gets offset -1 and no bytes, while an empty one gets a real offset and a
    // lone NUL, so the two stay distinct. Adding "ab", none, "c" gives offsets 0, -1, 3 and five
    // bytes.
    void add(const std::optional<std::string>& text) {
        if (!text) {
            offsets.push_back(-1);
            return;
        }
        offsets.push_back(static_cast<std::int64_t>(bytes.size()));
        bytes += *text;
        bytes += '\0';
    }
};

std::optional<std::string> write_compiled(const TerminfoDescription& d) {
    Writer w;
    // The string table is built before anything is written because the header has to state its
    // size in bytes.
    Table table;
    for (const auto& text : d.strings) {
        table.add(text);
    }
    // Both constants are octal, so the leading 0 matters: 0432 is 282, written as 1A 01. The
    // choice must match the width that number() uses below, or a reader would misplace everything
    // after the numbers.
    w.int16(d.wide_numbers ? 01036 : 0432);
    // The extra one counts the NUL written after the names.
    w.int16(static_cast<std::int64_t>(d.names.size() + 1));
    w.int16(static_cast<std::int64_t>(d.booleans.size()));
    w.int16(static_cast<std::int64_t>(d.numbers.size()));
    w.int16(static_cast<std::int64_t>(d.strings.size()));
    w.int16(static_cast<std::int64_t>(table.bytes.size()));
    w.bytes(d.names);
    w.byte(0);
    for (bool value : d.booleans) {
        w.byte(value ? 1 : 0);
    }
    w.align();
    for (auto value : d.numbers) {
        w.number(value, d.wide_numbers);
    }
    for (auto offset : table.offsets) {
        w.int16(offset);
    }
    w.bytes(table.bytes);

    // With no user-defined entries the whole second block is left out, its header included.
    const std::size_t extended = d.extended_booleans.size() + d.extended_numbers.size() + d.extended_strings.size();
    if (extended > 0) {
        Table values;
        for (const auto& [name, text] : d.extended_strings) {
            values.add(text);
        }
        // Names go in the order booleans, numbers, strings, the same order as their values,
        // because position alone ties a name to its value.
        Table names;
        for (const auto& entry : d.extended_booleans) names.add(entry.first);
        for (const auto& entry : d.extended_numbers) names.add(entry.first);
        for (const auto& entry : d.extended_strings) names.add(entry.first);
        // Counts only the strings that have bytes in the table; absent ones still take an offset
        // slot. With one boolean and two strings, one of them absent, the header field below is 1
        // + 3 names = 4.
        std::int64_t present = 0;
        for (auto offset : values.offsets) {
            present += offset >= 0 ? 1 : 0;
        }
        // The main string table can end on an odd offset, so the second header needs its own
        // padding.
        w.align();
        w.int16(static_cast<std::int64_t>(d.extended_booleans.size()));
        w.int16(static_cast<std::int64_t>(d.extended_numbers.size()));
        w.int16(static_cast<std::int64_t>(d.extended_strings.size()));
        w.int16(present + static_cast<std::int64_t>(names.offsets.size()));
        w.int16(static_cast<std::int64_t>(values.bytes.size() + names.bytes.size()));
        for (const auto& entry : d.extended_booleans) {
            w.byte(entry.second ? 1 : 0);
        }
        w.align();
        for (const auto& entry : d.extended_numbers) {
            w.number(entry.second, d.wide_numbers);
        }
        for (auto offset : values.offsets) {
            w.int16(offset);
        }
        // Name offsets count from the first name, not from the start of the combined table,
        // although the name bytes follow the value bytes directly.
        for (auto offset : names.offsets) {
            w.int16(offset);
        }
        w.bytes(values.bytes);
        w.bytes(names.bytes);
    }
    return std::move(w).finish();
}

void check_contents(const TerminfoDescription& d, std::size_t file_size) {
    FUZZ_REQUIRE(d.names.find('\0') == std::string::npos, d.names);
    FUZZ_REQUIRE(d.names.size() < file_size, d.names);
    // Each boolean takes at least one byte of the file and each number or string offset at least
    // two, so the counts together cannot exceed its size.
    FUZZ_REQUIRE(d.booleans.size() + d.numbers.size() + d.strings.size() <= file_size, std::string());
    // A present number must be non-negative, so a negative marker in the file has to come out as
    // an absent value.
    const std::int64_t number_max = d.wide_numbers ? 0x7FFFFFFF : 0x7FFF;
    const auto number_ok = [&](const std::optional<std::int32_t>& n) { return !n || (*n >= 0 && *n <= number_max); };
    for (const auto& n : d.numbers) {
        FUZZ_REQUIRE(number_ok(n), std::string());
    }
    for (const auto& [name, n] : d.extended_numbers) {
        FUZZ_REQUIRE(number_ok(n), name);
    }
    for (const auto& s : d.strings) {
        // Dereferencing s in the detail is fine: the macro evaluates it only when the condition
        // fails, which requires s to be present.
        FUZZ_REQUIRE(!s || s->find('\0') == std::string::npos, *s);
    }
    for (const auto& [name, s] : d.extended_strings) {
        FUZZ_REQUIRE(name.find('\0') == std::string::npos, name);
        FUZZ_REQUIRE(!s || s->find('\0') == std::string::npos, *s);
    }
    for (const auto& entry : d.extended_booleans) {
        FUZZ_REQUIRE(entry.first.find('\0') == std::string::npos, entry.first);
    }
    for (const auto& entry : d.extended_numbers) {
        FUZZ_REQUIRE(entry.first.find('\0') == std::string::npos, entry.first);
    }
    // The accessors agree with the tables and never reach past them.
    FUZZ_REQUIRE(!d.number(d.numbers.size()).has_value() && !d.string(d.strings.size()).has_value() &&
                     !d.flag(d.booleans.size()),
                 std::string());
}

std::optional<std::string> expand(std::string_view capability, std::int32_t first) {
    auto once = testrun::expand_parameters(capability, testrun::TerminfoParams{first});
    const auto twice = testrun::expand_parameters(capability, testrun::TerminfoParams{first});
    FUZZ_REQUIRE(once == twice, capability);
    FUZZ_REQUIRE(!once || once->size() <= testrun::kMaxExpansionSize, capability);
    return once;
}

// The colour and reset sequences as the header promises them.
void check_terminal(const TerminfoDescription& d) {
    using namespace testrun;
    const auto setaf = d.string(terminfo_cap::kSetAForeground);
    const auto setab = d.string(terminfo_cap::kSetABackground);
    const auto colors = d.number(terminfo_cap::kMaxColors);
    std::array<std::optional<std::string>, 9> expanded{};
    if (setaf) {
        // Only the colours compared further down need their text; the others are expanded for the
        // checks inside expand().
        for (std::int32_t color = 0; color <= 8; ++color) {
            expanded[static_cast<std::size_t>(color)] = expand(*setaf, color);
        }
    }
    std::optional<std::string> reset;
    // The first capability present decides. If kSetAttributes is there but its expansion fails,
    // reset stays empty and kOrigPair is not tried. Only kSetAttributes is expanded; the other two
    // just lose their padding.
    if (auto sgr0 = d.string(terminfo_cap::kExitAttributeMode)) {
        reset = remove_padding(*sgr0);
    } else if (auto sgr = d.string(terminfo_cap::kSetAttributes)) {
        if (auto text = expand(*sgr, 0)) {
            reset = remove_padding(*text);
        }
    } else if (auto op = d.string(terminfo_cap::kOrigPair)) {
        reset = remove_padding(*op);
    }
    FUZZ_REQUIRE(!reset || reset->size() <= kMaxExpansionSize, *reset);

    DescriptionTerminal terminal(d);
    FUZZ_REQUIRE(terminal.reset_sequence() == reset, reset.value_or("(none)"));
    for (auto color : {Color::Red, Color::Green, Color::Yellow}) {
        const auto number = static_cast<std::int32_t>(color);
        std::optional<std::string> expected;
        // A colour needs both setaf and setab, though only setaf is expanded, and its number must
        // be below the colour count: a count of 2 allows number 1 but not 2.
        if (setaf && setab && colors && *colors > number && expanded[static_cast<std::size_t>(number)]) {
            expected = remove_padding(*expanded[static_cast<std::size_t>(number)]);
        }
        FUZZ_REQUIRE(terminal.foreground_sequence(color) == expected, expected.value_or("(none)"));

        // A word: colour (when it can be set), text, reset (whenever there is one).
        StringOutput text;
        FirstWriteError first_error;
        StickyOutput out(text, first_error);
        terminal.set_foreground(out, color);
        out.write("word");
        terminal.reset(out);
        FUZZ_REQUIRE(!first_error.failed(), std::string());
        // Without a usable colour the reset still follows the word, so the frame is then "word"
        // plus the reset.
        const std::string framed = expected.value_or("") + "word" + reset.value_or("");
        FUZZ_REQUIRE(text.text() == framed, text.text());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto description = testrun::parse_terminfo(bytes);
    const auto again = testrun::parse_terminfo(bytes);
    FUZZ_REQUIRE(description.has_value() == again.has_value(), std::string());
    // Rejecting the input is a valid outcome, provided both parses agreed on it.
    if (!description) {
        return 0;
    }
    FUZZ_REQUIRE(same(*description, *again), std::string());
    check_contents(*description, size);

    // A description too large for the canonical layout yields nothing here, and the round trip is
    // skipped rather than reported.
    if (const auto written = write_compiled(*description)) {
        const auto reread = testrun::parse_terminfo(*written);
        FUZZ_REQUIRE(reread.has_value(), *written);
        FUZZ_REQUIRE(same(*reread, *description), *written);
    }

    check_terminal(*description);
    return 0;
}
