/*
 * Decodes a compiled terminal description from memory into a TerminfoDescription and answers
 * lookups by index. parse_terminfo passes one ByteReader through the helpers, and each read
 * advances it, so the calls must follow the file's layout: header, names, booleans, numbers,
 * string offsets, string table, then an optional user-defined section. Strings take two steps,
 * since their offsets come before the table they point into. A helper that meets corrupt data
 * returns an empty optional, which parse_terminfo turns into failure of the whole file. The result
 * owns its strings and does not depend on the input bytes afterwards.
 */
#include "terminal/terminfo_file.hpp"

namespace testrun {

// An index past the end means the same as an absent capability, because a file need not store
// every predefined number.
std::optional<std::int32_t> TerminfoDescription::number(std::size_t index) const {
    if (index >= numbers.size()) {
        return std::nullopt;
    }
    return numbers[index];
}

std::optional<std::string_view> TerminfoDescription::string(std::size_t index) const {
    if (index >= strings.size() || !strings[index].has_value()) {
        return std::nullopt;
    }
    // The view points into this description, so it must not be used after the description is
    // changed or destroyed.
    return std::string_view(*strings[index]);
}

namespace {

// Compared with a value read low byte first, so 0432 (0x011A) stands in the file as the bytes 0x1A
// 0x01.
constexpr int kLegacyMagic = 0432;
constexpr int kWideMagic = 01036;
constexpr int kAbsentValue = -1;
constexpr int kCancelledValue = -2;

// Reads little-endian fields from the file, refusing to go past its end.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    // Cannot wrap below zero: `position_` moves only in take, which has checked the count first.
    std::size_t remaining() const { return bytes_.size() - position_; }

    // On failure the position stays where it was. The result is a view into the input, and a count
    // of 0 succeeds with an empty one.
    std::optional<std::string_view> take(std::size_t count) {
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
        // Without the unsigned casts a byte above 127 would be sign-extended and spoil the other
        // half. 0xFF 0xFF gives 0xFFFF, which becomes -1, the absent marker.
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
        // Starts at the last byte, the most significant one: 00 01 00 00 gives 256.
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
    // At most 32767, so adding a few counts together cannot overflow.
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
        // Plain char may be unsigned, and then the cancelled marker, byte 0xFE, would read as 254
        // and be refused.
        const auto value = static_cast<signed char>(byte);
        if (value != 0 && value != 1 && value != kCancelledValue) {
            return std::nullopt;
        }
        // A cancelled boolean is stored as false. Unlike numbers and offsets, a boolean of -1 has
        // already been rejected as corrupt.
        result.push_back(value == 1);
    }
    return result;
}

// The outer optional is empty when the data is corrupt or too short; an inner one is empty when
// that single number is absent or cancelled. `wide` selects four bytes for each number instead of
// two.
std::optional<std::vector<std::optional<std::int32_t>>> read_numbers(ByteReader& reader, std::size_t count, bool wide) {
    std::vector<std::optional<std::int32_t>> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<std::int32_t> value;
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
        } else if (*value == kAbsentValue || *value == kCancelledValue) {
            // The empty slot must be kept, because capabilities are found by index and leaving it
            // out would shift those after it.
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
        auto value = reader.int16();
        if (!value) {
            return std::nullopt;
        }
        if (*value >= 0) {
            // Not yet checked against the table, which comes later in the file; string_at does
            // that.
            result.emplace_back(static_cast<std::size_t>(*value));
        } else if (*value == kAbsentValue || *value == kCancelledValue) {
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
    const auto end = table.find('\0', offset);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // An offset may point inside a longer string: in a table holding "abc" and its NUL, offset 1
    // gives "bc". An offset on a NUL gives an empty string, which is present and not the same as
    // none.
    return table.substr(offset, end - offset);
}

// Keeps one result for each offset, in order, with absent entries left empty. A single offset that
// string_at refuses fails the whole list. The texts are copied, so they outlive the table.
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
            return std::nullopt;
        }
        result.emplace_back(std::string(*text));
    }
    return result;
}

// The user-defined capabilities, by name, in the order the file holds them.
struct ExtendedSection {
    std::vector<std::pair<std::string, bool>> booleans;
    std::vector<std::pair<std::string, std::optional<std::int32_t>>> numbers;
    std::vector<std::pair<std::string, std::optional<std::string>>> strings;
};

// The user-defined section that may follow the string table: a header of five
// counts, then booleans, numbers, value offsets, name offsets and a table
// holding the values followed by the names.
std::optional<ExtendedSection> read_extended(ByteReader& reader, bool wide) {
    const auto bool_count = read_count(reader);
    const auto num_count = read_count(reader);
    const auto str_count = read_count(reader);
    const auto table_items = read_count(reader);
    const auto table_size = read_count(reader);
    if (!bool_count || !num_count || !str_count || !table_items || !table_size) {
        return std::nullopt;
    }
    auto booleans = read_booleans(reader, *bool_count);
    if (!booleans || !reader.align_even()) {
        return std::nullopt;
    }
    auto numbers = read_numbers(reader, *num_count, wide);
    if (!numbers) {
        return std::nullopt;
    }
    auto value_offsets = read_offsets(reader, *str_count);
    // Each capability has one name offset, stored in the order booleans, numbers, strings.
    const std::size_t name_count = *bool_count + *num_count + *str_count;
    std::vector<std::int16_t> name_offsets;
    name_offsets.reserve(name_count);
    // When the value offsets could not be read this loop is skipped, and the check after the table
    // read returns the failure.
    for (std::size_t i = 0; value_offsets && i < name_count; ++i) {
        auto offset = reader.int16();
        // A name cannot be absent, so the markers -1 and -2, allowed among value offsets, are
        // corrupt here.
        if (!offset || *offset < 0) {
            return std::nullopt;
        }
        name_offsets.push_back(*offset);
    }
    auto table = reader.take(*table_size);
    if (!value_offsets || !table) {
        return std::nullopt;
    }
    auto values = resolve_strings(*value_offsets, *table);
    if (!values) {
        return std::nullopt;
    }
    // The names follow the last value present.
    std::size_t names_start = 0;
    for (std::size_t i = 0; i < values->size(); ++i) {
        if ((*values)[i]) {
            // The 1 is for the terminating NUL. With "abc" at 0 and "xy" at 4, the names start at
            // 4 + 2 + 1 = 7. "Last" means last in index order; with no value present the names
            // start at 0.
            names_start = *(*value_offsets)[i] + (*values)[i]->size() + 1;
        }
    }
    // Name offsets count from here, not from the start of the table: in the example above, name
    // offset 0 is table position 7. `names_start` is at most the table size, since string_at found
    // each terminator inside, so substr cannot throw.
    const auto names_table = table->substr(names_start);
    std::vector<std::string> names;
    names.reserve(name_count);
    for (auto offset : name_offsets) {
        auto name = string_at(names_table, static_cast<std::size_t>(offset));
        if (!name) {
            return std::nullopt;
        }
        names.emplace_back(*name);
    }
    ExtendedSection section;
    // Runs on through the three loops, which must therefore keep the order of the name offsets.
    // With one boolean and two numbers, the strings take their names from index 3 on.
    std::size_t next_name = 0;
    for (bool value : *booleans) {
        section.booleans.emplace_back(std::move(names[next_name++]), value);
    }
    for (auto value : *numbers) {
        section.numbers.emplace_back(std::move(names[next_name++]), value);
    }
    for (auto& value : *values) {
        section.strings.emplace_back(std::move(names[next_name++]), std::move(value));
    }
    return section;
}

}  // namespace

std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes) {
    if (bytes.size() > kMaxTerminfoFileSize) {
        return std::nullopt;
    }
    ByteReader reader(bytes);
    const auto magic = reader.int16();
    if (!magic || (*magic != kLegacyMagic && *magic != kWideMagic)) {
        return std::nullopt;
    }
    const bool wide = *magic == kWideMagic;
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
    // The names section must end in a NUL, so an empty one is refused too. The text kept below
    // stops at the first NUL.
    if (!names || names->empty() || names->back() != '\0') {
        return std::nullopt;
    }
    description.names = std::string(names->substr(0, names->find('\0')));

    auto booleans = read_booleans(reader, *bool_count);
    // The header takes 12 bytes, so with 20 bytes of names and 5 booleans the position is 37; one
    // byte is skipped and the numbers start at 38.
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
    // If the offsets failed no table is taken, so the one check below covers both and `offsets`
    // can be dereferenced after it.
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
        // Even one leftover byte calls for a complete section, and a bad one discards the
        // predefined capabilities already read. The number width follows the file's magic here as
        // well.
        auto extended = reader.align_even() ? read_extended(reader, wide) : std::nullopt;
        if (!extended) {
            return std::nullopt;
        }
        description.extended_booleans = std::move(extended->booleans);
        description.extended_numbers = std::move(extended->numbers);
        description.extended_strings = std::move(extended->strings);
    }
    return description;
}

}  // namespace testrun
