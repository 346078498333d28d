// Bytes as lower-case hexadecimal text, two digits per byte, high nibble
// first ("0123456789abcdef"), and back.
#pragma once

#include <string>

// out = the text of `bytes` (out is replaced).
void HexEncode(const std::string& bytes, std::string& out);
std::string HexText(const std::string& bytes);

// Accepts only the lower-case form: 0 with out = the bytes ("" for "");
// -1 for an odd length (out untouched) or a character outside
// "0123456789abcdef" (out then holds the bytes decoded before it).
int HexDecode(const std::string& text, std::string& out);
