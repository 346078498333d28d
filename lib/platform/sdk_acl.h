// The access-control list of one file or folder: a version, the object's ACL
// attribute word and its entries, always kept sorted. Read from and written
// to the file system through the platform (under SDK::sdk_mutex), and with
// one text form, which the sync server stores with every tree node:
//
//   "<version> <flags> <N> " then per entry set on the object (level 0)
//   "<type> <id> <perm> <inherit> <allow 1|0> <level> "
//
// decimal, every number followed by one blank, no line end; e.g.
// "1 64 1 1 1026 8191 6 1 0 ". An ACL with version -1 is empty ("the object
// has no ACL") and its text is "". Only level-0 entries survive the text
// form and the platform. Failures are logged under "default_component".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SDK {

// Whom an entry names.
enum AceType : int { kAceUser = 1, kAceOwner = 2, kAceGroup = 4, kAceEveryone = 8 };

// Inheritance bits of an entry.
enum AceInherit : uint32_t {
    kInheritOnly = 0x1,     // not for the object itself, only for its children
    kInheritFiles = 0x2,
    kInheritFolders = 0x4,
    kInheritOneLevel = 0x8, // children only, not grandchildren
};

// Bits of the ACL attribute word.
enum AclFlag : uint32_t {
    kAclInherits = 0x40,        // the object inherits from its parent
    kAclOwnerIsGroup = 0x80,    // the owner entry matches members of the owning group
    kAclEveryoneBit1 = 0x100,   // kept by the everyone-bit helpers
    kAclCreatorEntry = 0x200,   // a full-control entry for the creating user is wanted
};

// The id of "everyone" entries.
constexpr uint32_t kEveryoneId = 4294967295u;

struct ACE {
    int type = 0;
    uint32_t id = 0;
    uint32_t perm = 0;
    uint32_t inherit = 0; // only the low 16 bits reach the platform
    bool is_allow = false;
    uint32_t level = 0;   // 0: set on the object; others are inherited entries

    // Deny before allow, then type (signed), id, perm (signed), inherit,
    // level.
    bool operator<(const ACE& other) const;
    bool operator==(const ACE& other) const = default;
};

class ACL {
public:
    ACL() = default;

    // Version -1, flags 0, no entries.
    void Clear();

    int version() const { return version_; }
    uint32_t flags() const { return flags_; }
    const std::vector<ACE>& entries() const { return entries_; }
    // Appends `entry` and re-sorts.
    void AddEntry(const ACE& entry);

    // Reads the ACL of `path` from the platform: 0 (an object without an
    // ACL gives an empty ACL), or -1 with this ACL left empty. Entries the
    // platform reports as inherited (level != 0) are dropped.
    int Get(const std::string& path);
    // Writes the level-0 entries and the inherit flag (0x40) onto `path`:
    // 0, also for an empty ACL (nothing written); -1 when the platform
    // refuses. Platform memory is freed on every path.
    int Set(const std::string& path) const;
    // The same on the open object `fd` (>= 0); `path` is where it was
    // opened, which only tells the platform its volume (never resolved).
    int Set(int fd, const std::string& path) const;

    // The text form (above); "" for an empty ACL.
    std::string ToString() const;
    // Replaces this ACL by the one `text` describes: 0 (an empty text gives
    // an empty ACL), or -1 with this ACL empty when the text does not
    // follow the form (a field that is not a decimal number or out of its
    // range, fewer entries than announced, anything after the last entry).
    int FromString(const std::string& text);
    // MD5Hex of the text form; "" when the text form is "".
    std::string GetHash() const;
    // Writes the entries to the log at level 3.
    void Dump() const;

    // Adds the parent's entries except owner entries, made inheritable
    // (inherit 6). A parent without ACL changes nothing; an empty ACL first
    // takes the parent's version and flags; versions that differ are logged
    // and nothing changes.
    void Merge(const ACL& parent);
    // Replaces this ACL's everyone and domain entries by those of `other`.
    // An empty `other` empties this ACL (0); versions that differ: -1,
    // nothing changed.
    int MergeDomain(const ACL& other);

    static bool IsDomainId(uint32_t id);
    static bool IsEveryoneOrDomainEntry(const ACE& entry);

    bool NeedsCreatorEntry() const;
    // When NeedsCreatorEntry: adds a full-control entry for `uid`.
    void AddCreatorEntry(uint32_t uid);

    // Bit 0x1 for everyone: whether the first level-0 everyone entry that
    // has it allows it; granting and revoking it.
    bool IsEveryoneBit1Allowed() const;
    void GrantEveryoneBit1();
    void RevokeEveryoneBit1();

private:
    void Sort();
    // An empty ACL takes the other's version and flags, without entries.
    void AdoptHeaderIfEmpty(const ACL& other);

    int version_ = -1;
    uint32_t flags_ = 0;
    std::vector<ACE> entries_;
};

} // namespace SDK
