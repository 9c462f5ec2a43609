#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace testrun {

// SipHash with a chosen number of compression and finalization rounds, fed
// incrementally: the result is the hash of everything written, in order, as
// one byte string.
class SipHasher {
public:
    SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t key0, std::uint64_t key1);

    void write(std::string_view bytes);
    void write_u8(std::uint8_t value);
    // Integers enter as 8 bytes, little-endian.
    void write_u64(std::uint64_t value);

    // The hash of everything written so far; the hasher can go on after it.
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t word);

    int compression_rounds_;
    int finalization_rounds_;
    std::uint64_t v0_;
    std::uint64_t v1_;
    std::uint64_t v2_;
    std::uint64_t v3_;
    std::uint64_t tail_ = 0;       // bytes not yet compressed, little-endian
    std::size_t tail_length_ = 0;  // 0 to 7
    std::uint64_t length_ = 0;     // every byte written
};

}  // namespace testrun
