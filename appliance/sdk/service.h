// Home-folder services and directory-service facts from the description.
#pragma once

// 1 when user homes are on for account kind `kind` (1 local, 2 domain,
// 8 LDAP), 0 when off; -1 for another kind or on failure. `flags`: pass 0.
int QOVAServiceUserHomeIsEnabled(int kind, int flags);

// 1 when the appliance is bound to an LDAP server, else 0; -1 on failure.
int QOVALDAPIsBinded(int flags);

// LDAP facts into `buffer`: 0 on success, -1 when unbound or on failure.
int QOVALDAPDomainName(char* buffer, int size);
int QOVALDAPUriGet(char* buffer, int size);
int QOVALDAPLoginSuffixGet(char* buffer, int size);

// The workgroup into `buffer`; 0 / -1.
int QOVAWorkgroupGet(char* buffer, int size);
