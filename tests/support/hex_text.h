// Bytes as lower-case hexadecimal text and back, for tests that compare
// binary data or hand it to peers.
#pragma once

#include <string>

#include "foundation/hex_text.h"

inline std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string ToHex(const std::string& bytes)
{
    return HexText(bytes);
}
