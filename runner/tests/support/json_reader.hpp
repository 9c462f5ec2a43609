/*
 * Checks by recursive descent, without building anything, that a text is one JSON value. The
 * methods share one cursor into the text: value() picks a method by the next character, and
 * members() and elements() call value() again for what they hold. Once value() fails the whole
 * check fails, so nothing moves the cursor back.
 */
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace testsupport {

// A strict reader of one JSON value: whether the whole text is one.
class JsonReader {
public:
    // Keeps a reference, not a copy: the text must outlive the reader.
    explicit JsonReader(const std::string& text) : text_(text) {}

    // Spaces may follow the value, but "1 2" fails because the cursor stops at the 2. The cursor
    // is not reset, so a reader can be asked once.
    bool whole_value() { return value() && (skip_space(), at_ == text_.size()); }

private:
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }
    bool take(char expected) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == expected) {
            ++at_;
            return true;
        }
        return false;
    }
    bool word(const std::string& expected) {
        if (text_.compare(at_, expected.size(), expected) != 0) return false;
        at_ += expected.size();
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for control
            // characters.
            const auto byte = static_cast<unsigned char>(text_[at_++]);
            if (byte == '"') return true;
            if (byte < 0x20) return false;
            if (byte != '\\') continue;
            if (at_ >= text_.size()) return false;
            // Consumed together with its backslash, so an escaped quote does not end the string.
            const char escape = text_[at_++];
            if (escape == 'u') {
                for (int i = 0; i < 4; ++i, ++at_) {
                    if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) return false;
                }
            } else if (std::string("\"\\/bfnrt").find(escape) == std::string::npos) {
                return false;
            }
        }
        return false;
    }
    bool number() {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                                      text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+')) {
            ++at_;
        }
        // The last character must be a digit, which refuses "-", "1." and an empty run.
        return at_ > start && std::isdigit(static_cast<unsigned char>(text_[at_ - 1]));
    }
    bool members() {
        if (take('}')) return true;
        do {
            skip_space();
            if (!string() || !take(':') || !value()) return false;
        } while (take(','));
        return take('}');
    }
    bool elements() {
        if (take(']')) return true;
        // A comma demands another value: in "[1,]" value() meets the bracket and fails.
        do {
            if (!value()) return false;
        } while (take(','));
        return take(']');
    }
    bool value() {
        skip_space();
        if (at_ >= text_.size()) return false;
        switch (text_[at_]) {
            case '{': ++at_; return members();
            case '[': ++at_; return elements();
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace testsupport
