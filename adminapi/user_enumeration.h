// The appliance users of one kind, filtered by a name query and cut into
// pages: what the privilege page and batch enabling list.
#pragma once

#include <cstdint>
#include <string>

#include "appliance/sdk/szlist.h"

struct UserQuery {
    bool paged = false;
    int64_t start = 0;  // first match of the page (from 0); paged only
    int64_t limit = 0;  // matches on the page; paged only
    std::string domain_name;
    std::string query;      // "" lists every name
    std::string user_type;  // "ldap", "domain", anything else local
};

// Capacity of the platform's name lists to begin with (they grow).
inline constexpr int kNameListCapacity = 1024;

// A platform name list, freed at the end of its scope; `list` is null when
// it could not be allocated.
struct NameList {
    PVLIBSZLIST list;
    NameList();
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;
};

// Bytes of an upper-cased name or query, NUL included.
inline constexpr int kUpperNameBytes = 492;

// `text` upper-cased by the platform (for letter-case-free matching);
// false (system log "VLIBCUnicodeUTF8StrUpper failed, str=<text>.") when
// it is not UTF-8 or does not fit kUpperNameBytes.
bool UpperCaseForMatch(const std::string& text, std::string& out);

// Pushes onto *out the names of the kind's users (platform order), "guest"
// left out, that contain the query (letter case aside): all of them, or
// only the page when paged. The number of matching names (the total of
// every page); -1 (system log) when out is missing, a paged bound is
// negative, the enumeration fails, the query cannot be upper-cased, or a
// push fails (so a caller never meets fewer names than the count
// promises). A domain enumeration that fails because the appliance has
// no trusted domains lists the domain accounts instead; any other failure
// of it lists none.
int EnumUsersByType(const UserQuery& query, PVLIBSZLIST* out);
