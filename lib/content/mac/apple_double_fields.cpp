/*
 * Turns integers into big-endian bytes and back by shifting, so the result does not depend on the
 * host's byte order. The fixed-width functions pass 4, 2 or 1 to two shared helpers, which make
 * the stdio call and do the logging. Nothing here seeks: a successful call moves the stream on by
 * the field's size, so callers take fields in file order or position the stream themselves. A
 * write that returns 0 may still sit in the stream's buffer, and its error can show up only at
 * flush or close.
 */
#include "content/mac/apple_double_fields.h"

#include "foundation/logger.h"

namespace apple_double_fields {

namespace {

const char kComponent[] = "adouble_debug";

// Reads an unsigned big-endian field of `size` bytes.
int ReadNumber(FILE* in, const char* name, size_t size, uint64_t* value)
{
    // Four bytes is the widest field; a larger size would overrun this array.
    uint8_t bytes[4];
    if (fread(bytes, 1, size, in) != size) {
        Logger::Log(3, kComponent, "[ERROR] compat(%d): can't read %s\n", __LINE__, name);
        return -1;
    }
    *value = 0;
    // Bytes 01 02 give 0x01, then 0x01 << 8 | 0x02 = 0x0102 (258).
    for (size_t i = 0; i < size; ++i)
        *value = *value << 8 | bytes[i];
    Logger::Log(7, kComponent, "[DEBUG] compat(%d): reading %s: %llu\n", __LINE__, name,
                static_cast<unsigned long long>(*value));
    return 0;
}

int WriteNumber(FILE* out, const char* name, size_t size, uint32_t value)
{
    uint8_t bytes[4];
    // For size 2 the shifts are 8, then 0, so 0x0102 goes out as 01 02.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    if (fwrite(bytes, 1, size, out) != size) {
        Logger::Log(3, kComponent, "[ERROR] compat(%d): can't write %s\n", __LINE__, name);
        return -1;
    }
    return 0;
}

}  // namespace

int Read32(FILE* in, const char* name, uint32_t* value)
{
    uint64_t v;
    if (ReadNumber(in, name, 4, &v) != 0)
        return -1;
    *value = static_cast<uint32_t>(v);
    return 0;
}

int Read16(FILE* in, const char* name, uint16_t* value)
{
    uint64_t v;
    if (ReadNumber(in, name, 2, &v) != 0)
        return -1;
    *value = static_cast<uint16_t>(v);
    return 0;
}

int Read8(FILE* in, const char* name, uint8_t* value)
{
    uint64_t v;
    if (ReadNumber(in, name, 1, &v) != 0)
        return -1;
    *value = static_cast<uint8_t>(v);
    return 0;
}

int ReadBytes(FILE* in, const char* name, void* out, size_t n)
{
    // A short read may already have filled part of out.
    if (fread(out, 1, n, in) != n) {
        Logger::Log(3, kComponent, "[ERROR] compat(%d): can't read %s\n", __LINE__, name);
        return -1;
    }
    Logger::Log(7, kComponent, "[DEBUG] compat(%d): reading %s ... \n", __LINE__, name);
    return 0;
}

int Write32(FILE* out, const char* name, uint32_t value)
{
    return WriteNumber(out, name, 4, value);
}

int Write16(FILE* out, const char* name, uint16_t value)
{
    return WriteNumber(out, name, 2, value);
}

int Write8(FILE* out, const char* name, uint8_t value)
{
    return WriteNumber(out, name, 1, value);
}

int WriteBytes(FILE* out, const char* name, const void* data, size_t n)
{
    if (fwrite(data, 1, n, out) != n) {
        Logger::Log(3, kComponent, "[ERROR] compat(%d): can't write %s\n", __LINE__, name);
        return -1;
    }
    return 0;
}

}  // namespace apple_double_fields
