// The AppleDouble file as the package stores Mac metadata (version 2, the
// extended attributes packed into the Finder Info entry behind an "ATTR"
// header). Every integer is unsigned big-endian.
//
//   0   magic 0x00051607, version 0x00020000, 16 bytes filler,
//       num_entries (2) and two entries of (type, offset, length):
//       entry 0 Finder Info (type 9, offset 50), entry 1 resource fork (type 2)
//   50  32 bytes Finder Info
//   82  with attributes only: pad (2), "ATTR", debug_tag, total_size,
//       data_start, data_length, 12 reserved, flags (2), num_attrs (2)
//   120 attribute entries: offset, length (4 each), flags (2), namelen (1,
//       name length + 1), the name with its NUL, zero padding to 4 bytes
//       data_start: the values in entry order; then the resource fork
//
// Without attributes entry 0 is (9, 50, 32) and the fork starts at 82;
// with them entry 0 spans total_size - 50 bytes and the fork starts at
// total_size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleDoubleVersion = 0x00020000;
constexpr uint32_t kAttrMagic = 0x41545452;  // "ATTR"
constexpr uint32_t kFinderInfoEntryType = 9;
constexpr uint32_t kResourceForkEntryType = 2;
constexpr uint16_t kAppleDoubleEntryCount = 2;
constexpr uint32_t kFinderInfoOffset = 50;
constexpr uint32_t kFinderInfoLength = 32;
// End of the header, Finder Info included: where the attribute block (or,
// without attributes, the resource fork) starts.
constexpr uint32_t kAppleDoubleHeaderSize = 82;
// Where the first attribute entry starts.
constexpr uint32_t kAttrEntriesOffset = 120;
// Fixed bytes of an attribute entry before its name.
constexpr uint32_t kAttrEntryFixedSize = 11;
constexpr size_t kFillerSize = 16;
constexpr char kMacFiller[] = "Mac OS X        ";
constexpr char kResourceSidecarFiller[] = "KESTROVA        ";

// Bytes an attribute entry takes for a given namelen (name + NUL): the
// fixed part, the name and zero padding to a multiple of 4.
constexpr uint32_t AttrEntrySize(uint32_t namelen)
{
    return (kAttrEntryFixedSize + namelen + 3) & ~uint32_t(3);
}

struct AppleDoubleEntry {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// The header record, field for field.
struct AppleDoubleHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    char filler[kFillerSize] = {};
    uint16_t num_entries = 0;
    AppleDoubleEntry entries[2];  // [0] Finder Info, [1] resource fork
    uint8_t finfo[kFinderInfoLength] = {};
    // The attribute block header (read when entry 0 spans more than 32
    // bytes, written when there are attributes).
    uint16_t pad = 0;
    uint32_t attr_magic = 0;
    uint32_t debug_tag = 0;
    uint32_t total_size = 0;
    uint32_t data_start = 0;
    uint32_t data_length = 0;
    uint8_t reserved[12] = {};
    uint16_t flags = 0;
    uint16_t num_attrs = 0;
};

struct AttrEntry {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t flags = 0;
    uint8_t namelen = 0;
    std::string name;  // up to the first NUL within namelen bytes
};

// Checks offered to callers; the readers themselves only bound what they
// read by the file (see apple_double_converter.h).
// Magic, version, two entries, entry 0 of type 9.
bool IsValidAppleDoubleHeader(const AppleDoubleHeader& header);
// The attribute block's magic is "ATTR".
bool IsValidAttrHeader(const AppleDoubleHeader& header);
// namelen from 2 to 128 (a name of 1 to 127 bytes).
bool IsValidAttrNameLength(const AttrEntry& entry);
