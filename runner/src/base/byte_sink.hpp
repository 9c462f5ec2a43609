#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace testrun {

// Writes into a string through a raw pointer, for the loops that build text a
// run at a time (the escapes, lossy decoding). They keep one of these on
// their own stack, so the pointers stay in registers even though every
// store through a char pointer could alias the string's own fields; room is
// made in large steps and the string is cut to what was written at finish().
class ByteSink {
public:
    ByteSink(std::string& out, std::size_t expected) : out_(out) {
        const std::size_t used = out_.size();
        out_.resize(used + expected);
        base_ = out_.data();
        next_ = base_ + used;
        end_ = base_ + out_.size();
    }

    // Room for at least `count` bytes at next(); valid until the next call.
    char* room(std::size_t count) {
        if (static_cast<std::size_t>(end_ - next_) < count) [[unlikely]] {
            grow(count);
        }
        return next_;
    }
    void commit(std::size_t count) { next_ += count; }
    void append(const char* bytes, std::size_t count) {
        std::memcpy(room(count), bytes, count);
        next_ += count;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    // Appends data[start, end). Short runs, the usual case between escapes,
    // are copied as one fixed block of 16 bytes, which needs no call.
    void append_run(const char* data, std::size_t size, std::size_t start, std::size_t end) {
        if (end - start <= 16 && start + 16 <= size) {
            std::memcpy(room(16), data + start, 16);
            next_ += end - start;
        } else {
            append(data + start, end - start);
        }
    }
    void finish() { out_.resize(static_cast<std::size_t>(next_ - base_)); }

private:
    void grow(std::size_t count) {
        const auto used = static_cast<std::size_t>(next_ - base_);
        out_.resize(std::max(out_.size() * 2, used + count));
        base_ = out_.data();
        next_ = base_ + used;
        end_ = base_ + out_.size();
    }

    std::string& out_;
    char* base_;
    char* next_;
    char* end_;
};

}  // namespace testrun
