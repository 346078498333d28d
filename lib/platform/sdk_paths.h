// Volume and share-bin paths from the platform, under SDK::sdk_mutex.
// Each gives "" on failure (logged under "default_component").
#pragma once

#include <string>

namespace SDK {

// The root folder of the volume that holds `path`.
std::string GetVolumePath(const std::string& path);

// The share-bin folder for the share that holds `path`.
std::string GetShareBinPath(const std::string& path);

} // namespace SDK
