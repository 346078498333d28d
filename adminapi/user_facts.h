// Facts of one appliance user that several actions need.
#pragma once

#include <string>

// The user may use the package now: the platform knows the account, it
// has not expired, the user database holds it and the administrator has
// not disabled it (attribute bit 1).
bool IsPlatformUserEnabled(const std::string& name);

// The part of the user's home below its share-bin folder, the home found
// by account kind (8 LDAP, 2 domain, anything else local) and resolved;
// "" (logged) when any step fails or the share-bin folder does not hold
// the home.
std::string GetUserHomePath(const std::string& name, int kind);
