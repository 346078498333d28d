/*
 * Maps a request's usertype text to the numbers, refusal key and audit record its change needs.
 * The functions share no state. KindOf and DirectoryRefusal compare the text exactly, case
 * included, so "LDAP" counts as local and meets no directory check.
 */
#include "adminapi/privilege_change.h"

#include "pkgctl/user_records.h"
#include "platform/directory_service.h"

namespace {

// The activity-log type of a user enabled or disabled.
constexpr int kUserAuditType = 1;

}  // namespace

AccountKind KindOf(const std::string& usertype)
{
    if (usertype == "ldap")
        return {8, kUserTypeLdap};
    if (usertype == "domain")
        return {2, kUserTypeDomain};
    return {1, kUserTypeLocal};
}

const char* DirectoryRefusal(const std::string& usertype)
{
    if (usertype == "ldap" && !(IsLdapUserHomeEnabled() && IsLdapEnabled()))
        return "ldap_home_disabled";
    if (usertype == "domain" && !(IsDomainUserHomeEnabled() && IsDomainEnabled()))
        return "domain_home_disabled";
    // Local users, and unknown kinds, need no directory service.
    return nullptr;
}

db::Log UserAudit(const std::string& usertype, const std::string& name, bool enabled)
{
    db::Log entry;
    entry.type = kUserAuditType;
    entry.s_args = {usertype, name};
    entry.p_args = {enabled ? "1" : "0"};
    return entry;
}
