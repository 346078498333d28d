// Path tests shared by the stand-in's lookups.
#pragma once

#include <string>

namespace appliance {

// True when `root` holds `path` by whole components ("/v1" holds "/v1" and
// "/v1/x", not "/v10").
bool PathHolds(const std::string& root, const std::string& path);

} // namespace appliance
