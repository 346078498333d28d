/*
 * Looks for a mount point at or below a folder by comparing the folder's text with each
 * mount-table entry.
 */
#include "appliance/sdk/fs_mounts.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "foundation/mount_table.h"

#include <string>

int QOVAFSHasMountPoint(const char* path)
{
    if (appliance::InjectedFailure("QOVAFSHasMountPoint"))
        return -1;
    if (!path) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::string folder = path;
    // "/v1/docs/" becomes "/v1/docs", since the comparison below expects no trailing slash; "/"
    // itself stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (const MountEntry& entry : ReadMountTable()) {
        const std::string& point = entry.mount_point;
        if (point.compare(0, folder.size(), folder) != 0)
            continue;
        // A common prefix is not enough: for "/v1/a", the entry "/v1/ab" is skipped and "/v1/a/b"
        // counts. The root needs its own case because its slash is already part of the prefix.
        if (point.size() == folder.size() || folder == "/" || point[folder.size()] == '/')
            return 1;
    }
    return 0;
}
