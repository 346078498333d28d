// Notices to the appliance's file index about a changed path, under
// SDK::sdk_mutex. Each tells both index interfaces and always returns 0:
// a missed notice only delays the index, so callers never fail on it.
#pragma once

#include <string>

namespace SDK {

int IndexNotice1(const std::string& path);
int IndexNotice2(const std::string& path);
int IndexNotice7(const std::string& path);

} // namespace SDK
