// The cache agents: thread-safe owners of the in-process caches, one per
// source of accounts (the appliance's own, the LDAP directory, the Windows
// domains) and one for shares. Every operation holds the agent's own mutex
// for its whole run and never takes another agent's, so there is no lock
// order to keep. Records leave an agent only as copies.
//
// Messages go to "nxocache_debug".
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "platform/name_collation.h"
#include "platform/record_caches.h"
#include "platform/source_caches.h"

namespace NXOCache {

class UserGroupAgent {
public:
    UserGroupAgent() = default;
    virtual ~UserGroupAgent() = default;
    UserGroupAgent(const UserGroupAgent&) = delete;
    UserGroupAgent& operator=(const UserGroupAgent&) = delete;

    virtual void Clear() = 0;
    // Starts the source afresh (records load again on lookup): 0 / -1.
    virtual int Reload() = 0;
    virtual int ReloadUsers() = 0;
    virtual int ReloadGroups() = 0;
    // A copy of the user's record: 0; -1 (logged, `out` untouched).
    virtual int GetUser(const std::string& name, UserGroupCache::User& out) = 0;

protected:
    std::mutex mutex_;
};

// The appliance's own accounts, under the source name "local".
class Local : public UserGroupAgent {
public:
    void Clear() override;
    int Reload() override;
    int ReloadUsers() override;
    int ReloadGroups() override;
    int GetUser(const std::string& name, UserGroupCache::User& out) override;
    void InvalidateUser(const std::string& name);
    int ReloadUser(const std::string& old_name, const std::string& new_name);
    void RemoveGroup(const std::string& name);

private:
    LocalCache cache_;
};

// The LDAP directory, under the LDAP domain name the platform gives.
class LDAP : public UserGroupAgent {
public:
    void Clear() override;
    // Cleared; when bound, the cache reloads under the platform's LDAP
    // domain name: 0; -1 when the name cannot be had or the reload fails.
    // Not bound: 0 with a note.
    int Reload() override;
    int ReloadUsers() override;
    int ReloadGroups() override;
    int GetUser(const std::string& name, UserGroupCache::User& out) override;
    std::string GetDomainName();

private:
    LDAPCache cache_;
};

// One cache per Windows domain the appliance sees.
class Domain : public UserGroupAgent {
public:
    // No domains.
    void Clear() override;
    // The domains afresh from the platform (none while the domain service
    // is off, 0): 0; -1 when they cannot be listed, or when one failed to
    // start (that one is left out, the others are kept).
    int Reload() override;
    // Each domain in turn; -1 when any failed (the walk goes on).
    int ReloadUsers() override;
    int ReloadGroups() override;
    // A name "DOMAIN\\user" looked up in that domain's cache; -1 (logged)
    // without a backslash or for a domain not held.
    int GetUser(const std::string& name, UserGroupCache::User& out) override;
    bool HasDomain(const std::string& name);
    // The domains' names in the order they were loaded. 0.
    int ListDomainNames(std::list<std::string>& out);

private:
    // ReloadUsers (users true) or ReloadGroups of every domain.
    int ReloadEach(bool users);

    std::list<DomainCache> domains_;
    std::map<std::string, std::list<DomainCache>::iterator, NameCollation> index_;
};

class ShareAgent {
public:
    ShareAgent() = default;
    ShareAgent(const ShareAgent&) = delete;
    ShareAgent& operator=(const ShareAgent&) = delete;

    // Every share the platform lists becomes known (records load lazily):
    // 0; -1 (logged, cache untouched) when the shares cannot be listed.
    int Reload();
    void Clear();
    // Known, loaded or not.
    bool HasShare(const std::string& name);
    void RemoveShare(const std::string& name);
    // The known names in collation order.
    std::list<std::string> ListShareNames();
    // A copy of the share's record: 0; -1.
    int GetShare(const std::string& name, Share& out);
    // The default key of an encryption share (kept in the cached record
    // once read): 0; -1 when the share or its key cannot be had.
    int GetShareKey(const std::string& name, std::string& key);
    // The share renamed: old dropped, new loaded on its next lookup. 0.
    int ReloadShare(const std::string& old_name, const std::string& new_name);
    // A share the platform has just made becomes known when it is internal
    // or an encryption share: 0; -1 (logged) when the platform does not
    // give it or it is ignored (on a USB or eSATA disk or a gluster volume
    // and not encrypted).
    int AddShare(const std::string& name);

private:
    std::mutex mutex_;
    ShareCache cache_;
};

} // namespace NXOCache
