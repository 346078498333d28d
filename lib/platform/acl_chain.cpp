/*
 * Turns a sorted list of levels, object first, into yes or no answers about access. Build or
 * AddLevel fills the list, and SortLevels keeps its order, which CheckPermission relies on when it
 * takes index + 1 as the parent. CheckPermission is the one place where ACL text or mode becomes a
 * decision; CheckAccess and CheckWrite only choose masks and levels for it. ACLs are stored as
 * text and parsed again for each question, so nothing has to be kept in step when a level is
 * edited.
 */
#include "platform/acl_chain.h"

#include "foundation/logger.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const kComponent = "acl_debug";

// Nibble bits of a mode in nibble form, per role.
struct RoleBits {
    uint32_t read, write, execute;
};
constexpr RoleBits kOwnerBits{0x400, 0x200, 0x100};
constexpr RoleBits kGroupBits{0x40, 0x20, 0x10};
constexpr RoleBits kOtherBits{0x4, 0x2, 0x1};

// What each mode bit grants.
constexpr uint32_t kModeRead = 0x74;
// Contains the whole of kWriteMask (0x18A), so a mode's write bit alone passes the write test.
// Reading gives 0x74, which is enough for a file, but a folder needs 0x75 and so both the read and
// the execute bit.
constexpr uint32_t kModeWrite = 0x58A;
constexpr uint32_t kModeExecute = 0x1;

constexpr uint32_t kInheritFilesAndFolders = SDK::kInheritFiles | SDK::kInheritFolders;

bool InGroups(const ACLUser& user, uint32_t gid)
{
    return user.gids.count(gid) != 0;
}

// The level's ACL; false when it has no text, or text that cannot be read
// (then judged like no ACL, so a garbled text never grants more than the
// mode).
bool ReadLevelAcl(const ACLLevel& level, SDK::ACL& acl)
{
    if (level.acl.empty())
        return false;
    // A text that parses but carries a negative version also counts as no ACL, and that case gives
    // no warning.
    if (acl.FromString(level.acl) == 0)
        return acl.version() >= 0;
    Logger::Log(4, kComponent, "[WARNING] acl-api(%d): unreadable ACL of '%s' judged by its mode\n",
                __LINE__, level.path.c_str());
    return false;
}

// Whether `entry` names `user`; an owner entry names whoever is_owner says.
bool Applies(const SDK::ACE& entry, const ACLUser& user, bool is_owner)
{
    // An entry of a type not listed here matches nobody, so it neither grants nor denies.
    switch (entry.type) {
    case SDK::kAceOwner:
        return is_owner;
    case SDK::kAceUser:
        return entry.id == user.uid;
    case SDK::kAceGroup:
        return InGroups(user, entry.id);
    case SDK::kAceEveryone:
        return true;
    default:
        return false;
    }
}

// The ACL a level without (readable) ACL text passes on to its children:
// one inheritable allow entry per role its mode gives anything.
SDK::ACL SubstituteAcl(const ACLLevel& level)
{
    // The owner becomes a user entry with this level's own uid, not an owner entry: Applies would
    // match an owner entry against the owner of the object being checked, who may be someone else.
    // Unlike the direct mode check, which picks one role, these entries add up, so an owner also
    // gets what the group and others entries allow.
    SDK::ACL acl;
    acl.FromString("1 0 0 ");
    const struct {
        const char* role;
        int type;
        uint32_t id;
    } roles[] = {{"owner", SDK::kAceUser, level.uid},
                 {"group", SDK::kAceGroup, level.gid},
                 {"others", SDK::kAceEveryone, SDK::kEveryoneId}};
    for (const auto& r : roles)
        if (uint32_t perm = UnixModeMask(level.mode, r.role))
            acl.AddEntry({r.type, r.id, perm, kInheritFilesAndFolders, true, 0});
    return acl;
}

bool AllGranted(uint32_t mask, uint32_t allow, uint32_t deny)
{
    return (mask & allow) == mask && (mask & deny) == 0;
}

} // namespace

uint32_t UnixModeMask(uint32_t mode, const std::string& role)
{
    // Any name but "owner" and "group" falls to the last set, which is why both "other" and
    // "others" work. Mode 0x640 gives the owner 0x74 | 0x58A = 0x5FE, the group 0x74 and everyone
    // else 0.
    const RoleBits& bits = role == "owner" ? kOwnerBits : role == "group" ? kGroupBits : kOtherBits;
    uint32_t mask = mode & bits.read ? kModeRead : 0;
    if (mode & bits.write)
        mask |= kModeWrite;
    if (mode & bits.execute)
        mask |= kModeExecute;
    return mask;
}

uint32_t ConvertUnixMode(uint32_t st_mode)
{
    // Each group of three bits moves to its own nibble, and the file type bits above the low
    // twelve are dropped: octal 041777, a sticky directory, becomes 0x1777.
    return ((st_mode >> 9) & 7) << 12 | ((st_mode >> 6) & 7) << 8 | ((st_mode >> 3) & 7) << 4 |
           (st_mode & 7);
}

void ACLChain::AddLevel(const ACLLevel& level)
{
    levels_.push_back(level);
    SortLevels();
}

void ACLChain::SortLevels()
{
    std::stable_sort(levels_.begin(), levels_.end(),
                     [](const ACLLevel& a, const ACLLevel& b) { return a.level < b.level; });
}

void ACLChain::AddEntry(const std::string& path, const SDK::ACE& entry)
{
    // The chain keeps ACLs as text, so an added entry means parsing, appending and writing the
    // text back. A level without text is passed over, because giving it a text would end its being
    // judged by its mode.
    for (ACLLevel& level : levels_) {
        if (level.path != path || level.acl.empty())
            continue;
        SDK::ACL acl;
        if (ReadLevelAcl(level, acl)) {
            acl.AddEntry(entry);
            level.acl = acl.ToString();
        }
        return;
    }
}

void ACLChain::SetLevel(uint32_t level, const ACLLevel& replacement)
{
    // Equal level numbers mean the replacement can take the old slot without another sort. If no
    // level has this number, the chain stays as it is and nothing is logged.
    if (replacement.level != level) {
        Logger::Log(3, kComponent, "[ERROR] acl-api(%d): Invalid arg\n", __LINE__);
        return;
    }
    if (levels_.empty()) {
        Logger::Log(6, kComponent, "[INFO] acl-api(%d): No acl entry\n", __LINE__);
        return;
    }
    for (ACLLevel& l : levels_) {
        if (l.level == level) {
            l = replacement;
            return;
        }
    }
}

bool ACLChain::IsValidIndex(uint32_t index) const
{
    if (index < levels_.size())
        return true;
    Logger::Log(3, kComponent, "[ERROR] acl-api(%d): Invalid argument: level_from = %d, acl chain size = %d\n",
                __LINE__, static_cast<int>(index), static_cast<int>(levels_.size()));
    return false;
}

// The level's own entries are weighed first, and only bits they leave open go to the ancestors.
// `index` is a position in the sorted list, not the level number stored in the element.
bool ACLChain::CheckPermission(const ACLUser& user, uint32_t mask, uint32_t index) const
{
    if (!IsValidIndex(index))
        return false;
    const ACLLevel& object = levels_[index];
    SDK::ACL acl;
    if (!ReadLevelAcl(object, acl)) {
        // Only the first matching role counts, as in Unix: with mode 0x070 an owner who is also in
        // the group gets nothing. The owner bonus plays no part here, since it is added only where
        // there is a readable ACL.
        const char* role = object.uid == user.uid           ? "owner"
                           : InGroups(user, object.gid) ? "group"
                                                            : "other";
        return (UnixModeMask(object.mode, role) & mask) == mask;
    }

    // A flag in the ACL can hand ownership to the object's group, and then the uid is not looked
    // at. The result also serves for owner entries inherited from ancestors, so "owner" there
    // still means the owner of this object.
    bool is_owner = acl.flags() & SDK::kAclOwnerIsGroup ? InGroups(user, object.gid)
                                                        : object.uid == user.uid;
    uint32_t allow = 0, deny = 0;
    for (const SDK::ACE& e : acl.entries()) {
        // An inherit-only entry is meant for children and has no effect on the level that carries
        // it.
        if (e.inherit & SDK::kInheritOnly || !Applies(e, user, is_owner))
            continue;
        (e.is_allow ? allow : deny) |= e.perm;
    }
    // Added before the open bits are worked out, so no ancestor can deny these bits, though the
    // object's own deny entries still win below. For a file read the bonus supplies 0x20: an owner
    // allowed just 0x54 passes the 0x74 test.
    if (is_owner)
        allow |= kOwnerBonus;
    if (deny & mask)
        return false;
    if (!(acl.flags() & SDK::kAclInherits) || (mask & ~(allow | deny)) == 0)
        return (mask & allow) == mask;

    // Settle the open bits from the ancestors' inheritable entries.
    for (size_t up = index + 1; up < levels_.size(); ++up) {
        // Fixed once per ancestor, before its entries are read, so their order doesn't matter and
        // a deny beats an allow in the same ACL. With mask 0x74 and 0x04 already allowed, 0x70 is
        // open; a parent that allows 0x74 and denies 0x20 leaves deny at 0x20, and the answer is
        // no. Bits settled by a nearer level are masked out and can't be changed by a farther one.
        uint32_t undecided = mask & ~(allow | deny);
        if (undecided == 0)
            break;
        const ACLLevel& ancestor = levels_[up];
        SDK::ACL inherited;
        if (!ReadLevelAcl(ancestor, inherited))
            inherited = SubstituteAcl(ancestor);
        // The kind of the object decides which entries reach it, not the kind of the folders in
        // between.
        uint32_t reaches = object.is_dir ? SDK::kInheritFolders : SDK::kInheritFiles;
        bool is_parent = up == index + 1;
        for (const SDK::ACE& e : inherited.entries()) {
            // An entry limited to one level counts only when it sits on the direct parent.
            // Inherit-only entries are not skipped here, since handing rights down is their
            // purpose.
            if (!(e.inherit & reaches) || (!is_parent && e.inherit & SDK::kInheritOneLevel) ||
                !Applies(e, user, is_owner))
                continue;
            (e.is_allow ? allow : deny) |= undecided & e.perm;
        }
        if (!(inherited.flags() & SDK::kAclInherits))
            break;
    }
    // Bits still open when the walk ends count as refused.
    return AllGranted(mask, allow, deny);
}

bool ACLChain::CheckAccess(const ACLUser& user, uint32_t index) const
{
    if (!IsValidIndex(index))
        return false;
    const ACLLevel& object = levels_[index];
    uint32_t read = object.is_dir ? kReadFolderMask : kReadFileMask;
    // Either mask must be granted in full; part of one and part of the other is not enough.
    if (!CheckPermission(user, read, index) && !CheckPermission(user, kWriteMask, index)) {
        Logger::Log(6, kComponent, "[INFO] acl-api(%d): Access deny: level = %d, is_dir = %d\n",
                    __LINE__, static_cast<int>(index), object.is_dir ? 1 : 0);
        return false;
    }
    for (uint32_t up = index + 1; up < levels_.size(); ++up) {
        if (!CheckPermission(user, kReadFolderMask, up) && !CheckPermission(user, kWriteMask, up)) {
            Logger::Log(6, kComponent, "[INFO] acl-api(%d): Access deny: level = %d\n", __LINE__,
                        static_cast<int>(up));
            return false;
        }
    }
    return true;
}

bool ACLChain::CheckWrite(const ACLUser& user) const
{
    return !levels_.empty() && CheckPermission(user, kWriteMask, 0);
}

bool ACLChain::LacksAcl(uint32_t index) const
{
    if (!IsValidIndex(index))
        return false;
    return levels_[index].acl.empty();
}

int ACLChain::Build(const std::string& path)
{
    levels_.clear();
    uint32_t counter = 0;
    std::string current = path;
    for (;;) {
        // Cutting "/a" at its slash leaves an empty string, which stands for "/", so "/a/b" gives
        // the levels "/a/b", "/a" and "/". An empty argument is likewise taken as "/".
        if (current.empty())
            current = "/";
        struct stat st;
        // Symbolic links are followed, so owner, group and mode are those of the target. On
        // failure the levels gathered so far stay in the chain, so the caller must check the
        // result before asking for decisions.
        if (stat(current.c_str(), &st) != 0) {
            Logger::Log(3, kComponent, "[ERROR] acl-api(%d): Failed to get path info '%s' [%s]\n",
                        __LINE__, current.c_str(), strerror(errno));
            return -1;
        }
        SDK::ACL acl;
        acl.Get(current); // an ACL that cannot be read stays empty: the mode decides
        levels_.push_back({acl.ToString(), current, st.st_uid, st.st_gid, ConvertUnixMode(st.st_mode),
                           counter, S_ISDIR(st.st_mode)});
        ++counter;
        size_t slash = current.rfind('/');
        // A path without a slash has no parent to cut to and ends as a single level. The root is
        // compared as plain text, so it must be spelled exactly as it appears within the path.
        if (slash == std::string::npos || current == root_ || current == "/")
            break;
        current.resize(slash);
    }
    SortLevels();
    return 0;
}

std::string ACLChain::ToString() const
{
    std::string out = "{";
    char mode[16];
    for (const ACLLevel& l : levels_) {
        // A 32-bit mode needs at most eight hex digits and the terminator, so it fits the buffer.
        snprintf(mode, sizeof mode, "%x", l.mode);
        out += "{\"Level\":" + std::to_string(l.level) + ", \"Path\":" + l.path +
               ", \"Type\":" + (l.is_dir ? "Dir" : "File") + ", \"ACL\":" + l.acl +
               ", \"UID\":" + std::to_string(l.uid) + ", \"GID\":" + std::to_string(l.gid) +
               ", \"Unix Mode\":0x" + mode + "}, ";
    }
    return out + "}";
}

std::string ACLChain::AclToString(const std::string& acl_text)
{
    SDK::ACL acl;
    acl.FromString(acl_text);
    std::string out = "{";
    char hex[2][16];
    for (const SDK::ACE& e : acl.entries()) {
        snprintf(hex[0], sizeof hex[0], "%x", e.perm);
        snprintf(hex[1], sizeof hex[1], "%x", e.inherit);
        out += "{\"Type\": " + std::to_string(e.type) + ", \"ID\": " + std::to_string(e.id) +
               ", \"Level\": " + std::to_string(e.level) + ", \"Permission\": 0x" + hex[0] +
               ", \"Inherit\": 0x" + hex[1] + ", \"Allow\": " + (e.is_allow ? "True" : "False") +
               "},";
    }
    return out + "}";
}
