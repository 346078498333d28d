/*
 * Turns bytes into Base64 text and back. Both directions rest on one alphabet string: the encoder
 * indexes it directly, the decoder goes through a 256-entry inverse built from it at compile time.
 * The encoder sizes its buffer up front, while the decoder writes into the caller's buffer and
 * checks the capacity before each byte.
 */
#include "foundation/base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

// Starts with kInvalid in every slot, so a byte outside the alphabet, '=' included, looks up as
// -1; 'A' gives 0 and '/' gives 63.
constexpr std::array<int, 256> MakeDecodeTable()
{
    std::array<int, 256> table{};
    for (int& v : table)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

int Value(char c)
{
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
    return kDecode[static_cast<unsigned char>(c)];
}

}  // namespace

char* Base64Encode(const unsigned char* data, size_t len)
{
    if (!data)
        return nullptr;
    const size_t groups = (len + 2) / 3;
    // Four characters for each started group of three, plus the NUL: 4 bytes make (4 + 2) / 3 = 2
    // groups and a 9-byte buffer.
    char* out = new char[groups * 4 + 1];
    char* p = out;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    // One or two bytes are left; the absent ones count as zero bits. A lone 'M' (77) gives indexes
    // 19 and 16, hence "TQ==".
    if (i < len) {
        unsigned v = data[i] << 16;
        if (i + 1 < len)
            v |= data[i + 1] << 8;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
    return out;
}

bool Base64Decode(const char* text, size_t len, unsigned char* out, size_t& out_len)
{
    if (!text || !out)
        return false;
    const size_t capacity = out_len;
    size_t written = 0;
    // Puts one byte; false (out_len untouched) when out is full.
    auto put = [&](unsigned byte) {
        if (written >= capacity)
            return false;
        out[written++] = static_cast<unsigned char>(byte);
        return true;
    };
    auto fail = [&] {
        out_len = written;
        return false;
    };

    size_t pos = 0;
    for (;;) {
        const size_t left = len - pos;
        if (left < 2) {
            if (left == 1)
                return fail();
            out_len = written;
            return true;
        }
        int a = Value(text[pos]), b = Value(text[pos + 1]);
        if (a == kInvalid || b == kInvalid)
            return fail();
        // Stored before the rest of the group is looked at, so a failure further on still counts
        // this byte in out_len.
        if (!put((a << 2) | (b >> 4)))
            return false;
        if (left == 2)
            return fail();  // a last group of 2 without fill

        if (text[pos + 2] == '=') {
            // Fill is accepted only in the last four characters; with more text behind it, left is
            // above 4 and the decode fails.
            if (left == 4 && text[pos + 3] == '=') {
                out_len = written;
                return true;
            }
            return fail();
        }
        int c = Value(text[pos + 2]);
        if (c == kInvalid)
            return fail();
        if (!put(((b & 15) << 4) | (c >> 2)))
            return false;
        if (left == 3)
            return fail();  // a last group of 3 without fill

        if (text[pos + 3] == '=') {
            if (left == 4) {
                out_len = written;
                return true;
            }
            return fail();
        }
        int d = Value(text[pos + 3]);
        if (d == kInvalid)
            return fail();
        if (!put(((c & 3) << 6) | d))
            return false;
        pos += 4;
    }
}
