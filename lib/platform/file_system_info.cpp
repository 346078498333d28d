/*
 * Reads file-system facts for a path. A FileSystemInfo owns at most one platform record, which
 * Load replaces and the getters read; the quota query also takes its device from that record, so a
 * successful Load must come first. The free functions need no record: the type code comes straight
 * from the platform, and the btrfs test walks up from the path until statfs finds something that
 * exists.
 */
#include "platform/file_system_info.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/file_system.h"
#include "foundation/logger.h"
#include "platform/sdk_mutex.h"
#include "platform/sdk_paths.h"
#include "platform/sdk_share.h"

#include <linux/magic.h>

#include <cerrno>
#include <cstring>

namespace SDK {
namespace {

const char* const kComponent = "default_component";

// errno of a quota query where the volume has no quotas to report: quotas
// off (ESRCH), or no quota support in the file system or kernel.
bool QuotaUnavailable(int error)
{
    return error == ESRCH || error == ENOSYS || error == EOPNOTSUPP;
}

// The folder above `path`: the text before its last "/", or "/" when that
// is empty or there is no "/".
std::string ParentOf(const std::string& path)
{
    // "/volume1/a" gives "/volume1"; "/volume1" has its only slash at 0 and gives "/", as does a
    // bare "a".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

void FileSystemInfo::Free::operator()(FSINFO* info) const
{
    FSInfoFree(info);
}

FileSystemInfo::FileSystemInfo() = default;

FileSystemInfo::FileSystemInfo(const std::string& path)
{
    Load(path);
}

FileSystemInfo::~FileSystemInfo() = default;

int FileSystemInfo::Load(const std::string& path)
{
    // Dropped before the query, so a failed Load can't leave the facts of an earlier path behind.
    info_.reset();
    SdkLock lock;
    FSINFO* info = nullptr;
    int result = FSInfoGet(path.c_str(), &info);
    // Only 1 is success here; 0 is a failure too.
    if (result != 1) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): FSInfoGet(%s): %d, Error code  %d\n", __LINE__,
                    path.c_str(), result, VLIBCErrGet());
        return -1;
    }
    // From here the record belongs to info_, whose deleter hands it to FSInfoFree on the next Load
    // or on destruction.
    info_.reset(info);
    return 0;
}

std::string FileSystemInfo::GetPath() const
{
    return info_ ? info_->path : "";
}

int FileSystemInfo::GetValue(uint64_t& out) const
{
    if (!info_)
        return -1;
    out = info_->value;
    return 0;
}

int FileSystemInfo::GetUserQuota(uint32_t uid, struct dqblk& out) const
{
    if (!info_)
        return -1;
    SdkLock lock;
    int result = quotactl(QCMD(Q_GETQUOTA, USRQUOTA), info_->device, static_cast<int>(uid),
                          reinterpret_cast<caddr_t>(&out));
    if (result == 0)
        return 0;
    // Saved at once, since later library calls may overwrite errno before it is tested and logged.
    int error = errno;
    if (QuotaUnavailable(error)) {
        out = {};
        return 0;
    }
    Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): quotactl(%s, %u): %d, %s\n", __LINE__, info_->device, uid,
                result, strerror(error));
    return -1;
}

int GetFsType(const std::string& path)
{
    SdkLock lock;
    return QOVAGetFSType(path.c_str(), 0);
}

bool IsBtrfsPath(const std::string& path, bool check_share, StatfsCall statfs_call)
{
    if (check_share) {
        Share share;
        if (share.Open(GetShareNameOfPath(path), true) != 0 || share.IsEncryptionShare())
            return false;
    }
    std::string current = path;
    for (;;) {
        struct statfs st;
        if (statfs_call(current.c_str(), &st) == 0)
            return st.f_type == BTRFS_SUPER_MAGIC;
        // An interrupted call says nothing about the path, so the same path is asked again.
        if (errno == EINTR)
            continue;
        // Only a missing path leads upwards; other errors end the walk. The test for "/" is what
        // stops the loop, because the parent of "/" is "/" again.
        if (errno != ENOENT || current == "/")
            return false;
        // With only "/volume1" existing, "/volume1/a/b" is tried first, then "/volume1/a", then
        // "/volume1", whose type decides.
        current = ParentOf(current);
    }
}

} // namespace SDK
