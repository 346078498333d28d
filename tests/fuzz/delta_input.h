// The input layout of delta_reader_fuzz, shared with its seed program: the
// basis length (2 bytes, big-endian), the basis, then the delta.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

// False when the input is too short for the length it announces.
inline bool SplitDeltaInput(std::string_view input, std::string_view& basis, std::string_view& delta)
{
    if (input.size() < 2)
        return false;
    const size_t length = static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1]);
    if (input.size() - 2 < length)
        return false;
    basis = input.substr(2, length);
    delta = input.substr(2 + length);
    return true;
}

// The input for basis (at most 65535 bytes) and delta.
inline std::string JoinDeltaInput(std::string_view basis, std::string_view delta)
{
    std::string input;
    input += static_cast<char>(basis.size() >> 8);
    input += static_cast<char>(basis.size() & 0xFF);
    input.append(basis);
    input.append(delta);
    return input;
}

}  // namespace fuzz
