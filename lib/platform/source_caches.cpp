/*
 * Holds the users and groups of one account source in two record lists, with local, domain and
 * LDAP variants. Reload empties everything, takes the new name and hands over to Refresh, which
 * either stops early because the source is disabled or runs both list reloads. Those reloads empty
 * their lists and fetch no names themselves. ListUsers and ListGroups work apart from the cached
 * lists: they ask the platform directly, under the SDK lock, and fill the caller's list.
 */
#include "platform/source_caches.h"

#include "appliance/sdk/group.h"
#include "appliance/sdk/szlist.h"
#include "appliance/sdk/user.h"
#include "foundation/logger.h"
#include "platform/directory_service.h"
#include "platform/sdk_mutex.h"

namespace {

const char kComponent[] = "nxocache_debug";
// Slots of the platform string list a name listing starts with.
constexpr int kNameListSlots = 1024;

// Both reloads (each runs): 0, or -1 when either failed.
int ReloadBoth(UserGroupCache::SourceCache& cache)
{
    // Both results are stored before they are tested, because calling the reloads inside the "||"
    // would skip the groups whenever the users failed.
    int users = cache.ReloadUsers();
    int groups = cache.ReloadGroups();
    return users < 0 || groups < 0 ? -1 : 0;
}

// The caller passes its own line, so the log shows which function found the domain disabled and
// not this helper.
void NoteDomainOff(int line)
{
    Logger::Log(6, kComponent, "[INFO] nxocache-domain(%d): Domain is disabled\n", line);
}

void NoteLdapOff(int line)
{
    Logger::Log(6, kComponent, "[INFO] nxocache-ldap(%d): LDAP is disabled\n", line);
}

} // namespace

namespace UserGroupCache {

int SourceCache::Reload(const std::string& name)
{
    // Clear also empties name_, so it has to come before the new name is stored.
    Clear();
    name_ = name;
    return Refresh();
}

void SourceCache::CopyFrom(const SourceCache& other)
{
    // The other cache must be a different object, since this empties the lists before they are
    // copied.
    Clear();
    name_ = other.name_;
    users_.CopyFrom(other.users_);
    groups_.CopyFrom(other.groups_);
}

void SourceCache::Clear()
{
    name_.clear();
    users_.Clear();
    groups_.Clear();
}

int SourceCache::GetUser(const std::string& name, User& out)
{
    auto found = users_.Get(name);
    if (found == users_.End()) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to get user '%s'\n", __LINE__, name.c_str());
        return -1;
    }
    // The caller gets a copy of the record; after a failed lookup its variable is left untouched.
    out = found->record;
    return 0;
}

int SourceCache::ReloadUser(const std::string& old_name, const std::string& new_name)
{
    if (users_.Reload(old_name, new_name) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to reload user: from %s to %s\n", __LINE__,
                    old_name.c_str(), new_name.c_str());
        return -1;
    }
    return 0;
}

void SourceCache::InvalidateUser(const std::string& name)
{
    users_.MarkNotLoaded(name);
}

void SourceCache::RemoveGroup(const std::string& name)
{
    groups_.Remove(name);
}

namespace {

// Kept apart from -1 so that the callers add their own log line just for a platform refusal.
// Outside, both become -1.
constexpr int kNoList = -2; // the string list could not be made (logged)

// One platform name listing into `out`: 0, -1 when the platform refuses,
// kNoList.
int ListNames(int (*enumerate)(PVLIBSZLIST*, int), int type, std::list<std::string>& out)
{
    SDK::SdkLock lock;
    PVLIBSZLIST list = VLIBCSzListAlloc(kNameListSlots);
    if (!list) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Out of memory\n", __LINE__);
        return kNoList;
    }
    // The enumeration receives the address of the pointer and may put another list there, so the
    // lines below use the pointer as it stands after the call.
    int result = enumerate(&list, type);
    if (result >= 0) {
        // Emptied just on success: a refusal leaves the caller's earlier names, while a listing
        // without names gives an empty list.
        out.clear();
        for (int i = 0; i < list->count; ++i)
            if (const char* name = VLIBCSzListGet(list, i))
                out.push_back(name);
    }
    // Freed on success and refusal alike; by now the names have been copied into the caller's
    // strings.
    VLIBCSzListFree(list);
    return result < 0 ? -1 : 0;
}

} // namespace

int SourceCache::ListUsers(int type, std::list<std::string>& out)
{
    int result = ListNames(QOVAUserEnum, type, out);
    if (result == -1)
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to list user\n", __LINE__);
    return result < 0 ? -1 : 0;
}

int SourceCache::ListGroups(int type, std::list<std::string>& out)
{
    int result = ListNames(QOVAGroupEnum, type, out);
    if (result == -1)
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to list group of type: %d\n", __LINE__, type);
    return result < 0 ? -1 : 0;
}

} // namespace UserGroupCache

int LocalCache::ReloadUsers()
{
    users_.Clear();
    return 0;
}

int LocalCache::ReloadGroups()
{
    groups_.Clear();
    return 0;
}

int LocalCache::Refresh()
{
    return ReloadBoth(*this);
}

int DomainCache::ReloadUsers()
{
    // Emptied before the domain is checked, so records from a time when it was enabled do not
    // remain. A disabled domain is a notice, not a failure, and still gives 0.
    users_.Clear();
    if (!IsDomainEnabled())
        NoteDomainOff(__LINE__);
    return 0;
}

int DomainCache::ReloadGroups()
{
    groups_.Clear();
    if (!IsDomainEnabled())
        NoteDomainOff(__LINE__);
    return 0;
}

int DomainCache::Refresh()
{
    // Returning here logs the notice once instead of once per reload. It also leaves the lists as
    // they are: after Reload they are already empty, but a direct call to Refresh keeps their
    // contents.
    if (!IsDomainEnabled()) {
        NoteDomainOff(__LINE__);
        return 0;
    }
    return ReloadBoth(*this);
}

int LDAPCache::ReloadUsers()
{
    users_.Clear();
    if (!IsLdapEnabled())
        NoteLdapOff(__LINE__);
    return 0;
}

int LDAPCache::ReloadGroups()
{
    if (!IsLdapEnabled())
        NoteLdapOff(__LINE__);
    // Runs whether or not LDAP is enabled; the check above just writes the notice.
    groups_.Clear();
    return 0;
}

int LDAPCache::Refresh()
{
    // As with the domain, a disabled source counts as success and the lists are not touched here.
    if (!IsLdapEnabled()) {
        NoteLdapOff(__LINE__);
        return 0;
    }
    return ReloadBoth(*this);
}
