/*
 * Answers domain queries from the description's directory and user list. Each function first calls
 * DescriptionFor with its own name, so an unreadable description or an entry for that name under
 * "failures" ends in -1 before the arguments are looked at. The shared pointer it gets is held
 * until return, which keeps references into the description valid even if another thread loads a
 * newer one. Results leave through CopyOut for texts and ReplaceItems for lists.
 */
#include "appliance/sdk/domain.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <string>
#include <vector>

int WINIQuery1(char* name, int size, int* flag1, int* flag2)
{
    auto d = appliance::DescriptionFor("WINIQuery1");
    if (!d)
        return -1;
    if (!flag1 || !flag2) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const appliance::Directory& dir = d->directory;
    if (appliance::CopyOut(dir.domain_joined ? dir.domain_name : "", name, size) < 0)
        return -1;
    // The fallback for both flags; when flags are given, ReadDirectory has ensured there are two.
    int joined = dir.domain_joined ? 1 : 0;
    *flag1 = dir.domain_flags.empty() ? joined : dir.domain_flags[0];
    *flag2 = dir.domain_flags.empty() ? joined : dir.domain_flags[1];
    return 0;
}

int QOVAWinsEnumAllDomains(PVLIBSZLIST* list)
{
    auto d = appliance::DescriptionFor("QOVAWinsEnumAllDomains");
    if (!d)
        return -1;
    const appliance::Directory& dir = d->directory;
    std::vector<std::string> domains;
    if (dir.domain_joined) {
        if (dir.trusted_domains.empty()) {
            APPLIANCE_FAIL(VLIB_ERR_NO_TRUSTED_DOMAIN);
            return -1;
        }
        domains.push_back(dir.domain_name);
        domains.insert(domains.end(), dir.trusted_domains.begin(), dir.trusted_domains.end());
    }
    return appliance::ReplaceItems(list, domains);
}

int QOVAWinsDomSIDGet(char* buffer, int size)
{
    auto d = appliance::DescriptionFor("QOVAWinsDomSIDGet");
    if (!d)
        return -1;
    if (!d->directory.domain_joined) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return appliance::CopyOut(d->directory.domain_sid, buffer, size) < 0 ? -1 : 1;
}

int QOVAWinsDomainUserEnum(PVLIBSZLIST* list, const char* domain)
{
    auto d = appliance::DescriptionFor("QOVAWinsDomainUserEnum");
    if (!d)
        return -1;
    if (!domain) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const appliance::Directory& dir = d->directory;
    if (!dir.domain_joined) {
        APPLIANCE_FAIL(VLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    if (dir.trusted_domains.empty()) {
        APPLIANCE_FAIL(VLIB_ERR_NO_TRUSTED_DOMAIN);
        return -1;
    }
    // The backslash is part of the prefix so that "CORP" matches "CORP\ann" but not "CORP2\ann".
    // The comparison is case-sensitive.
    const std::string prefix = std::string(domain) + "\\";
    const bool own = dir.domain_name == domain;
    std::vector<std::string> names;
    for (const appliance::User& user : d->users) {
        if (user.kind != 2)
            continue;
        if (user.name.compare(0, prefix.size(), prefix) == 0 || (own && user.name.find('\\') == std::string::npos))
            names.push_back(user.name);
    }
    return appliance::ReplaceItems(list, names);
}
