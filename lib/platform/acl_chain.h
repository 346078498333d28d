// Access decisions over the chain of ACLs from an object up to a root: may
// a user read or write the object? The appliance's rules: deny entries win,
// an owner gets extra rights, a level without ACL text is judged by its
// Unix mode, and bits that an object's own ACL leaves open (when it
// inherits, flag 0x40) are settled by the inheritable entries of its
// ancestors for as long as each ancestor inherits in turn.
//
// How a caller decides (the web API's path checks):
//   ACLChain chain;                       // or chain.Build(disk path)
//   chain.AddLevel({acl_text, path, uid, gid, ConvertUnixMode(st_mode), 0, is_dir});
//   ... one level per ancestor, level 1, 2, ...
//   chain.CheckAccess({uid, group_ids}, 0) && (!write || chain.CheckWrite(user));
//
// An ACL text that cannot be read (it does not follow the text form) counts
// as no ACL: that level is judged by its mode, never by part of the text.
// Bad indexes are logged and answered false. Logs under "acl_debug".
#pragma once

#include "platform/sdk_acl.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Permission masks the decisions test.
constexpr uint32_t kReadFileMask = 0x74;
constexpr uint32_t kReadFolderMask = 0x75; // reading plus listing and traversing
constexpr uint32_t kWriteMask = 0x18A;
constexpr uint32_t kOwnerBonus = 0x1820;   // added for a user who owns the object

struct ACLUser {
    uint32_t uid = 0;
    std::set<uint32_t> gids; // the user's group ids
};

struct ACLLevel {
    std::string acl;   // ACL text form; "" = no ACL, the mode applies
    std::string path;
    uint32_t uid = 0;  // owner
    uint32_t gid = 0;  // owning group
    uint32_t mode = 0; // Unix mode in nibble form (ConvertUnixMode)
    uint32_t level = 0; // 0 the object, 1 its parent, ...
    bool is_dir = false;
};

class ACLChain {
public:
    // `root`: where Build stops walking up ("" = at "/").
    explicit ACLChain(std::string root = "") : root_(std::move(root)) {}

    const std::string& root() const { return root_; }
    // Sorted by level, so an index is the position from the object upward.
    const std::vector<ACLLevel>& levels() const { return levels_; }

    // Appends and re-sorts by level (stable).
    void AddLevel(const ACLLevel& level);
    // Adds `entry` to the ACL text of the first level with this path that
    // has readable ACL text; otherwise nothing.
    void AddEntry(const std::string& path, const SDK::ACE& entry);
    // Replaces the first level whose level is `level` by `replacement`;
    // nothing (logged) when replacement.level differs or the chain is empty.
    void SetLevel(uint32_t level, const ACLLevel& replacement);

    // Every bit of `mask` is granted to `user` at levels[index].
    bool CheckPermission(const ACLUser& user, uint32_t mask, uint32_t index) const;
    // levels[index] may be read (0x75 for a folder, 0x74 for a file) or
    // written, and every level above it traversed (0x75) or written.
    bool CheckAccess(const ACLUser& user, uint32_t index) const;
    // false for an empty chain, else write permission at level 0.
    bool CheckWrite(const ACLUser& user) const;
    // levels[index] has no ACL text; false (logged) for a bad index.
    bool LacksAcl(uint32_t index) const;

    // Empties the chain and adds `path` and each ancestor up to the root
    // (or "/"), with its ACL as the platform reports it (an ACL that cannot
    // be read gives no text), owner, group and mode. 0, or -1 (logged) when
    // an object cannot be examined.
    int Build(const std::string& path);

    // Debug renderings of the chain and of one ACL text.
    std::string ToString() const;
    static std::string AclToString(const std::string& acl_text);

private:
    void SortLevels();
    // Logs an index beyond the chain.
    bool IsValidIndex(uint32_t index) const;

    std::string root_;
    std::vector<ACLLevel> levels_;
};

// The permission bits a Unix mode (nibble form) gives to `role`: "owner",
// "group", or any other name for everyone else. Reading gives 0x74,
// writing adds 0x58A, executing adds 0x1.
uint32_t UnixModeMask(uint32_t mode, const std::string& role);

// A stat mode's low 12 bits, one octal digit per hex nibble (07777 ->
// 0x7777, 0640 -> 0x640).
uint32_t ConvertUnixMode(uint32_t st_mode);
