/*
 * Lists the platform's user names of one kind, narrowed by a search text and cut to a page.
 * EnumUsersByType fetches the whole kind into a temporary NameList, which frees itself on each way
 * out, then walks it once and copies the wanted names to the caller's list. It returns the number
 * of all matches, not of the names copied, so a caller can work out the pages.
 */
#include "adminapi/user_enumeration.h"

#include "adminapi/handler_log.h"
#include "adminapi/page_bounds.h"
#include "appliance/sdk/codepage.h"
#include "appliance/sdk/domain.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/user.h"

namespace {

// The platform's account kinds.
constexpr int kLocalKind = 1;
constexpr int kDomainKind = 2;
constexpr int kLdapKind = 8;

// Every user name of the query's kind into *names; the count or -1.
int EnumerateKind(const UserQuery& query, PVLIBSZLIST* names)
{
    if (query.user_type == "ldap")
        return QOVAUserEnum(names, kLdapKind);
    if (query.user_type != "domain")
        return QOVAUserEnum(names, kLocalKind);
    int count = QOVAWinsDomainUserEnum(names, query.domain_name.c_str());
    if (count >= 0)
        return count;
    // Without a trusted domain the platform's own domain kind is listed instead. Any other domain
    // error ends as an empty list with count 0, not as a failure.
    if (VLIBCErrGet() == VLIB_ERR_NO_TRUSTED_DOMAIN)
        return QOVAUserEnum(names, kDomainKind);
    VLIBCSzListClear(*names);
    return 0;
}

}  // namespace

// The allocation can fail, so users of a NameList test `list` before using it.
NameList::NameList() : list(VLIBCSzListAlloc(kNameListCapacity)) {}

NameList::~NameList() { VLIBCSzListFree(list); }

bool UpperCaseForMatch(const std::string& text, std::string& out)
{
    char buffer[kUpperNameBytes];
    if (VLIBCUnicodeUTF8StrUpper(text.c_str(), buffer, sizeof buffer) == -1) {
        HandlerSyslog(__LINE__, "VLIBCUnicodeUTF8StrUpper failed, str=%s.", text.c_str());
        return false;
    }
    out = buffer;
    return true;
}

int EnumUsersByType(const UserQuery& query, PVLIBSZLIST* out)
{
    if (!out || !*out || (query.paged && (query.start < 0 || query.limit < 0))) {
        HandlerSyslog(__LINE__, "Invalid parameters");
        return -1;
    }
    NameList all;
    if (!all.list) {
        HandlerSyslog(__LINE__, "Out of memory");
        return -1;
    }
    const int count = EnumerateKind(query, &all.list);
    if (count < 0) {
        HandlerSyslog(__LINE__, "enum user fail");
        return -1;
    }
    std::string wanted;
    // Converted once, ahead of the loop; an empty search leaves `wanted` empty, which matches
    // every name.
    if (!query.query.empty() && !UpperCaseForMatch(query.query, wanted))
        return -1;
    int64_t matched = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = VLIBCSzListGet(all.list, i);
        // Skipped names are not counted either. The comparison is exact, so "Guest" would stay.
        if (!name || std::string(name) == "guest")
            continue;
        if (!wanted.empty()) {
            std::string upper;
            // Matches anywhere in the name: "ann" finds "Joanna". A name that cannot be converted
            // is left out without ending the listing.
            if (!UpperCaseForMatch(name, upper) || upper.find(wanted) == std::string::npos)
                continue;
        }
        if (!query.paged || OnPage(matched, query.start, query.limit)) {
            if (VLIBCSzListPush(out, name) < 0) {
                HandlerSyslog(__LINE__, "VLIBCSzListPush failed");
                return -1;
            }
        }
        // Also counts matches off the page, so at the test above it is the name's zero-based
        // position among all matches.
        ++matched;
    }
    return static_cast<int>(matched);
}
