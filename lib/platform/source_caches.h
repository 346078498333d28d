// The user-and-group cache of one source of accounts (the appliance's own,
// one Windows domain, the LDAP directory): a name, a user cache and a group
// cache (record_caches.h), and the source's lists of names from the
// platform. Reloading a source fetches no record: it empties the caches and
// records come back one by one on lookup.
//
// Messages go to "nxocache_debug". No lock: the cache agents serialise.
#pragma once

#include <list>
#include <string>

#include "platform/record_caches.h"

namespace UserGroupCache {

class SourceCache {
public:
    SourceCache() = default;
    virtual ~SourceCache() = default;
    SourceCache(const SourceCache&) = delete;
    SourceCache& operator=(const SourceCache&) = delete;

    // Clear, take `name`, then Refresh's result.
    virtual int Reload(const std::string& name);
    // Empty the user / group cache (with the source's note when it is off).
    virtual int ReloadUsers() = 0;
    virtual int ReloadGroups() = 0;
    // Clears, then copies other's name and caches (CopyFrom of each).
    virtual void CopyFrom(const SourceCache& other);
    // ReloadUsers and ReloadGroups when the source is on: 0; -1 when either
    // failed. A source that is off answers 0 with a note.
    virtual int Refresh() = 0;

    std::string GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    // Name "" and both caches emptied.
    void Clear();

    // A copy of the user's record: 0; -1 (logged, `out` untouched) when it
    // cannot be had.
    int GetUser(const std::string& name, User& out);
    // The user renamed: old dropped, new loaded afresh on its next lookup. 0.
    int ReloadUser(const std::string& old_name, const std::string& new_name);
    // The user's record dropped; the next lookup loads it.
    void InvalidateUser(const std::string& name);
    // The group forgotten.
    void RemoveGroup(const std::string& name);

    // The platform's names of users / groups of account type `type`, in its
    // order: 0 with `out` replaced; -1 (logged, out untouched).
    int ListUsers(int type, std::list<std::string>& out);
    int ListGroups(int type, std::list<std::string>& out);

protected:
    std::string name_;
    UserCache users_;
    GroupCache groups_;
};

} // namespace UserGroupCache

// The appliance's own accounts ("local").
class LocalCache : public UserGroupCache::SourceCache {
public:
    int ReloadUsers() override;
    int ReloadGroups() override;
    int Refresh() override;
};

// One Windows domain: a note when the domain service is off.
class DomainCache : public UserGroupCache::SourceCache {
public:
    int ReloadUsers() override;
    int ReloadGroups() override;
    int Refresh() override;
};

// The LDAP directory: a note when the appliance is not bound.
class LDAPCache : public UserGroupCache::SourceCache {
public:
    int ReloadUsers() override;
    int ReloadGroups() override;
    int Refresh() override;
};
