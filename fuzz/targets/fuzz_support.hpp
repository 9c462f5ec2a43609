#pragma once

// Shared pieces of the fuzz targets: a property check that stops the run,
// and a UTF-8 model written independently of the runner's own decoder, so
// that a target compares the runner against something that is not itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A property that does not hold is a finding: say which and abort, so that
// libFuzzer saves the input as a crash.
[[noreturn]] inline void property_failed(const char* what, std::string_view detail, const char* file, int line) {
    std::fprintf(stderr, "\nproperty violated at %s:%d: %s\n", file, line, what);
    if (!detail.empty()) {
        std::fprintf(stderr, "detail (%zu bytes): ", detail.size());
        for (unsigned char c : detail.substr(0, 400)) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                std::fputc(c, stderr);
            } else {
                std::fprintf(stderr, "\\x%02x", c);
            }
        }
        std::fputc('\n', stderr);
    }
    std::abort();
}

#define FUZZ_REQUIRE(condition, detail)                                        \
    do {                                                                       \
        if (!(condition)) {                                                    \
            ::fuzz::property_failed(#condition, (detail), __FILE__, __LINE__); \
        }                                                                      \
    } while (false)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The UTF-8 encoding of a code point, for any value up to 0x7FFFFFFF (the
// model needs to encode values that are not scalar values too).
inline std::string encode_utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

inline bool is_scalar_value(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// Whether `bytes` is exactly one well-formed encoded scalar value: the bit
// pattern is read without any range tables, and the value must encode back to
// the very same bytes (which rules out overlong forms) and be a scalar value.
inline std::optional<char32_t> decode_exactly_one(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 4) {
        return std::nullopt;
    }
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    static constexpr unsigned char kLeadMask[] = {0x80, 0xE0, 0xF0, 0xF8};
    static constexpr unsigned char kLeadBits[] = {0x00, 0xC0, 0xE0, 0xF0};
    const std::size_t n = bytes.size();
    if ((b(0) & kLeadMask[n - 1]) != kLeadBits[n - 1]) {
        return std::nullopt;
    }
    char32_t cp = b(0) & static_cast<unsigned char>(~kLeadMask[n - 1]);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (!is_scalar_value(cp) || encode_utf8(cp) != bytes) {
        return std::nullopt;
    }
    return cp;
}

// Which byte strings of one to three bytes begin the encoding of some scalar
// value, found by encoding every scalar value once.
class ValidPrefixes {
public:
    ValidPrefixes() : one_(1u << 8), two_(1u << 16), three_(1u << 24) {
        for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
            if (!is_scalar_value(cp)) {
                continue;
            }
            const std::string bytes = encode_utf8(cp);
            one_[key(bytes.substr(0, 1))] = true;
            if (bytes.size() > 2) {
                two_[key(bytes.substr(0, 2))] = true;
            }
            if (bytes.size() > 3) {
                three_[key(bytes.substr(0, 3))] = true;
            }
        }
    }

    // A proper prefix of a multi-byte encoding.
    bool is_proper_prefix(std::string_view bytes) const {
        switch (bytes.size()) {
            case 1: return one_[key(bytes)];
            case 2: return two_[key(bytes)];
            case 3: return three_[key(bytes)];
            default: return false;
        }
    }

private:
    static std::size_t key(std::string_view bytes) {
        std::size_t value = 0;
        for (unsigned char c : bytes) {
            value = (value << 8) | c;
        }
        return value;
    }

    std::vector<bool> one_;
    std::vector<bool> two_;
    std::vector<bool> three_;
};

inline const ValidPrefixes& valid_prefixes() {
    static const ValidPrefixes prefixes;
    return prefixes;
}

// One step of decoding at `pos`: a scalar value and its length, or, for an
// ill-formed sequence, the length of its maximal subpart (the longest prefix
// of a valid encoding found there, at least one byte) and no value.
struct Step {
    std::size_t length;
    std::optional<char32_t> cp;
};

inline Step decode_step(std::string_view bytes, std::size_t pos) {
    for (std::size_t n = 1; n <= 4 && pos + n <= bytes.size(); ++n) {
        if (auto cp = decode_exactly_one(bytes.substr(pos, n))) {
            return {n, cp};
        }
    }
    std::size_t subpart = 1;
    for (std::size_t n = 3; n >= 1; --n) {
        if (pos + n <= bytes.size() && valid_prefixes().is_proper_prefix(bytes.substr(pos, n))) {
            subpart = n;
            break;
        }
    }
    return {subpart, std::nullopt};
}

inline bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step step = decode_step(bytes, pos);
        if (!step.cp) {
            return false;
        }
        pos += step.length;
    }
    return true;
}

// The scalar values of valid UTF-8 text.
inline std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const Step step = decode_step(text, pos);
        out.push_back(step.cp.value_or(0xFFFD));
        pos += step.length;
    }
    return out;
}

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Lossy decoding by the "maximal subpart" practice: each maximal subpart of
// an ill-formed sequence becomes one U+FFFD.
inline std::string model_lossy(std::string_view bytes) {
    std::string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step step = decode_step(bytes, pos);
        if (step.cp) {
            out.append(bytes.substr(pos, step.length));
        } else {
            out.append(kReplacementCharacter);
        }
        pos += step.length;
    }
    return out;
}

}  // namespace fuzz
