// Writes the signature of a byte stream: a 12-byte header (magic, block
// length L, strong length S), then per block of L source bytes (the last
// may be shorter) its weak sum and the first S bytes of its MD4 digest.
// Usage: Start, then Feed/Wait per chunk, then Finish. Destroying a writer
// that was not finished waits for its write and closes the output, leaving
// an incomplete file.
#pragma once

#include "content/delta/output_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SignatureWriter {
public:
    explicit SignatureWriter(const std::string& path);
    // Waits for the write in flight before any buffer goes, then closes.
    ~SignatureWriter();
    SignatureWriter(const SignatureWriter&) = delete;
    SignatureWriter& operator=(const SignatureWriter&) = delete;

    // 0 keeps the current length (2048 by default).
    void SetBlockLength(uint32_t length);
    // Values outside 1 to 16 are ignored (8 by default).
    void SetStrongLength(uint32_t length);
    uint32_t BlockLength() const { return block_length_; }
    uint32_t StrongLength() const { return strong_length_; }
    // Size of the signature of a source of `length` bytes, with slack.
    uint64_t EstimateSize(uint32_t length) const;

    // Each returns 0 / -1.
    int Start();
    // Feeds the next bytes; the records are written asynchronously, so the
    // caller calls Wait before the next Feed.
    int Feed(const void* data, size_t n);
    int Wait();
    // Writes the record of a kept tail and closes the output.
    int Finish();

private:
    // Appends the records of `count` blocks of n bytes each.
    void AppendRecords(const uint8_t* const* blocks, size_t count, size_t n);

    OutputFile output_;
    uint32_t block_length_ = 2048;
    uint32_t strong_length_ = 8;
    std::vector<uint8_t> tail_;     // bytes short of a full block
    std::vector<uint8_t> records_;  // records of the current feed
    bool pending_ = false;
};
