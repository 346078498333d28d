// The signature and delta file formats of the engine (MD4 variant): magic
// numbers, the command table, the weak rolling sum and the smallest command
// encodings. All integers in the files are unsigned big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kSignatureMagic = 0x72730136;  // "rs" 0x01 "6"
constexpr uint32_t kDeltaMagic = 0x72730236;      // "rs" 0x02 "6"
constexpr uint32_t kDefaultBlockLength = 2048;
constexpr uint32_t kDefaultStrongLength = 8;
constexpr uint32_t kMaxStrongLength = 16;
constexpr uint32_t kCharOffset = 31;
// Longest encoding of one command header (byte and two 8-byte parameters).
constexpr size_t kMaxCommandHeader = 17;

enum CommandKind : uint8_t { kCommandEnd = 0, kCommandLiteral = 1, kCommandCopy = 2, kCommandReserved = 3 };

struct CommandInfo {
    uint8_t kind;
    uint8_t immediate;  // literal length carried by the byte itself, else 0
    uint8_t width1;     // bytes of parameter 1, 0 when none
    uint8_t width2;     // bytes of parameter 2, 0 when none
};

// The 256-entry table indexed by command byte.
const CommandInfo& LookupCommand(uint8_t byte);

// Weak sum of a block: s1 = sum(b + 31), s2 = sum((n - i) * (b + 31)),
// giving (s2 mod 65536) << 16 | (s1 mod 65536).
uint32_t WeakSum(const uint8_t* data, size_t n);

// The weak sum of a window, rolled one byte at a time.
struct RollingSum {
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    uint32_t count = 0;

    void Init(const uint8_t* data, size_t n);
    // Drops `out` from the front and appends `in` at the back.
    void Rotate(uint8_t out, uint8_t in)
    {
        s1 += in - out;
        s2 += s1 - count * (out + kCharOffset);
    }
    uint32_t Digest() const { return (s2 << 16) | (s1 & 0xffff); }
};

// Smallest encodings; each writes into out and returns the byte count.
size_t EncodeLiteralHeader(uint8_t* out, uint64_t length);  // length >= 1
size_t EncodeCopyCommand(uint8_t* out, uint64_t offset, uint64_t length);

inline void PutBigEndian32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

inline uint32_t GetBigEndian32(const uint8_t* in)
{
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
}
