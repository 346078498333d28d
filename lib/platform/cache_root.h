// The process-wide root of the in-process caches: one agent per source of
// accounts and one for shares (cache_agents.h), built on first use by
// NXOCache::GetInstance and destroyed at process exit. The root has no lock
// of its own; its agents lock themselves.
#pragma once

#include <string>

#include "platform/cache_agents.h"

namespace NXOCache {

class Root {
public:
    Local& GetLocal() { return local_; }
    LDAP& GetLdap() { return ldap_; }
    Domain& GetDomain() { return domain_; }
    ShareAgent& GetShareAgent() { return shares_; }

    // Reloads local accounts, LDAP, the domains and the share names, each
    // even when an earlier one failed: 0; -1 (logged) when any failed.
    int Reload();
    // A copy of the user's record from the agent its name's form picks:
    // "DOMAIN\\user" the domains, "user@domain" LDAP, else the local
    // accounts. 0; -1 (logged).
    int GetUser(const std::string& name, UserGroupCache::User& out);

private:
    Local local_;
    LDAP ldap_;
    Domain domain_;
    ShareAgent shares_;
};

// The one root (a function-local static: thread-safe first use).
Root& GetInstance();

} // namespace NXOCache
