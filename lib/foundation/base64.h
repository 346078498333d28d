// Base64 with the standard alphabet and '=' fill (RFC 4648 section 4).
#pragma once

#include <cstddef>

// The encoding of all len bytes, NUL-terminated; the caller frees it with
// delete[]. Null for null data.
char* Base64Encode(const unsigned char* data, size_t len);

// Decodes len characters of text into out. On entry out_len is the
// capacity of out; on return the number of bytes written. false for null
// arguments, an invalid character, a misplaced '=' (a last group of 2 or 3
// characters without fill included; out_len = bytes written) or too little
// room (out_len left as it was). Bytes decoded before a failure stay in
// out. Line breaks and spaces are invalid characters.
bool Base64Decode(const char* text, size_t len, unsigned char* out, size_t& out_len);
