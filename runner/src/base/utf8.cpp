#include "base/utf8.hpp"

#include "base/byte_scan.hpp"
#include "base/byte_sink.hpp"

namespace testrun {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(bytes, pos);
        if (!step.valid) {
            return false;
        }
        pos += step.length;
    }
    return true;
}

namespace {

// Where lossy decoding next puts a replacement: the position and the length
// of the bytes it takes the place of; the position is the end of `bytes`
// when there is none.
struct Replacement {
    std::size_t pos;
    std::size_t length;
};

// Runs of ASCII are passed over a block or a word at a time; `for_xml` also
// replaces U+FFFE and U+FFFF.
Replacement next_replacement(std::string_view bytes, std::size_t pos, bool for_xml) {
    using byte_scan::block_has_special;
    using byte_scan::kHighBits;
    using byte_scan::load_word;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    while (pos < size) {
        while (pos + 32 <= size && !block_has_special(data + pos, [](unsigned char byte) { return byte >= 0x80; })) {
            pos += 32;
        }
        while (pos + 8 <= size && (load_word(data + pos) & kHighBits) == 0) {
            pos += 8;
        }
        if (pos >= size) {
            break;
        }
        if (static_cast<unsigned char>(data[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(bytes, pos);
        if (!step.valid || (for_xml && (step.code_point == 0xFFFE || step.code_point == 0xFFFF))) {
            return {pos, step.length};
        }
        pos += step.length;
    }
    return {size, 0};
}

// Nothing is copied until the first replacement is found: most output is
// valid text, and then the bytes go in with one append.
void append_lossy(std::string& out, std::string_view bytes, bool for_xml) {
    Replacement next = next_replacement(bytes, 0, for_xml);
    if (next.pos == bytes.size()) {
        out.append(bytes);
        return;
    }
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    ByteSink sink(out, size + size / 2 + 16);
    std::size_t run_start = 0;
    while (next.pos < size) {
        sink.append_run(data, size, run_start, next.pos);
        sink.append(kReplacementCharacter);
        run_start = next.pos + next.length;
        next = next_replacement(bytes, run_start, for_xml);
    }
    sink.append(data + run_start, size - run_start);
    sink.finish();
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) { append_lossy(out, bytes, false); }

void append_utf8_lossy_for_xml(std::string& out, std::string_view bytes) { append_lossy(out, bytes, true); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    append_lossy(out, bytes, false);
    return out;
}

}  // namespace testrun
