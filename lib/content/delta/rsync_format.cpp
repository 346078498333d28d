#include "content/delta/rsync_format.h"

#include <array>
#include <cstring>

namespace {

constexpr uint8_t kCopyBase = 0x45;

constexpr std::array<CommandInfo, 256> BuildTable()
{
    std::array<CommandInfo, 256> table{};
    table[0] = {kCommandEnd, 0, 0, 0};
    for (int b = 0x01; b <= 0x40; ++b)
        table[b] = {kCommandLiteral, static_cast<uint8_t>(b), 0, 0};
    for (int i = 0; i < 4; ++i)
        table[0x41 + i] = {kCommandLiteral, 0, static_cast<uint8_t>(1 << i), 0};
    for (int w1 = 0; w1 < 4; ++w1)
        for (int w2 = 0; w2 < 4; ++w2)
            table[kCopyBase + 4 * w1 + w2] = {kCommandCopy, 0, static_cast<uint8_t>(1 << w1),
                                              static_cast<uint8_t>(1 << w2)};
    for (int b = 0x55; b <= 0xFF; ++b)
        table[b] = {kCommandReserved, 0, 0, 0};
    return table;
}

constexpr std::array<CommandInfo, 256> kTable = BuildTable();

// log2 of the fewest of 1, 2, 4 or 8 bytes that hold v.
int WidthLog(uint64_t v)
{
    if (v < (1ull << 8))
        return 0;
    if (v < (1ull << 16))
        return 1;
    if (v < (1ull << 32))
        return 2;
    return 3;
}

size_t PutBigEndian(uint8_t* out, uint64_t v, int width_log)
{
    size_t n = size_t{1} << width_log;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    return n;
}

}  // namespace

const CommandInfo& LookupCommand(uint8_t byte)
{
    return kTable[byte];
}

uint32_t WeakSum(const uint8_t* data, size_t n)
{
    // Raw sums without the character offset: sum = sum(b), weighted =
    // sum((n - i) * b). Only their low 16 bits count, so 16-bit lanes that
    // wrap are exact enough. Whole 16-byte groups run in 16 lanes with
    // additions only, so they vectorise: lane j keeps total[j] = the sum of
    // its bytes and prefix[j] = the sum of its earlier totals, which gives
    // each byte of group k the weight 16 * (groups after k) + (16 - j)
    // measured from the end of the groups.
    typedef uint8_t Bytes8 __attribute__((vector_size(8)));
    typedef uint16_t Lanes8 __attribute__((vector_size(16)));
    constexpr size_t kLanes = 16;
    Lanes8 total_lo = {}, total_hi = {}, prefix_lo = {}, prefix_hi = {};
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        Bytes8 lo, hi;
        memcpy(&lo, data + i, 8);
        memcpy(&hi, data + i + 8, 8);
        prefix_lo += total_lo;
        prefix_hi += total_hi;
        total_lo += __builtin_convertvector(lo, Lanes8);
        total_hi += __builtin_convertvector(hi, Lanes8);
    }
    uint32_t sum = 0;
    uint32_t weighted = 0;
    for (size_t j = 0; j < 8; ++j) {
        sum += uint32_t{total_lo[j]} + total_hi[j];
        weighted += kLanes * (uint32_t{prefix_lo[j]} + prefix_hi[j]) +
                    static_cast<uint32_t>(kLanes - j) * total_lo[j] +
                    static_cast<uint32_t>(kLanes - 8 - j) * total_hi[j];
    }
    for (; i < n; ++i) {
        sum += data[i];
        weighted += sum;
    }
    // The group form gives sum((end - i) * b) for the grouped part, measured
    // from the end of the groups; the tail loop adds the running sum per
    // byte, which extends those weights to the true end.
    const uint32_t count = static_cast<uint32_t>(n);
    const uint32_t s1 = sum + count * kCharOffset;
    // sum of (n - i) for i < n is n (n + 1) / 2
    const uint64_t tri = static_cast<uint64_t>(n) * (n + 1) / 2;
    const uint32_t s2 = weighted + static_cast<uint32_t>(tri) * kCharOffset;
    return (s2 << 16) | (s1 & 0xffff);
}

void RollingSum::Init(const uint8_t* data, size_t n)
{
    uint32_t w = WeakSum(data, n);
    // Only the low 16 bits of each half are ever used.
    s1 = w & 0xffff;
    s2 = w >> 16;
    count = static_cast<uint32_t>(n);
}

size_t EncodeLiteralHeader(uint8_t* out, uint64_t length)
{
    if (length <= 64) {
        out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    int w = WidthLog(length);
    out[0] = static_cast<uint8_t>(0x41 + w);
    return 1 + PutBigEndian(out + 1, length, w);
}

size_t EncodeCopyCommand(uint8_t* out, uint64_t offset, uint64_t length)
{
    int w1 = WidthLog(offset);
    int w2 = WidthLog(length);
    out[0] = static_cast<uint8_t>(kCopyBase + 4 * w1 + w2);
    size_t n = 1 + PutBigEndian(out + 1, offset, w1);
    return n + PutBigEndian(out + n, length, w2);
}
