/*
 * Answers questions about home services and directory settings from the appliance description. The
 * text getters share one helper, which is told the field to read and whether an LDAP binding is
 * required; the integer getters read their flags directly. Each failure path returns -1, so
 * callers must not take a nonzero result for "on".
 */
#include "appliance/sdk/service.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <string>

namespace {

// One text of the directory facts; LDAP texts only while bound.
int DirectoryText(const char* function, bool needs_ldap,
                  std::string appliance::Directory::*field, char* buffer, int size)
{
    if (appliance::InjectedFailure(function))
        return -1;
    auto d = appliance::CurrentDescription();
    if (!d)
        return -1;
    // Stored LDAP texts are withheld while unbound, even if the description still holds them. The
    // workgroup getter passes false and therefore works without a binding.
    if (needs_ldap && !d->directory.ldap_bound) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The member pointer selects the text, so a new getter needs only a field and its binding
    // rule.
    return appliance::CopyOut(d->directory.*field, buffer, size);
}

} // namespace

int QOVAServiceUserHomeIsEnabled(int kind, int)
{
    auto d = appliance::DescriptionFor("QOVAServiceUserHomeIsEnabled");
    if (!d)
        return -1;
    // Kinds are matched as whole values, not as bits: 3 is refused rather than read as local plus
    // domain.
    switch (kind) {
    case appliance::kLocalAccount:
        return d->home_service.local ? 1 : 0;
    case appliance::kDomainAccount:
        return d->home_service.domain ? 1 : 0;
    case appliance::kLdapAccount:
        return d->home_service.ldap ? 1 : 0;
    default:
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
}

int QOVALDAPIsBinded(int)
{
    auto d = appliance::DescriptionFor("QOVALDAPIsBinded");
    if (!d)
        return -1;
    return d->directory.ldap_bound ? 1 : 0;
}

int QOVALDAPDomainName(char* buffer, int size)
{
    return DirectoryText("QOVALDAPDomainName", true, &appliance::Directory::ldap_domain, buffer,
                         size);
}

int QOVALDAPUriGet(char* buffer, int size)
{
    return DirectoryText("QOVALDAPUriGet", true, &appliance::Directory::ldap_uri, buffer, size);
}

int QOVALDAPLoginSuffixGet(char* buffer, int size)
{
    return DirectoryText("QOVALDAPLoginSuffixGet", true,
                         &appliance::Directory::ldap_login_suffix, buffer, size);
}

int QOVAWorkgroupGet(char* buffer, int size)
{
    return DirectoryText("QOVAWorkgroupGet", false, &appliance::Directory::workgroup, buffer,
                         size);
}
