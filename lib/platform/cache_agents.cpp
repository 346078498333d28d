/*
 * Wraps each cache in a mutex and connects it to the platform calls that say which domains or
 * shares exist. Most methods lock and pass the call on; the reloads, the domain lookup and the
 * share methods that call the platform do more. The mutex is not recursive, so a method that holds
 * it must not call another locking method of the same agent. Where the SDK lock is needed too, it
 * is taken after the agent's mutex, and that order has to stay the same everywhere.
 */
#include "platform/cache_agents.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/share.h"
#include "appliance/sdk/szlist.h"
#include "foundation/logger.h"
#include "platform/directory_service.h"
#include "platform/sdk_mutex.h"

namespace NXOCache {
namespace {

const char kComponent[] = "nxocache_debug";
// The source name of the appliance's own accounts.
const char kLocalSourceName[] = "local";
// Slots of the platform string list the share names start in.
constexpr int kNameListSlots = 1024;
// The kinds of share the enumeration lists: every local share.
constexpr int kShareEnumFlags = 0x301;

using Lock = std::lock_guard<std::mutex>;

} // namespace

// ---- Local ----------------------------------------------------------------

void Local::Clear()
{
    Lock lock(mutex_);
    cache_.Clear();
}

int Local::Reload()
{
    Lock lock(mutex_);
    if (cache_.Reload(kLocalSourceName) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-local(%d): Failed to reload local user group\n", __LINE__);
        return -1;
    }
    return 0;
}

int Local::ReloadUsers()
{
    Lock lock(mutex_);
    return cache_.ReloadUsers();
}

int Local::ReloadGroups()
{
    Lock lock(mutex_);
    return cache_.ReloadGroups();
}

int Local::GetUser(const std::string& name, UserGroupCache::User& out)
{
    Lock lock(mutex_);
    return cache_.GetUser(name, out);
}

void Local::InvalidateUser(const std::string& name)
{
    Lock lock(mutex_);
    cache_.InvalidateUser(name);
}

int Local::ReloadUser(const std::string& old_name, const std::string& new_name)
{
    Lock lock(mutex_);
    return cache_.ReloadUser(old_name, new_name);
}

void Local::RemoveGroup(const std::string& name)
{
    Lock lock(mutex_);
    cache_.RemoveGroup(name);
}

// ---- LDAP -----------------------------------------------------------------

void LDAP::Clear()
{
    Lock lock(mutex_);
    cache_.Clear();
}

int LDAP::Reload()
{
    Lock lock(mutex_);
    // Emptied before anything can fail, so a disabled service or a missing domain name leaves no
    // accounts from an earlier binding.
    cache_.Clear();
    if (!IsLdapEnabled()) {
        Logger::Log(6, kComponent, "[INFO] nxocache-ldap(%d): LDAP is disabled\n", __LINE__);
        return 0;
    }
    std::string domain;
    {
        // The inner block limits the SDK lock to the name query; it is released before the cache
        // reloads.
        SDK::SdkLock sdk;
        if (GetLdapDomainName(domain) < 0) {
            Logger::Log(3, kComponent, "[ERROR] nxocache-ldap(%d): Failed to get domain name\n", __LINE__);
            return -1;
        }
    }
    if (cache_.Reload(domain) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ldap(%d): Failed to reload ldap cache\n", __LINE__);
        return -1;
    }
    return 0;
}

int LDAP::ReloadUsers()
{
    Lock lock(mutex_);
    return cache_.ReloadUsers();
}

int LDAP::ReloadGroups()
{
    Lock lock(mutex_);
    return cache_.ReloadGroups();
}

int LDAP::GetUser(const std::string& name, UserGroupCache::User& out)
{
    Lock lock(mutex_);
    return cache_.GetUser(name, out);
}

std::string LDAP::GetDomainName()
{
    Lock lock(mutex_);
    // The name comes from the cache, not from a fresh platform query, so it reflects the last
    // reload.
    return cache_.GetName();
}

// ---- Domain ---------------------------------------------------------------

void Domain::Clear()
{
    Lock lock(mutex_);
    // The index holds iterators into the list, so it is emptied first and never points at
    // destroyed caches.
    index_.clear();
    domains_.clear();
}

int Domain::Reload()
{
    Lock lock(mutex_);
    // Repeats the two steps of Clear instead of calling it, because Clear would lock the mutex
    // already held here.
    index_.clear();
    domains_.clear();
    if (!IsDomainEnabled()) {
        Logger::Log(6, kComponent, "[INFO] nxocache-domain(%d): Domain is disabled\n", __LINE__);
        return 0;
    }
    std::list<std::string> names;
    if (EnumAllDomains(names) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-domain(%d): Failed to list domain\n", __LINE__);
        return -1;
    }
    int result = 0;
    for (const std::string& name : names) {
        // The cache is built in its place in the list, whose iterators stay valid while other
        // elements come and go; the index depends on that. Moving to a vector would break it.
        auto domain = domains_.emplace(domains_.end());
        if (domain->Reload(name) != 0) {
            Logger::Log(3, kComponent, "[ERROR] nxocache-domain(%d): Failed to initialize domain: %s\n", __LINE__,
                        name.c_str());
            // The failed cache is not in the index yet, so erasing it leaves no dangling iterator
            // behind. The -1 is remembered while the remaining domains still load.
            domains_.erase(domain);
            result = -1;
            continue;
        }
        // The key is the name the loaded cache reports, which need not be spelled like the listed
        // one. If two names are equal under the collation, the later cache takes the index entry,
        // while both stay in the list and are still reloaded and listed.
        index_.insert_or_assign(domain->GetName(), domain);
    }
    return result;
}

int Domain::ReloadEach(bool users)
{
    // The lock is taken here, so ReloadUsers and ReloadGroups must call this without holding it.
    Lock lock(mutex_);
    int result = 0;
    for (DomainCache& domain : domains_) {
        if ((users ? domain.ReloadUsers() : domain.ReloadGroups()) >= 0)
            continue;
        if (users)
            Logger::Log(3, kComponent, "[ERROR] nxocache-domain(%d): Failed to reload users in domain: %s\n",
                        __LINE__, domain.GetName().c_str());
        else
            Logger::Log(3, kComponent, "[ERROR] nxocache-domain(%d): Failed to reload group in domain %s\n",
                        __LINE__, domain.GetName().c_str());
        result = -1;
    }
    return result;
}

int Domain::ReloadUsers()
{
    return ReloadEach(true);
}

int Domain::ReloadGroups()
{
    return ReloadEach(false);
}

int Domain::GetUser(const std::string& name, UserGroupCache::User& out)
{
    Lock lock(mutex_);
    size_t backslash = name.find('\\');
    if (backslash == std::string::npos)
        Logger::Log(3, kComponent, "[ERROR] nxocache-domain(%d): Not a domain user: %s\n", __LINE__, name.c_str());
    // Only the part before the first backslash selects the domain, and the full name goes on to
    // its cache: "CORP\ann" is looked up under "CORP" and passed on unchanged. A name without a
    // backslash takes the same failure path as an unknown domain, so it logs two messages.
    auto domain = backslash == std::string::npos ? index_.end() : index_.find(name.substr(0, backslash));
    if (domain == index_.end()) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-domain(%d): No such domain: %s\n", __LINE__, name.c_str());
        return -1;
    }
    return domain->second->GetUser(name, out);
}

bool Domain::HasDomain(const std::string& name)
{
    Lock lock(mutex_);
    return index_.count(name) != 0;
}

int Domain::ListDomainNames(std::list<std::string>& out)
{
    Lock lock(mutex_);
    out.clear();
    for (const DomainCache& domain : domains_)
        out.push_back(domain.GetName());
    return 0;
}

// ---- ShareAgent -----------------------------------------------------------

int ShareAgent::Reload()
{
    Lock lock(mutex_);
    SDK::SdkLock sdk;
    PVLIBSZLIST list = VLIBCSzListAlloc(kNameListSlots);
    bool listed = false;
    if (!list)
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Out of memory\n", __LINE__);
    else if (QOVAShareEnum(&list, kShareEnumFlags) < 0)
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Fail to enumerate local shares\n", __LINE__);
    else
        listed = true;
    if (listed) {
        // The old names go only after the enumeration has succeeded, so a failed reload leaves the
        // agent answering from what it knew before.
        cache_.Clear();
        for (int i = 0; i < list->count; ++i)
            if (const char* name = VLIBCSzListGet(list, i))
                cache_.MarkNotLoaded(name);
    }
    // Freed on both the success and the failure path. The enumeration received the address of this
    // pointer, so the value it holds now is the one to free.
    if (list)
        VLIBCSzListFree(list);
    if (!listed) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to list shares\n", __LINE__);
        return -1;
    }
    return 0;
}

void ShareAgent::Clear()
{
    Lock lock(mutex_);
    cache_.Clear();
}

bool ShareAgent::HasShare(const std::string& name)
{
    Lock lock(mutex_);
    return cache_.Knows(name);
}

void ShareAgent::RemoveShare(const std::string& name)
{
    Lock lock(mutex_);
    cache_.Remove(name);
}

std::list<std::string> ShareAgent::ListShareNames()
{
    Lock lock(mutex_);
    return cache_.Names();
}

int ShareAgent::GetShare(const std::string& name, Share& out)
{
    Lock lock(mutex_);
    auto found = cache_.Get(name);
    if (found == cache_.End())
        return -1;
    // Assigned while the mutex is held, so a concurrent reload can't change the record halfway
    // through. A failed lookup leaves `out` as it was.
    out = found->record;
    return 0;
}

int ShareAgent::GetShareKey(const std::string& name, std::string& key)
{
    Lock lock(mutex_);
    // The key is read through the cached record itself, not a copy, so what GetKey stores there is
    // still present at the next call.
    auto found = cache_.Get(name);
    if (found == cache_.End())
        return -1;
    SDK::SdkLock sdk;
    return found->record.GetKey(key);
}

int ShareAgent::ReloadShare(const std::string& old_name, const std::string& new_name)
{
    Lock lock(mutex_);
    return cache_.Reload(old_name, new_name);
}

int ShareAgent::AddShare(const std::string& name)
{
    Lock lock(mutex_);
    SDK::SdkLock sdk;
    QOVASHARE* record = nullptr;
    if (QOVAShareGet(name.c_str(), &record) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to get share: %s, err=[0x%4X]\n", __LINE__,
                    name.c_str(), VLIBCErrGet());
        return -1;
    }
    // The decision goes on with what a failed conversion left in the
    // scratch record (its volume type stays internal).
    Share scratch;
    if (scratch.Load(record) < 0)
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to convert share: %s\n", __LINE__, name.c_str());
    // Released before the decision, so the early return below needs no cleanup of its own.
    QOVAShareFree(record);
    // An ignored share also gives -1, so callers can't tell it from a platform failure by the
    // result alone.
    if (!scratch.IsInternal() && !scratch.IsEncryptionShare()) {
        Logger::Log(6, kComponent, "[INFO] nxocache(%d): Ignore new share: %s\n", __LINE__, name.c_str());
        return -1;
    }
    // Only the name enters the cache. The scratch record served the decision and is dropped; the
    // real one loads at the first lookup.
    cache_.MarkNotLoaded(name);
    return 0;
}

} // namespace NXOCache
