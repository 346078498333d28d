// Appliance users (local, domain and LDAP accounts) from the description.
#pragma once

#include "appliance/sdk/szlist.h"

#include <cstdint>

struct QOVAUSER {
    char* name;
    uint32_t uid;
    uint32_t gid;
    char* home;
    int type;         // account kind: 1 local, 2 domain, 8 LDAP
    long long expire; // seconds since 1970 after which it is expired; 0 never
};

// The record of `name` into *out (free it with QOVAUserFree).
// 0; -1 when unknown (VLIB_ERR_NO_SUCH_USER) or no description.
int QOVAUserGet(const char* name, QOVAUSER** out);
void QOVAUserFree(QOVAUSER* user);

// 1 when an account with this expiry value has expired now, else 0.
int QOVAUserIsExpired(long long expire);

// Replaces the list's items by the names of every user of kind `type`, in
// the description's order; the count, or -1.
int QOVAUserEnum(PVLIBSZLIST* list, int type);

// The user's home folder into `buffer`; 0 / -1 (unknown user, or a
// buffer too small). Callers pick the call by the account's kind.
int QOVAServiceHomePathGet(const char* name, char* buffer, int size);
int QOVADomainUserHomePathGet(const char* name, char* buffer, int size);
int QOVALDAPUserHomePathGetEx(const char* name, uint32_t uid, uint32_t gid, char* buffer,
                              int size);

// The stored spelling of a login name: 1 with `buffer` = the name of the
// user whose name matches `name` apart from ASCII letter case, when it is
// spelt differently; 0 (buffer untouched) when it is spelt the same or no
// user matches; -1 on failure (a buffer too small).
int QOVAUserLoginNameConvert(const char* name, char* buffer, int size);
