// Directory-service state under the SDK lock. Binding and joining are
// tested strictly (exactly 1 / both flags 1), unlike directory_service.h,
// which takes any non-zero answer; callers keep whichever they call.
#pragma once

namespace SDK {

// Joined to a Windows domain: the domain query succeeds and both of its
// flags are 1.
bool IsDomainJoined();
// Bound to an LDAP directory: the platform answers exactly 1.
bool IsLdapBinded();
// The home-folder service is on for domain / LDAP users (exactly 1).
bool IsDomainUserHomeEnabled();
bool IsLdapUserHomeEnabled();

} // namespace SDK
