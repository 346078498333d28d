/*
 * Computes MD4 digests, either incrementally over a stream or for groups of up to eight
 * equal-length messages side by side. Both paths run the same templated rounds, once over plain
 * 32-bit words and once over vectors with one message per lane. A stream goes through Init, Update
 * as often as needed and then Final, with an incomplete block kept in pending_ between calls. The
 * batch path keeps its state in locals and pads each lane itself, so its initial values and
 * padding must stay in step with Init and Final.
 */
#include "content/delta/md4.h"

#include <cstring>

namespace {

// MD4 reads its words low byte first, hence the swap on big-endian machines. memcpy is used
// because p may have any alignment.
inline uint32_t load_le32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void store_le32(uint8_t* p, uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

// The three rounds of one 64-byte block over 32-bit words, or over vectors
// of them (one message per lane); the words are taken by reference so no
// vector is passed by value.
template <typename Word>
inline void Md4Rounds(Word& a, Word& b, Word& c, Word& d, const Word* x)
{
#define ROTL(v, s) (((v) << (s)) | ((v) >> (32 - (s))))
// Each step overwrites only its first argument, so the calls below rotate the argument order
// instead of moving values between registers. The expression takes the bit of c where b is 1 and
// the bit of d where b is 0.
#define R1(a, b, c, d, k, s) a = ROTL(a + ((((c) ^ (d)) & (b)) ^ (d)) + x[k], s)
// The bitwise majority of b, c and d.
#define R2(a, b, c, d, k, s) a = ROTL(a + (((b) & (c)) | (((b) | (c)) & (d))) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = ROTL(a + ((b) ^ (c) ^ (d)) + x[k] + 0x6ED9EBA1u, s)
    R1(a, b, c, d, 0, 3);  R1(d, a, b, c, 1, 7);  R1(c, d, a, b, 2, 11);  R1(b, c, d, a, 3, 19);
    R1(a, b, c, d, 4, 3);  R1(d, a, b, c, 5, 7);  R1(c, d, a, b, 6, 11);  R1(b, c, d, a, 7, 19);
    R1(a, b, c, d, 8, 3);  R1(d, a, b, c, 9, 7);  R1(c, d, a, b, 10, 11); R1(b, c, d, a, 11, 19);
    R1(a, b, c, d, 12, 3); R1(d, a, b, c, 13, 7); R1(c, d, a, b, 14, 11); R1(b, c, d, a, 15, 19);

    R2(a, b, c, d, 0, 3);  R2(d, a, b, c, 4, 5);  R2(c, d, a, b, 8, 9);   R2(b, c, d, a, 12, 13);
    R2(a, b, c, d, 1, 3);  R2(d, a, b, c, 5, 5);  R2(c, d, a, b, 9, 9);   R2(b, c, d, a, 13, 13);
    R2(a, b, c, d, 2, 3);  R2(d, a, b, c, 6, 5);  R2(c, d, a, b, 10, 9);  R2(b, c, d, a, 14, 13);
    R2(a, b, c, d, 3, 3);  R2(d, a, b, c, 7, 5);  R2(c, d, a, b, 11, 9);  R2(b, c, d, a, 15, 13);

    R3(a, b, c, d, 0, 3);  R3(d, a, b, c, 8, 9);  R3(c, d, a, b, 4, 11);  R3(b, c, d, a, 12, 15);
    R3(a, b, c, d, 2, 3);  R3(d, a, b, c, 10, 9); R3(c, d, a, b, 6, 11);  R3(b, c, d, a, 14, 15);
    R3(a, b, c, d, 1, 3);  R3(d, a, b, c, 9, 9);  R3(c, d, a, b, 5, 11);  R3(b, c, d, a, 13, 15);
    R3(a, b, c, d, 3, 3);  R3(d, a, b, c, 11, 9); R3(c, d, a, b, 7, 11);  R3(b, c, d, a, 15, 15);
#undef R1
#undef R2
#undef R3
#undef ROTL
}

// Processes `blocks` 64-byte blocks.
void compress(uint32_t state[4], const uint8_t* p, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    while (blocks-- > 0) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = load_le32(p + 4 * i);
        // The state before the block is added back after the rounds, and the sum is the starting
        // state of the next block.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        Md4Rounds(a, b, c, d, x);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
        p += 64;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// The same rounds over Md4::kLanes independent messages, one per vector
// lane.
typedef uint32_t Lanes __attribute__((vector_size(4 * Md4::kLanes)));

// One 64-byte block of every lane; block[l] points at lane l's block.
void compress_lanes(Lanes state[4], const uint8_t* const block[Md4::kLanes])
{
    Lanes x[16];
    // Transposes the input: x[k] gathers word k of every lane's block, so one vector operation
    // advances all messages by the same step.
    for (int k = 0; k < 16; ++k)
        for (size_t l = 0; l < Md4::kLanes; ++l)
            x[k][l] = load_le32(block[l] + 4 * k);
    Lanes a = state[0], b = state[1], c = state[2], d = state[3];
    const Lanes aa = a, bb = b, cc = c, dd = d;

    Md4Rounds(a, b, c, d, x);

    state[0] = a + aa;
    state[1] = b + bb;
    state[2] = c + cc;
    state[3] = d + dd;
}

}  // namespace

void Md4::DigestSameLength(const uint8_t* const* data, size_t count, size_t n, uint8_t (*out)[kDigestSize])
{
    // Full groups are peeled off while more than kLanes remain, leaving 1 to 8 messages for the
    // code below. With 17 messages, two groups of 8 go through the recursion and the last one
    // takes the single-message path.
    while (count > kLanes) {
        DigestSameLength(data, kLanes, n, out);
        data += kLanes;
        out += kLanes;
        count -= kLanes;
    }
    if (count == 0)
        return;
    if (count == 1) {
        Digest(data[0], n, out[0]);
        return;
    }
    // Unused lanes repeat the first message.
    const uint8_t* lane[kLanes];
    for (size_t l = 0; l < kLanes; ++l)
        lane[l] = data[l < count ? l : 0];
    Lanes state[4];
    const uint32_t init[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    for (int i = 0; i < 4; ++i)
        for (size_t l = 0; l < kLanes; ++l)
            state[i][l] = init[i];
    const size_t whole = n / 64;
    const uint8_t* block[kLanes];
    for (size_t b = 0; b < whole; ++b) {
        for (size_t l = 0; l < kLanes; ++l)
            block[l] = lane[l] + 64 * b;
        compress_lanes(state, block);
    }
    // The padded tail: the same length everywhere, so one or two blocks per
    // lane with the same layout.
    const size_t rest = n - 64 * whole;
    // The 9 bytes are the 0x80 marker and the 8-byte length. With rest 55 they just fill one block
    // (64); with rest 56 they need 65 bytes, so a second block is used.
    const size_t tail_blocks = rest + 9 > 64 ? 2 : 1;
    uint8_t tail[kLanes][128];
    const uint64_t bits = uint64_t{n} * 8;
    for (size_t l = 0; l < kLanes; ++l) {
        memset(tail[l], 0, sizeof tail[l]);
        memcpy(tail[l], lane[l] + 64 * whole, rest);
        tail[l][rest] = 0x80;
        // The length in bits goes low byte first into the last 8 bytes of the padding, at offset
        // 56 or 120.
        for (int i = 0; i < 8; ++i)
            tail[l][64 * tail_blocks - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    for (size_t t = 0; t < tail_blocks; ++t) {
        for (size_t l = 0; l < kLanes; ++l)
            block[l] = tail[l] + 64 * t;
        compress_lanes(state, block);
    }
    // Only the first count lanes are stored; out has no room for the repeated ones.
    for (size_t l = 0; l < count; ++l)
        for (int i = 0; i < 4; ++i)
            store_le32(out[l] + 4 * i, state[i][l]);
}

void Md4::Init()
{
    state_[0] = 0x67452301u;
    state_[1] = 0xefcdab89u;
    state_[2] = 0x98badcfeu;
    state_[3] = 0x10325476u;
    length_ = 0;
}

void Md4::Update(const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Must be taken before length_ grows, because the fill level of pending_ is not stored but
    // derived from the length. With 60 bytes pending and 10 new ones, 4 complete the block and the
    // other 6 start the next.
    size_t have = static_cast<size_t>(length_ % 64);
    length_ += n;
    if (have != 0) {
        size_t need = 64 - have;
        if (n < need) {
            memcpy(pending_ + have, p, n);
            return;
        }
        memcpy(pending_ + have, p, need);
        compress(state_, pending_, 1);
        p += need;
        n -= need;
    }
    size_t blocks = n / 64;
    if (blocks > 0) {
        compress(state_, p, blocks);
        p += blocks * 64;
        n -= blocks * 64;
    }
    if (n > 0)
        memcpy(pending_, p, n);
}

void Md4::Final(uint8_t out[kDigestSize])
{
    uint64_t bits = length_ * 8;
    size_t have = static_cast<size_t>(length_ % 64);
    pending_[have++] = 0x80;
    // have already includes the 0x80 marker. Above 56 the length no longer fits, so this block is
    // zero-filled and hashed and the length goes into another one: a 55-byte message ends in one
    // block, a 56-byte message in two.
    if (have > 56) {
        memset(pending_ + have, 0, 64 - have);
        compress(state_, pending_, 1);
        have = 0;
    }
    memset(pending_ + have, 0, 56 - have);
    for (int i = 0; i < 8; ++i)
        pending_[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    compress(state_, pending_, 1);
    for (int i = 0; i < 4; ++i)
        store_le32(out + 4 * i, state_[i]);
}

void Md4::Digest(const void* data, size_t n, uint8_t out[kDigestSize])
{
    Md4 md;
    md.Update(data, n);
    md.Final(out);
}
