/*
 * Computes SipHash over a byte stream of any length. Every write goes through write_u8, which
 * packs bytes into a 64-bit tail and compresses it into the four state words once eight have
 * gathered. finish() mixes in the unfinished tail and the length on a copy of the state, so
 * writing can continue afterwards.
 */
#include "base/siphash.hpp"

#include <bit>
#include <numeric>
#include <utility>

namespace testrun {

SipHasher::SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t key0, std::uint64_t key1)
    : compression_rounds_(compression_rounds),
      finalization_rounds_(finalization_rounds),
      v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

}  // namespace

void SipHasher::compress(std::uint64_t word) {
    State state{v0_, v1_, v2_, v3_};
    // The word enters v3 before the rounds and v0 after them; swapping the two changes every hash.
    state.v3 ^= word;
    for (int i = 0; i < compression_rounds_; ++i) {
        state.round();
    }
    state.v0 ^= word;
    v0_ = state.v0;
    v1_ = state.v1;
    v2_ = state.v2;
    v3_ = state.v3;
}

void SipHasher::write_u8(std::uint8_t value) {
    // The first byte lands lowest: 0x01 then 0x02 makes the tail 0x0201. The tail length is at
    // most 7 here, so the shift stays within 56 bits.
    tail_ |= static_cast<std::uint64_t>(value) << (8 * tail_length_);
    ++length_;
    if (++tail_length_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_length_ = 0;
    }
}

// No length or separator is added, so "ab" then "c" hashes like "abc"; a caller that needs them
// told apart must write a boundary itself.
void SipHasher::write(std::string_view bytes) {
    for (const char byte : bytes) {
        write_u8(static_cast<std::uint8_t>(byte));
    }
}

void SipHasher::write_u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint64_t SipHasher::finish() const {
    State state{v0_, v1_, v2_, v3_};
    // The last block: the remaining bytes, and the total length modulo 256 in
    // the top byte.
    const std::uint64_t last = tail_ | (length_ << 56);
    state.v3 ^= last;
    for (int i = 0; i < compression_rounds_; ++i) {
        state.round();
    }
    state.v0 ^= last;
    // This sets the finalization rounds apart from those of an ordinary block.
    state.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds_; ++i) {
        state.round();
    }
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace testrun
