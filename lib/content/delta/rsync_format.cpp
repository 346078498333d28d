#include "content/delta/rsync_format.h"

#include <array>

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
    // sum(b) and sum((n - i) * b) in 32 bits; only the low 16 bits matter.
    uint32_t sum = 0;
    uint32_t weighted = 0;
    uint32_t weight = static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        sum += data[i];
        weighted += (weight - static_cast<uint32_t>(i)) * data[i];
    }
    uint32_t count = static_cast<uint32_t>(n);
    uint32_t s1 = sum + count * kCharOffset;
    // sum of (n - i) for i < n is n (n + 1) / 2
    uint64_t tri = static_cast<uint64_t>(n) * (n + 1) / 2;
    uint32_t s2 = weighted + static_cast<uint32_t>(tri) * kCharOffset;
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
