// Facts of one appliance user that several actions need.
#pragma once

#include <string>

// The user may use the package now: the platform knows the account, it
// has not expired, the user database holds it and the administrator has
// not disabled it (attribute bit 1).
bool IsPlatformUserEnabled(const std::string& name);
