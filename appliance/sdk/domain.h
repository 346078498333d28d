// Windows-domain facts from the description's "directory".
#pragma once

#include "appliance/sdk/szlist.h"

// The joined domain's name into `name` ("" when not joined) and the
// domain's two state flags: both 1 when joined, both 0 when not, unless
// directory.domain_flags gives them. 0; -1 on failure (flags untouched).
int WINIQuery1(char* name, int size, int* flag1, int* flag2);

// Replaces the list's items by the domains the appliance sees: the joined
// domain, then the trusted ones; none when not joined. The count; -1 on
// failure, VLIB_ERR_NO_TRUSTED_DOMAIN when joined without trusted domains.
int QOVAWinsEnumAllDomains(PVLIBSZLIST* list);

// The joined domain's SID (directory.domain_sid) into `buffer`: 1; -1 when
// not joined (VLIB_ERR_BAD_ARGUMENT) or on failure.
int QOVAWinsDomSIDGet(char* buffer, int size);

// Replaces the list's items by the users of `domain` (kind-2 users named
// "<domain>\<name>", and for the joined domain also those without a "\").
// The count; -1 on failure: VLIB_ERR_NO_TRUSTED_DOMAIN when joined without
// trusted domains (ask for the joined domain's own users by kind then),
// VLIB_ERR_NOT_SUPPORTED when not joined.
int QOVAWinsDomainUserEnum(PVLIBSZLIST* list, const char* domain);
