// Appliance groups and the administrators group, from the description.
// A user belongs to a group when listed as a member or when the group is
// the user's primary group.
#pragma once

#include "appliance/sdk/szlist.h"

#include <cstdint>

struct QOVAGROUP {
    char* name;
    uint32_t gid;
    int type;       // account kind: 1 local, 2 domain, 8 LDAP
    char** members; // listed member names, NULL-terminated
};

// The record of `name` into *out (free it with QOVAGroupFree); 0 / -1
// (VLIB_ERR_NO_SUCH_GROUP).
int QOVAGroupGet(const char* name, QOVAGROUP** out);
void QOVAGroupFree(QOVAGROUP* group);

// Replaces the list's items by the names of every group of kind `type`;
// the count, or -1.
int QOVAGroupEnum(PVLIBSZLIST* list, int type);

// Replaces the list's items by the members of group `name`: the listed
// ones, then users whose primary group it is; the count, or -1.
int QOVAGroupListMember(const char* name, PVLIBSZLIST* list);

// 1 when the user is in the administrators group, 0 when not; -1 when the
// user is unknown (VLIB_ERR_NO_SUCH_USER) or there is no description.
// `flags` is reserved (pass 0).
int VLIBGroupIsAdminGroupMem(const char* name, int flags);
int VLIBGroupIsAdminGroupMemByUid(uint32_t uid, int flags);

// A new list of the decimal ids of every group of the user, the primary
// group first (free it with VLIBCSzListFree); null on failure.
PVLIBSZLIST VLIBGroupInfoListGet(const char* name, int flags);
