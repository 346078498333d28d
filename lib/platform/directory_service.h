// Directory-service state straight from the platform (without the SDK
// lock; the SDK wrappers offer the same facts under the lock with their own
// comparisons). Each test answers false when the platform call fails.
#pragma once

#include <list>
#include <string>

// The buffer the platform's LDAP domain name is read into, as its own
// callers size it.
inline constexpr int kLdapDomainNameBytes = 1024;

// Bound to an LDAP directory (any positive answer).
bool IsLdapEnabled();
// Joined to a Windows domain: the domain query succeeds and both of its
// flags are non-zero.
bool IsDomainEnabled();
// The home-folder service is on for LDAP users / domain users (exactly 1).
bool IsLdapUserHomeEnabled();
bool IsDomainUserHomeEnabled();

// Appends the domains the appliance sees, in the platform's order; when
// there are no trusted domains, the joined domain's own name alone. 0; -1
// (logged to the system log) on failure, with what was appended kept.
int EnumAllDomains(std::list<std::string>& domains);

// The LDAP domain name the platform reports: 0 with `name` set; -1 (nothing
// logged, `name` untouched) when it cannot be had (not bound, say).
int GetLdapDomainName(std::string& name);
