// Path resolution, volume, share-bin and share paths from the platform,
// under SDK::sdk_mutex. Each string result is "" on failure (logged under
// "default_component").
#pragma once

#include <string>

namespace SDK {

// The root folder of the volume that holds `path`.
std::string GetVolumePath(const std::string& path);

// The share-bin folder for the share that holds `path`.
std::string GetShareBinPath(const std::string& path);

// The canonical form of an existing `path` (links followed): 0 with `out`
// set, or -1 with `out` unchanged.
int PathResolve(const std::string& path, std::string& out);

// The name, and the path, of the shared folder that holds `path`.
std::string GetShareNameOfPath(const std::string& path);
std::string GetSharePathOfPath(const std::string& path);

} // namespace SDK
