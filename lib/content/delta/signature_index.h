// A signature file loaded for delta encoding: its block records and an
// index from weak sum to block number, searched by bisection behind a small
// bit filter that turns most misses away in one probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SignatureIndex {
public:
    // Reads and indexes the signature at path: 0, or -1 (with a line on
    // standard error) for an unreadable file, a wrong magic, a block length
    // of 0 or a strong length outside 1 to 16, tested in that order.
    int Load(const std::string& path);

    uint32_t BlockLength() const { return block_length_; }
    uint32_t StrongLength() const { return strong_length_; }
    uint64_t BlockCount() const { return weak_.size(); }
    uint32_t WeakOf(uint64_t block) const { return weak_[block]; }
    const uint8_t* StrongOf(uint64_t block) const
    {
        return &strong_[block * strong_length_];
    }
    // Might a block have this weak sum? False means surely not.
    bool MayHold(uint32_t weak) const
    {
        uint32_t h = Hash(weak);
        return (filter_[h >> 6] >> (h & 63)) & 1;
    }
    // The first block with the weak sum whose strong sum equals `strong`
    // (S bytes), in block order; -1 when none.
    int64_t Find(uint32_t weak, const uint8_t* strong) const;
    // Same, computing the strong sum of data[0, n) only when a weak sum
    // matches and at most once.
    int64_t FindBlock(uint32_t weak, const uint8_t* data, size_t n) const;

private:
    static constexpr int kFilterBits = 20;
    static uint32_t Hash(uint32_t weak) { return (weak * 2654435761u) >> (32 - kFilterBits); }

    uint32_t block_length_ = 0;
    uint32_t strong_length_ = 0;
    std::vector<uint32_t> weak_;
    std::vector<uint8_t> strong_;
    std::vector<uint64_t> order_;  // (weak << 32 | block), sorted
    std::vector<uint64_t> filter_;
};
