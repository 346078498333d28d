// The text form of a 16-byte UUID as file systems store it.
#pragma once

#include <cstdint>
#include <string>

// The 16 bytes at `bytes`, in stored order, as lower-case 8-4-4-4-12 hex.
std::string UuidText(const uint8_t* bytes);
