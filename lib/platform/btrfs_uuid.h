// The device UUID of a btrfs file system, read straight from the primary
// superblock of its block device (or image file), without any btrfs
// library. Logs under "default_component".
#pragma once

#include <cstdint>
#include <string>

// 0 with `uuid` = the device UUID as lower-case 8-4-4-4-12 hex; -1 (logged)
// with `uuid` unchanged when the device cannot be opened or read, is shorter
// than the superblock's end (69632 bytes) or holds no btrfs superblock.
int GetBtrfsDeviceUuid(const std::string& device, std::string& uuid);

// The first `n` bytes as a big-endian number; bytes that would shift beyond
// 32 bits contribute nothing. 0 for a null pointer or n < 1.
uint32_t ReadBigEndian(const uint8_t* bytes, int n);
