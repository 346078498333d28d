/*
 * Lists the described volumes, as a string list or as JSON, and classifies mounted file systems by
 * type name. The lists come from the appliance description, while the kind comes from the mount
 * table, so a volume can be listed without being mounted. The two predicates work on the kind that
 * QOVAFSIsInMountTable returns.
 */
#include "appliance/sdk/fs_kind.h"

#include <string>
#include <vector>

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "foundation/mount_table.h"

namespace {

int KindOfType(const std::string& type)
{
    if (type == "nfs" || type == "nfs4")
        return QOVA_FS_NFS;
    if (type == "cifs" || type == "smb3")
        return QOVA_FS_CIFS;
    if (type == "iso9660")
        return QOVA_FS_ISO;
    if (type == "udf")
        return QOVA_FS_UDF;
    // Unlisted types land here, so "ext4" and a type nobody foresaw, network ones included, both
    // count as local.
    return QOVA_FS_LOCAL;
}

} // namespace

int FSPathEnum(int, PVLIBSZLIST* list)
{
    auto d = appliance::DescriptionFor("FSPathEnum");
    if (!d)
        return -1;
    if (!list) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::vector<std::string> paths;
    for (const appliance::Volume& volume : d->volumes)
        paths.push_back(volume.path);
    return appliance::ReplaceItems(list, paths);
}

int QOVAFSIsInMountTable(const char* path)
{
    // There is no separate error value: a null path, an injected failure and a path that is no
    // mount point all give QOVA_FS_NONE, for which both predicates below return 0.
    if (appliance::InjectedFailure("QOVAFSIsInMountTable") || !path)
        return QOVA_FS_NONE;
    MountEntry entry;
    if (FindMountEntry(path, entry) != 0)
        return QOVA_FS_NONE;
    return KindOfType(entry.type);
}

int QOVAFSIsRemoteFS(int kind) { return kind == QOVA_FS_NFS || kind == QOVA_FS_CIFS; }

int QOVAFSIsImageFS(int kind) { return kind == QOVA_FS_ISO || kind == QOVA_FS_UDF; }

bool Volume::VolumeListGet(Json::Value& out, bool)
{
    auto d = appliance::DescriptionFor("Volume::VolumeListGet");
    if (!d)
        return false;
    Json::Value list(Json::arrayValue);
    for (const appliance::Volume& volume : d->volumes) {
        Json::Value entry(Json::objectValue);
        entry["mount_point"] = volume.path;
        entry["fs"] = volume.fs;
        list.append(entry);
    }
    // Assigned only once the list is complete; whatever the caller had in out is replaced, not
    // merged.
    out = Json::Value(Json::objectValue);
    out["volume_list"] = list;
    return true;
}
