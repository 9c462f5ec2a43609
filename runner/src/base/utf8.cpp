#include "base/utf8.hpp"

#include "base/byte_scan.hpp"

namespace testrun {

Utf8Step decode_utf8(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {1, true, lead};
    }
    std::size_t need = 0;
    unsigned char low = 0x80;  // the range the second byte must fall in
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // no overlong forms
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {1, false, 0};  // a continuation byte or a lead byte that never starts a sequence
    }
    std::size_t length = 1;
    for (; length <= need; ++length) {
        if (pos + length >= bytes.size()) {
            return {length, false, 0};
        }
        const unsigned char next = byte(pos + length);
        const unsigned char min = length == 1 ? low : 0x80;
        const unsigned char max = length == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return {length, false, 0};
        }
        value = (value << 6) | (next & 0x3F);
    }
    return {length, true, value};
}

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

// Lossy decoding; `for_xml` also turns U+FFFE and U+FFFF into U+FFFD. Runs of
// ASCII are passed over a block or a word at a time, and nothing is copied
// until the first replacement: most output is valid text.
void append_lossy(std::string& out, std::string_view bytes, bool for_xml) {
    using byte_scan::block_has_special;
    using byte_scan::kHighBits;
    using byte_scan::load_word;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t run_start = 0;
    std::size_t pos = 0;
    std::string::size_type reserved = 0;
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
        if (step.valid && !(for_xml && (step.code_point == 0xFFFE || step.code_point == 0xFFFF))) {
            pos += step.length;
            continue;
        }
        if (reserved == 0) {
            reserved = out.size() + size + 16;
            out.reserve(reserved);
        }
        out.append(data + run_start, pos - run_start);
        out.append(kReplacementCharacter);
        pos += step.length;
        run_start = pos;
    }
    out.append(data + run_start, size - run_start);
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
