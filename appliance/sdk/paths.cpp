/*
 * Compares paths purely as text, without touching the file system.
 */
#include "appliance/sdk/paths.h"

namespace appliance {

bool PathHolds(const std::string& root, const std::string& path)
{
    if (root.empty() || path.compare(0, root.size(), root) != 0)
        return false;
    // A root ending in '/' already stops at a component boundary.
    return path.size() == root.size() || path[root.size()] == '/' || root.back() == '/';
}

} // namespace appliance
