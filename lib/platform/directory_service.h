// Directory-service state straight from the platform (without the SDK
// lock; the SDK wrappers offer the same facts under the lock with their own
// comparisons). Each test answers false when the platform call fails.
#pragma once

#include <list>
#include <string>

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
