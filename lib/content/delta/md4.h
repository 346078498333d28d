// MD4 message digest (RFC 1320), the strong sum of signatures and the
// digest a file reader can compute over its stream.
#pragma once

#include <cstddef>
#include <cstdint>

class Md4 {
public:
    static constexpr size_t kDigestSize = 16;

    Md4() { Init(); }
    void Init();
    void Update(const void* data, size_t n);
    // Writes the 16-byte digest; Init is needed before the next use.
    void Final(uint8_t out[kDigestSize]);

    // The digest of one buffer.
    static void Digest(const void* data, size_t n, uint8_t out[kDigestSize]);

    // Messages of the same length n hashed kLanes at a time, side by side
    // (much faster than one by one): out[i] receives the digest of data[i].
    static constexpr size_t kLanes = 8;
    static void DigestSameLength(const uint8_t* const* data, size_t count, size_t n,
                                 uint8_t (*out)[kDigestSize]);

private:
    uint32_t state_[4];
    uint64_t length_;  // bytes hashed so far
    uint8_t pending_[64];
};
