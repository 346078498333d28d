// Field I/O of the AppleDouble converter: one big-endian field at a time
// on a stdio stream, each logged under "adouble_debug" by its field name
// ("header.magic", "entry.offset", ...): a read at DEBUG ("reading <name>:
// <value>", or "reading <name> ... " for byte fields), a short read or write
// at ERROR ("can't read <name>", "can't write <name>"). 0 / -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace apple_double_fields {

int Read32(FILE* in, const char* name, uint32_t* value);
int Read16(FILE* in, const char* name, uint16_t* value);
int Read8(FILE* in, const char* name, uint8_t* value);
// n raw bytes.
int ReadBytes(FILE* in, const char* name, void* out, size_t n);

int Write32(FILE* out, const char* name, uint32_t value);
int Write16(FILE* out, const char* name, uint16_t value);
int Write8(FILE* out, const char* name, uint8_t value);
int WriteBytes(FILE* out, const char* name, const void* data, size_t n);

}  // namespace apple_double_fields
