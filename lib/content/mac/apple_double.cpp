/*
 * Tests single fields of a header or attribute entry that has already been parsed; no file is read
 * here, and offsets and lengths are not looked at.
 */
#include "content/mac/apple_double.h"

namespace {

// Longest attribute name a Mac writes (its XATTR_MAXNAMELEN), NUL included.
constexpr uint8_t kMaxAttrNameLength = 128;
// One name byte plus the NUL, so namelen 1, an empty name, is refused.
constexpr uint8_t kMinAttrNameLength = 2;

}  // namespace

bool IsValidAppleDoubleHeader(const AppleDoubleHeader& header)
{
    return header.magic == kAppleDoubleMagic && header.version == kAppleDoubleVersion &&
           header.num_entries == kAppleDoubleEntryCount && header.entries[0].type == kFinderInfoEntryType;
}

bool IsValidAttrHeader(const AppleDoubleHeader& header)
{
    return header.attr_magic == kAttrMagic;
}

bool IsValidAttrNameLength(const AttrEntry& entry)
{
    return entry.namelen >= kMinAttrNameLength && entry.namelen <= kMaxAttrNameLength;
}
