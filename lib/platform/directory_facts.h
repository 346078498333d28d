// Directory-service facts from the platform under SDK::sdk_mutex: domain
// and LDAP state, home services, workgroup, domain SID, LDAP server and
// login suffix, administrators-group membership. Failures are logged
// under "default_component" and answer false or "".
//
// IsDomainJoined and IsLdapBinded are stricter than IsDomainEnabled and
// IsLdapEnabled (directory_service.h): they take only the value 1.
#pragma once

#include <string>

namespace SDK {

// What the platform says of a directory service or home-folder service:
// kServiceUnknown when its query failed, which callers that remove
// accounts must not read as off.
enum ServiceState : int { kServiceUnknown = -1, kServiceOff = 0, kServiceOn = 1 };
// On when the domain query's two flags are exactly 1.
ServiceState DomainJoinState();
// On when the LDAP bind query answers exactly 1.
ServiceState LdapBindState();
// The home-folder service for domain users / LDAP users.
ServiceState DomainUserHomeState();
ServiceState LdapUserHomeState();

// The booleans below are the states above read as "on"; unknown is false.
// The domain query succeeds and both of its flags are exactly 1.
bool IsDomainJoined();
// The LDAP bind query answers exactly 1.
bool IsLdapBinded();
// The home-folder service is on for domain users / LDAP users.
bool IsDomainUserHomeEnabled();
bool IsLdapUserHomeEnabled();

// The appliance's workgroup.
std::string GetWorkgroup();
// The SID of the joined domain.
std::string GetDomainSid();
// The LDAP server: the directory URI without its scheme and "://" (a URI
// without "://" whole).
std::string GetLdapServer();
// The suffix of LDAP login names.
std::string GetLdapLoginSuffix();

// `name` belongs to the administrators group; false when it does not or
// the query fails (logged).
bool IsAdminGroupMember(const std::string& name);

} // namespace SDK
