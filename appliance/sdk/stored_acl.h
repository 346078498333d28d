// Where the simulated appliance keeps a file's ACL: the user extended
// attribute "user.tarnwell.acl" of the file itself, so a rename, or a copy
// that keeps extended attributes, carries it along. A file without the
// attribute has no ACL. The value is text, one item per line (format in
// appliance/sdk/README.md):
//
//   version 1
//   attributes 64
//   entry 1 1026 8191 6 1 0      (type id perm inherit allow level)
//
// Used by the ACL functions (acl.h) and the extended file status
// (file_status.h); not part of the SDK surface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace appliance {

extern const char* const kAclAttribute;

struct StoredAce {
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t perm = 0;
    uint32_t inherit = 0;
    bool allow = false;
    uint32_t level = 0;
};

struct StoredAcl {
    int version = 1;
    uint32_t attributes = 0; // the object's ACL attribute word
    std::vector<StoredAce> entries;
};

// Outcome of reading the attribute.
enum class StoredAclRead { kFound, kNone, kUnsupported, kCorrupt, kFailed };

// Reads the ACL of `fd` (when >= 0) or of `path` (following links).
// kFound fills `out`; the others leave it untouched: kNone no attribute,
// kUnsupported the file system keeps no user attributes (or the volume
// has no ACLs), kCorrupt a text that does not follow the format,
// kFailed any other error (errno kept).
StoredAclRead ReadStoredAcl(const char* path, int fd, StoredAcl& out);

// Replaces the attribute; 0, or -1 with errno (ENOTSUP when ACLs are not
// kept there, E2BIG for more than kMaxAclEntries entries).
int WriteStoredAcl(const char* path, int fd, const StoredAcl& acl);

// The text form of the attribute, and its strict parser (false for any
// deviation: unknown line, missing or extra field, number out of range,
// more than kMaxAclEntries entries; only the last line break may be
// left out).
std::string FormatStoredAcl(const StoredAcl& acl);
bool ParseStoredAcl(const std::string& text, StoredAcl& out);

// Whether ACLs can be kept at `path` / `fd`: the file system takes user
// extended attributes and the described volume that holds `path` (when
// there is one) is ext3, ext4 or btrfs. 1 yes, 0 no, -1 error (errno).
int AclsSupported(const char* path, int fd);

} // namespace appliance
