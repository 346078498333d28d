/*
 * Orders, merges and edits the entries of an access-control list in memory. ACE::operator< puts
 * deny entries first, and the methods that add entries or change permissions sort again, because
 * the everyone-bit methods rely on meeting denials before allowances. Version -1 marks an ACL as
 * empty; the merge methods deal with that case before they compare versions, so an empty ACL can
 * take over the other side's version and flags.
 */
#include "platform/sdk_acl.h"

#include "foundation/logger.h"
#include "foundation/md5_hex.h"

#include <algorithm>

namespace SDK {
namespace {

const char* const kComponent = "default_component";

// Directory-service accounts have ids above this.
constexpr uint32_t kLastLocalId = 0x200000;

constexpr uint32_t kFullControl = 0x1FFF;
constexpr uint32_t kInheritFilesAndFolders = kInheritFiles | kInheritFolders;
constexpr uint32_t kEveryoneBit1 = 0x1;

bool IsEveryoneOnObject(const ACE& e)
{
    return e.level == 0 && e.type == kAceEveryone;
}

} // namespace

bool ACE::operator<(const ACE& other) const
{
    if (is_allow != other.is_allow)
        return !is_allow;
    if (type != other.type)
        return type < other.type;
    if (id != other.id)
        return id < other.id;
    // Compared as signed numbers: 0x80000000 is negative and sorts before 0x1.
    if (perm != other.perm)
        return static_cast<int32_t>(perm) < static_cast<int32_t>(other.perm);
    if (inherit != other.inherit)
        return inherit < other.inherit;
    return level < other.level;
}

void ACL::Clear()
{
    version_ = -1;
    flags_ = 0;
    entries_.clear();
}

void ACL::Sort()
{
    std::sort(entries_.begin(), entries_.end());
}

void ACL::AddEntry(const ACE& entry)
{
    entries_.push_back(entry);
    Sort();
}

std::string ACL::GetHash() const
{
    std::string text = ToString();
    return text.empty() ? "" : MD5Hex(text);
}

void ACL::Dump() const
{
    Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Dump ACL:\n", __LINE__);
    if (entries_.empty()) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \t empty\n", __LINE__);
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \n\n", __LINE__);
        return;
    }
    for (const ACE& e : entries_) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \t - type: '%X'\n", __LINE__, e.type);
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \t - id: '%d'\n", __LINE__,
                    static_cast<int>(e.id));
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \t - perm: '0x%X'\n", __LINE__, e.perm);
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \t - inherit: '0x%X'\n", __LINE__, e.inherit);
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \t - is_allow: '%s'\n", __LINE__,
                    e.is_allow ? "true" : "false");
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \t - level: '%u'\n", __LINE__, e.level);
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): \n\n", __LINE__);
    }
}

// Does nothing once a version is set. Otherwise the entries go as well, so those added while the
// version was still -1 do not survive.
void ACL::AdoptHeaderIfEmpty(const ACL& other)
{
    if (version_ < 0) {
        version_ = other.version_;
        flags_ = other.flags_;
        entries_.clear();
    }
}

void ACL::Merge(const ACL& parent)
{
    if (parent.version_ < 0)
        return;
    AdoptHeaderIfEmpty(parent);
    if (version_ != parent.version_) {
        Logger::Log(4, kComponent,
                    "[WARNING] sdk-cpp(%d): acl version mismatch (%d, %d), ACL will not be merged\n",
                    __LINE__, version_, parent.version_);
        return;
    }
    // Taken by value because inherit is rewritten: a parent entry with inherit 0 arrives here as
    // 6, and the parent stays unchanged. Equal entries are not looked for, so duplicates are kept.
    for (ACE e : parent.entries_) {
        if (e.type == kAceOwner)
            continue;
        e.inherit = kInheritFilesAndFolders;
        entries_.push_back(e);
    }
    Sort();
}

int ACL::MergeDomain(const ACL& other)
{
    if (other.version_ < 0) {
        Clear();
        return 0;
    }
    AdoptHeaderIfEmpty(other);
    if (version_ != other.version_) {
        Logger::Log(4, kComponent,
                    "[WARNING] sdk-cpp(%d): acl version mismatch (%d, %d), domain ACL will not be merged\n",
                    __LINE__, version_, other.version_);
        return -1;
    }
    // The old entries must go first, or this would also remove the ones copied below. Entries for
    // local ids other than everyone stay.
    std::erase_if(entries_, IsEveryoneOrDomainEntry);
    for (const ACE& e : other.entries_)
        if (IsEveryoneOrDomainEntry(e))
            entries_.push_back(e);
    Sort();
    return 0;
}

bool ACL::IsDomainId(uint32_t id)
{
    // Strictly above the limit: 2097152 is still local, 2097153 is a domain id.
    return id > kLastLocalId;
}

bool ACL::IsEveryoneOrDomainEntry(const ACE& entry)
{
    return entry.type == kAceEveryone || IsDomainId(entry.id);
}

bool ACL::NeedsCreatorEntry() const
{
    return (flags_ & kAclCreatorEntry) != 0;
}

void ACL::AddCreatorEntry(uint32_t uid)
{
    if (NeedsCreatorEntry())
        AddEntry({kAceUser, uid, kFullControl, kInheritFilesAndFolders, true, 0});
}

bool ACL::IsEveryoneBit1Allowed() const
{
    // The first entry carrying the bit decides. Denials sort first, so a deny of 0x1 wins over an
    // allow of 0x3.
    for (const ACE& e : entries_)
        if (IsEveryoneOnObject(e) && (e.perm & kEveryoneBit1))
            return e.is_allow;
    return false;
}

void ACL::GrantEveryoneBit1()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!IsEveryoneOnObject(*it)) {
            ++it;
        } else if (it->is_allow) {
            it->perm |= kEveryoneBit1;
            // The permission is part of the sort key, so changing it can move the entry.
            Sort();
            return;
        } else {
            // Denials sort before the allow entry, so each has lost the bit before the branch
            // above can return. A deny of 0x3 becomes 0x2 and stays; one of 0x1 becomes 0 and is
            // erased, as it no longer denies anything.
            it->perm &= ~kEveryoneBit1;
            it = it->perm == 0 ? entries_.erase(it) : it + 1;
        }
    }
    // Reached only when the object has no allow entry for everyone; the new one grants just this
    // bit.
    entries_.push_back({kAceEveryone, kEveryoneId, kEveryoneBit1, kInheritOneLevel, true, 0});
    Sort();
    flags_ |= kAclEveryoneBit1;
}

void ACL::RevokeEveryoneBit1()
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [](const ACE& e) { return IsEveryoneOnObject(e) && e.is_allow; });
    if (it == entries_.end())
        return;
    // An allow of 0x1FFF becomes 0x1FFE and stays, while one of 0x1 drops to 0 and is erased. Deny
    // entries are not touched.
    it->perm &= ~kEveryoneBit1;
    if (it->perm == 0) {
        entries_.erase(it);
        if (entries_.empty())
            flags_ &= ~kAclEveryoneBit1;
    }
    Sort();
}

} // namespace SDK
