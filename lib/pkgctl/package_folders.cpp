/*
 * Deletes the package data folder volume by volume, builds the repository path of a sync account,
 * and tests whether mounts rule a folder out for sync. The two mount tests look in opposite
 * directions: HasMountPointUnder searches the mount table for entries at or below a path, while
 * IsRemoteOrImageVolumePath finds the volume above the path and then asks for its file system
 * kind. No state is kept between calls, apart from the constant exclusion list.
 */
#include "pkgctl/package_folders.h"

#include <json/value.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "appliance/sdk/fs_kind.h"
#include "appliance/sdk/szlist.h"
#include "foundation/file_ops.h"
#include "foundation/logger.h"
#include "foundation/mount_table.h"
#include "foundation/path.h"
#include "platform/sdk_paths.h"
#include "pkgctl/package_stores.h"

namespace {

constexpr const char* kComponent = "service_ctrl_debug";
// Room for the volume paths of one appliance.
constexpr int kVolumeListCapacity = 1024;

}  // namespace

int RemoveConfFolders()
{
    Json::Value volumes;
    if (!Volume::VolumeListGet(volumes, false)) {
        syslog(LOG_ERR, "Fail to get volume info");
        return -1;
    }
    int result = 0;
    for (const Json::Value& volume : volumes["volume_list"]) {
        const std::string mount_point = volume["mount_point"].isString() ? volume["mount_point"].asString() : "";
        const std::string share_bin = SDK::GetShareBinPath(mount_point);
        // Without a share-bin folder the path would be "/@tarnwell" on the
        // system partition, which is no package data folder of a volume.
        if (share_bin.empty()) {
            Logger::Log(4, kComponent, "[WARNING] service-ctrl(%d): no share-bin folder on '%s'\n", __LINE__,
                        mount_point.c_str());
            continue;
        }
        const std::string folder = share_bin + "/@tarnwell";
        struct stat facts;
        // lstat looks at a link itself, so even a dangling one is found and goes on to removal.
        // The test comes before IsPathUnder so that a volume with nothing to remove does not turn
        // the result into -2.
        if (lstat(folder.c_str(), &facts) != 0 && errno == ENOENT)
            continue;
        // A share-bin folder that a setting or a link puts outside its
        // volume holds no package data of that volume.
        if (!IsPathUnder(mount_point, share_bin)) {
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): '%s' lies outside its volume '%s'\n", __LINE__,
                        share_bin.c_str(), mount_point.c_str());
            result = -2;
            continue;
        }
        if (FSRemove(ustring(folder.c_str())) < 0) {
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): cannot remove '%s'\n", __LINE__, folder.c_str());
            result = -2;
        }
    }
    return result;
}

int GetUserRepoPath(const std::string& user_name, std::string& path)
{
    if (user_name.empty())
        return -1;
    if (GetConfFolder(path) < 0)
        return -1;
    // With the data folder "/volume1/@tarnwell", "@photo" gives
    // "/volume1/@tarnwell/@pelq-share/@photo" and "anna" gives
    // "/volume1/@tarnwell/@sync-client/anna".
    path += user_name[0] == '@' ? "/@pelq-share/" : "/@sync-client/";
    path += user_name;
    return 0;
}

bool ContainsAny(const std::string& text, const std::list<std::string>& parts)
{
    for (const std::string& part : parts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

const std::list<std::string>& SnapshotMountExclusions()
{
    // Allocated once and never deleted, so the returned reference stays valid even while other
    // static objects are destroyed at exit.
    static const std::list<std::string>* exclusions = new std::list<std::string>{"#snapshot"};
    return *exclusions;
}

int HasMountPointUnder(const std::string& path, const std::list<std::string>& exclusions)
{
    if (path.empty())
        return 0;
    for (const MountEntry& entry : ReadMountTable()) {
        const std::string& mount_point = entry.mount_point;
        if (mount_point.compare(0, path.size(), path) != 0)
            continue;
        // For the path "/volume1/photo", the mount point "/volume1/photos" passes the prefix test
        // but has 's' at index 14, so it is a sibling and is skipped. `path` must come without a
        // trailing slash, or mounts below it fail this test.
        if (mount_point.size() > path.size() && mount_point[path.size()] != '/')
            continue;
        if (!ContainsAny(mount_point, exclusions))
            return 1;
    }
    return 0;
}

int IsRemoteOrImageVolumePath(const std::string& path)
{
    if (path.empty())
        return 0;
    PVLIBSZLIST list = VLIBCSzListAlloc(kVolumeListCapacity);
    if (!list)
        return 0;
    struct Freer {
        // A reference, not a copy: FSPathEnum gets the pointer's address and may replace it, and
        // the list to free is the one held at the end.
        PVLIBSZLIST& list;
        ~Freer() { VLIBCSzListFree(list); }
    } freer{list};
    if (FSPathEnum(0, &list) < 0)
        return 0;
    std::string volume;
    for (int i = 0; const char* item = VLIBCSzListGet(list, i); ++i) {
        const std::string candidate = item;
        // The strict comparison keeps the first of equal lengths. For "/volume1/a/b", "/volume1/a"
        // wins over "/volume1" in whichever order they are listed.
        if (candidate.size() > volume.size() && path.compare(0, candidate.size(), candidate) == 0)
            volume = candidate;
    }
    if (volume.size() <= 1)
        return 0;
    const int kind = QOVAFSIsInMountTable(volume.c_str());
    if (QOVAFSIsRemoteFS(kind))
        return 1;
    return QOVAFSIsImageFS(kind) ? 1 : 0;
}
