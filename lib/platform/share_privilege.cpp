/*
 * Turns the comma-separated privilege texts of a share record into sorted name lists, and back
 * again. Parsing walks a text with NextListItem, sorts each name into a category by its markers
 * and appends it to one of the six neighbouring slots of its kind; JoinKind runs through the same
 * slots in order to rebuild the text. Load and Save wrap this in a get, use and free cycle on the
 * platform's record, under the SDK lock. Since parsing appends, a caller that wants just the
 * share's current lists must start from an empty object or call Clear first.
 */
#include "platform/share_privilege.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/share.h"
#include "foundation/logger.h"
#include "foundation/md5_hex.h"
#include "platform/sdk_mutex.h"

#include <algorithm>

namespace {

const char* const kComponent = "default_component";

std::string Text(const char* text)
{
    // A null field becomes an empty text, which parses to no names.
    return text ? text : "";
}

// The platform's record of the share, or null (logged). Caller holds the
// SDK lock and frees the record.
QOVASHARE* GetShareRecord(const std::string& share_name)
{
    QOVASHARE* record = nullptr;
    int result = QOVAShareGet(share_name.c_str(), &record);
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAShareGet(%s): %d, Error code %d\n", __LINE__,
                    share_name.c_str(), result, VLIBCErrGet());
        return nullptr;
    }
    return record;
}

} // namespace

size_t NextListItem(const std::string& text, size_t pos, std::string& item)
{
    // The returned position rests on the comma after an item, and the next call skips it here. For
    // "a,,b", position 0 gives "a" and returns 1; position 1 skips both commas, gives "b" and
    // returns 4; position 4 finds nothing and empties the item.
    size_t start = text.find_first_not_of(',', pos);
    if (start == std::string::npos) {
        item.clear();
        return text.size();
    }
    size_t end = text.find(',', start);
    if (end == std::string::npos)
        end = text.size();
    item.assign(text, start, end - start);
    return end;
}

void SplitPrivilegeList(const std::string& text, std::vector<std::string>& local_users,
                        std::vector<std::string>& ldap_users, std::vector<std::string>& domain_users,
                        std::vector<std::string>& local_groups, std::vector<std::string>& ldap_groups,
                        std::vector<std::string>& domain_groups)
{
    std::string item;
    // An empty item can serve as the end mark because a real item starts at a character that is
    // not a comma, so it holds at least one.
    for (size_t pos = NextListItem(text, 0, item); !item.empty(); pos = NextListItem(text, pos, item)) {
        bool group = item[0] == '@';
        // The group mark has to go before the search for "@" below, or every group would look like
        // an LDAP account. "@ops" becomes the local group "ops", and "@ops@corp" the LDAP group
        // "ops@corp".
        std::string name = group ? item.substr(1) : item;
        if (name.find('\\') != std::string::npos)
            (group ? domain_groups : domain_users).push_back(name);
        else if (name.find('@') != std::string::npos)
            (group ? ldap_groups : ldap_users).push_back(name);
        else
            (group ? local_groups : local_users).push_back(name);
    }
}

namespace SDK {

void SharePrivilege::Clear()
{
    skip_smb_perm_ = false;
    for (std::vector<std::string>& list : lists_)
        list.clear();
}

void SharePrivilege::ParseInto(int kind, const std::string& text)
{
    // Points at the first of the kind's six adjacent lists, so a Category value indexes from
    // there: kind 2 starts at slot 6 and its kDomainGroups list is slot 11. The kind must be 1 to
    // 3.
    std::vector<std::string>* l = &lists_[Slot(kind, 0)];
    SplitPrivilegeList(text, l[kLocalUsers], l[kLdapUsers], l[kDomainUsers], l[kLocalGroups],
                       l[kLdapGroups], l[kDomainGroups]);
}

void SharePrivilege::Parse(const char* text1, const char* text2, const char* text3)
{
    const char* texts[kKindCount] = {text1, text2, text3};
    for (size_t kind = 1; kind <= kKindCount; ++kind)
        if (texts[kind - 1])
            ParseInto(static_cast<int>(kind), texts[kind - 1]);
}

void SharePrivilege::ParseKind3(const std::string& text)
{
    Parse(nullptr, nullptr, text.c_str());
    Sort();
}

void SharePrivilege::CopyDomainFrom(const SharePrivilege& other)
{
    skip_smb_perm_ = other.skip_smb_perm_;
    // The local and LDAP lists of this object are left in place.
    for (int kind = 1; kind <= static_cast<int>(kKindCount); ++kind)
        for (Category category : {kDomainUsers, kDomainGroups})
            lists_[Slot(kind, category)] = other.lists_[Slot(kind, category)];
    Sort();
}

void SharePrivilege::Sort()
{
    // A fixed order makes the joined texts, and so GetHash, independent of the order in which the
    // names were added.
    for (std::vector<std::string>& list : lists_)
        std::sort(list.begin(), list.end());
}

std::string SharePrivilege::JoinKind(size_t kind_index) const
{
    std::string joined;
    for (size_t category = 0; category < kCategoryCount; ++category) {
        // The enum puts the three group categories last, so one comparison decides whether the "@"
        // removed by parsing is put back.
        const char* prefix = category >= kLocalGroups ? "@" : "";
        for (const std::string& name : lists_[kind_index * kCategoryCount + category]) {
            // Testing the whole text, not the current category, keeps empty categories from
            // leaving stray commas: local user "joe" and LDAP group "ops@corp" give
            // "joe,@ops@corp".
            if (!joined.empty())
                joined += ',';
            joined += prefix;
            joined += name;
        }
    }
    return joined;
}

std::string SharePrivilege::GetHash() const
{
    // The lists are hashed in their present order. Parse alone does not sort, so call Sort before
    // comparing hashes after it.
    return MD5Hex((skip_smb_perm_ ? "1" : "0") + JoinKind1() + JoinKind2() + JoinKind3());
}

int SharePrivilege::Load(const std::string& share_name)
{
    SdkLock lock;
    QOVASHARE* record = GetShareRecord(share_name);
    if (!record)
        return -1;
    // The same bit that share_record.h names kSkipSmbPermissions.
    skip_smb_perm_ = (record->status & 0x1000) != 0;
    // The temporary strings live until Parse returns, which keeps these pointers valid. None of
    // them is null, so all three kinds are parsed.
    Parse(Text(record->rw_list).c_str(), Text(record->ro_list).c_str(), Text(record->na_list).c_str());
    Sort();
    QOVAShareFree(record);
    return 0;
}

int SharePrivilege::Save(const std::string& share_name)
{
    SdkLock lock;
    // Starting from a freshly read record lets the update carry the share's other fields along as
    // the platform gave them.
    QOVASHARE* record = GetShareRecord(share_name);
    if (!record)
        return -1;
    // The record frees only its own texts: lend it ours for the update and
    // put its own back before freeing it.
    char* own_rw = record->rw_list;
    char* own_ro = record->ro_list;
    char* own_na = record->na_list;
    // These strings need names and must stay unchanged until the update is done, because the
    // record points straight into their buffers.
    std::string kind1 = JoinKind1(), kind2 = JoinKind2(), kind3 = JoinKind3();
    record->rw_list = kind1.data();
    record->ro_list = kind2.data();
    record->na_list = kind3.data();
    int status = 0;
    int result = 0;
    // The flag goes into the record before the update that sends it. If setting it fails, the
    // update is not attempted.
    if (VLIBShareIsSkipSmbPermSet(record, skip_smb_perm_ ? 1 : 0) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): VLIBShareIsSkipSmbPermSet(%s): Error code %d\n",
                    __LINE__, share_name.c_str(), VLIBCErrGet());
        status = -1;
    } else if ((result = QOVAShareUpdate(record)) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAShareUpdate(%s): %d, Error code %d\n", __LINE__,
                    share_name.c_str(), result, VLIBCErrGet());
        status = -1;
    } else {
        Logger::Log(7, kComponent, "[DEBUG] sdk-cpp(%d): privilege is successfully set\n", __LINE__);
    }
    // All three branches above arrive here, so the record gets its own pointers back after a
    // failure too.
    record->rw_list = own_rw;
    record->ro_list = own_ro;
    record->na_list = own_na;
    QOVAShareFree(record);
    return status;
}

} // namespace SDK
