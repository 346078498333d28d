/*
 * Works out which volume holds a path and how to ask that volume for space and quota figures. Init
 * climbs to the mount point by comparing device numbers, then InitAtMountPoint combines the mount
 * table with statfs magics to choose a folder layout. GetUsage picks its quota call from the
 * fields stored there, so it needs a successful Init first; on an object never filled it returns
 * -1. The quota helpers count an absent quota facility as success with zero figures.
 */
#include "foundation/volume_info.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/mount_table.h"
#include "foundation/path.h"

namespace {

constexpr int64_t kBtrfsMagic = 0x9123683E;

// The appliance kernel's btrfs quota requests: a user's usage and limit
// (40-byte record: u32 uid, u32 0, u64 used bytes at 8, u64 limit bytes at
// 24) and the subvolume's figures (72-byte record, u64 at 0 and at 32).
constexpr unsigned long kBtrfsUserQuotaRequest = 0x802894FC;
constexpr size_t kBtrfsUserQuotaRecord = 40;
constexpr unsigned long kBtrfsSubvolumeQuotaRequest = 0x804894FD;
constexpr size_t kBtrfsSubvolumeQuotaRecord = 72;

// The two-component form "/volumeUSB<n>/<name>" marks a USB volume.
const char kUsbVolumePrefix[] = "volumeUSB";

// errno values of a kernel or file system that does not have a quota
// request at all: the figures are then "not available", not a failure.
bool RequestUnavailable(int error)
{
    return error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS;
}

// Keeps a failed stat apart from a differing device: `same` is written only when stat worked, so
// the caller can tell an error from a mount boundary.
bool SameDevice(const std::string& path, dev_t device, bool& same)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    same = st.st_dev == device;
    return true;
}

// The highest folder above `path` (itself included) on the device of
// `path`: 0 / -1 when a folder cannot be stat'ed.
int FindMountPoint(const std::string& path, std::string& mount_point)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    std::string current = path;
    for (;;) {
        std::string next = DirName(current);
        // The climb ends at the root, where DirName returns its input unchanged. Without this test
        // "/" would be compared with itself for ever.
        if (next == current)
            break;
        bool same = false;
        if (!SameDevice(next, st.st_dev, same))
            return -1;
        // The folder above is on another device, so `current` is the mount point. If "/a" is a
        // mount of its own, "/a/b/c" on that device stops at "/a".
        if (!same)
            break;
        current = next;
    }
    mount_point = current;
    return 0;
}

std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts;
    SplitPath(path, parts);
    return parts;
}

// Opens `path` as a folder and sends one btrfs quota request into `record`:
// 1 done, 0 the request does not exist here, -1 failure (message written).
int BtrfsQuotaRequest(const std::string& path, unsigned long request, void* record)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        fprintf(stderr, "open('%s'): %s (%d)\n", path.c_str(), strerror(error), error);
        return -1;
    }
    int rc = ioctl(fd, request, record);
    // Saved before close, which may overwrite errno.
    int error = errno;
    close(fd);
    if (rc == 0)
        return 1;
    if (RequestUnavailable(error))
        return 0;
    fprintf(stderr, "ioctl: %s (%d)\n", strerror(error), error);
    return -1;
}

uint64_t U64At(const unsigned char* record, size_t offset)
{
    // Copied bytewise because a char array has no guaranteed 8-byte alignment.
    uint64_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

int BtrfsUserQuota(const std::string& path, uint32_t uid, VolumeUsage& usage)
{
    unsigned char record[kBtrfsUserQuotaRecord] = {};
    uint32_t ids[2] = {uid, 0};
    memcpy(record, ids, sizeof ids);
    int rc = BtrfsQuotaRequest(path, kBtrfsUserQuotaRequest, record);
    // The record is read only after a request that worked. A result of 0 leaves the figures in
    // `usage` as they were and still counts as success.
    if (rc > 0) {
        usage.used_kb = U64At(record, 8) / 1024;
        usage.limit_kb = U64At(record, 24) / 1024;
    }
    return rc < 0 ? -1 : 0;
}

int BtrfsSubvolumeQuota(const std::string& path, VolumeUsage& usage)
{
    unsigned char record[kBtrfsSubvolumeQuotaRecord] = {};
    int rc = BtrfsQuotaRequest(path, kBtrfsSubvolumeQuotaRequest, record);
    if (rc > 0) {
        usage.subvolume_figure_a_kb = U64At(record, 0) / 1024;
        usage.subvolume_figure_b_kb = U64At(record, 32) / 1024;
    }
    return rc < 0 ? -1 : 0;
}

int UserQuota(const std::string& device, uint32_t uid, VolumeUsage& usage)
{
    struct dqblk quota;
    memset(&quota, 0, sizeof quota);
    int rc = quotactl(QCMD(Q_GETQUOTA, USRQUOTA), device.c_str(), static_cast<int>(uid),
                      reinterpret_cast<caddr_t>(&quota));
    if (rc == 0) {
        // dqb_curspace is in bytes but dqb_bhardlimit is already in 1 KiB blocks, so only the
        // first is divided.
        usage.used_kb = quota.dqb_curspace / 1024;
        usage.limit_kb = quota.dqb_bhardlimit;
        return 0;
    }
    int error = errno;
    if (error == ESRCH || error == ENOSYS)
        return 0; // quotas off on this volume
    fprintf(stderr, "quotactl(%s, %u): %d, %s\n", device.c_str(), uid, rc, strerror(error));
    return -1;
}

} // namespace

int FsTypeCode(const std::string& name)
{
    if (name == "ext4")
        return kFsExt4;
    if (name == "ext3")
        return kFsExt3;
    if (name == "btrfs")
        return kFsBtrfs;
    if (name == "ecryptfs")
        return kFsEcryptfs;
    // Not a refusal by itself: a USB volume is accepted with this code.
    return kFsOther;
}

int VolumeInfo::StatfsMagic(const std::string& path, int64_t& magic)
{
    struct statfs st;
    if (statfs(path.c_str(), &st) != 0)
        return -1;
    magic = static_cast<int64_t>(st.f_type);
    return 0;
}

VolumeInfo::VolumeInfo() = default;
VolumeInfo::~VolumeInfo() = default;

int VolumeInfo::Init(const std::string& path, bool resolve)
{
    if (path.empty() || path[0] != '/')
        return -1;
    // Both helpers signal failure with an empty string, which is why the next test comes before
    // any stat.
    std::string p = resolve ? RealPath(path) : NormalizePath(path);
    if (p.empty())
        return -1;
    std::string mount_point;
    if (FindMountPoint(p, mount_point) != 0)
        return -1;
    return InitAtMountPoint(mount_point);
}

// Chooses the layout by the first matching branch, so the order matters: unlisted btrfs subvolume,
// USB, ext4 or ext3, then ecryptfs.
int VolumeInfo::InitAtMountPoint(const std::string& mp, const FsMagicProbe& probe)
{
    // Filled separately and moved into *this at the end, so a failure changes nothing and a second
    // call leaves no fields from the first.
    VolumeInfo v;
    const std::string parent = DirName(mp);
    MountEntry entry;
    // An entry with an empty device, mount point or type counts as unlisted, and is then accepted
    // only if its magic is btrfs.
    bool listed = FindMountEntry(mp, entry) == 0 && !entry.device.empty() &&
                  !entry.mount_point.empty() && !entry.type.empty();
    std::vector<std::string> parts = Components(mp);
    int64_t magic = 0;

    if (!listed) {
        if (probe(mp, magic) != 0 || magic != kBtrfsMagic)
            return -1;
        v.fs_type_ = kFsBtrfs;
        v.internal_ = true;
        v.subvolume_ = true;
        v.tmp_path_ = parent + "/@tmp";
        v.root_path_ = parent;
        v.share_bin_path_ = parent;
    } else if (parts.size() == 2 && parts[0].compare(0, strlen(kUsbVolumePrefix), kUsbVolumePrefix) == 0) {
        // Tested before the ext branch, so an ext4 disk at "/volumeUSB1/x" becomes a volume
        // without quota rather than an internal one.
        v.fs_type_ = FsTypeCode(entry.type);
        v.no_quota_ = true;
        v.tmp_path_ = mp + "/@tmp";
        v.root_path_ = mp;
        v.share_bin_path_ = mp + "/@sharetrash";
    } else if (entry.type == "ext4" || entry.type == "ext3") {
        v.fs_type_ = FsTypeCode(entry.type);
        v.internal_ = true;
        v.tmp_path_ = mp + "/@tmp";
        v.root_path_ = mp;
        v.share_bin_path_ = mp;
        v.device_ = entry.device;
    } else if (entry.type == "ecryptfs") {
        v.fs_type_ = kFsEcryptfs;
        v.internal_ = true;
        v.tmp_path_ = mp + "/@xadir/@tmp";
        v.root_path_ = mp;
        v.share_bin_path_ = parent;
        // A failed probe takes the else branch, as if the parent were not btrfs.
        if (probe(parent, magic) == 0 && magic == kBtrfsMagic) {
            // The lower folder of "/a/b" is "/a/@b@".
            v.ecryptfs_on_btrfs_ = true;
            if (parts.size() == 2)
                v.device_ = "/" + parts[0] + "/@" + parts[1] + "@";
        } else {
            MountEntry below;
            if (FindMountEntry(parent, below) != 0)
                return -1;
            // quotactl needs the block device, and that belongs to the file system under ecryptfs,
            // so the parent's mount entry supplies it.
            v.device_ = below.device;
        }
    } else {
        return -1;
    }
    v.volume_path_ = mp;
    *this = std::move(v);
    return 0;
}

// Collects into a local and assigns `out` last, so a failure halfway through the quota calls
// leaves the caller's figures alone.
int VolumeInfo::GetUsage(uint32_t uid, VolumeUsage& out) const
{
    VolumeUsage usage;
    struct statfs st;
    // For ecryptfs the share-bin path is the parent folder, so the free space is that of the
    // parent's file system.
    const std::string& space_path = IsEcryptfs() ? share_bin_path_ : volume_path_;
    if (space_path.empty() || statfs(space_path.c_str(), &st) != 0)
        return -1;
    // Widened and multiplied before dividing, so block sizes under 1024 lose nothing early: 1000
    // blocks of 4096 bytes give 4000 KiB.
    usage.free_kb = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize) / 1024;

    if (!no_quota_) {
        int rc;
        // device_ holds a block device in these cases. For ecryptfs on btrfs it holds the lower
        // folder instead, which the user request below opens, while the subvolume request goes to
        // the volume path.
        if (fs_type_ == kFsExt4 || fs_type_ == kFsExt3 || (IsEcryptfs() && !ecryptfs_on_btrfs_))
            rc = UserQuota(device_, uid, usage);
        else if (fs_type_ == kFsBtrfs)
            rc = BtrfsUserQuota(volume_path_, uid, usage) == 0 ? BtrfsSubvolumeQuota(volume_path_, usage) : -1;
        else if (IsEcryptfs())
            rc = BtrfsUserQuota(device_, uid, usage) == 0 ? BtrfsSubvolumeQuota(volume_path_, usage) : -1;
        else
            rc = -1;
        if (rc != 0)
            return -1;
    }
    out = usage;
    return 0;
}

int CountMountLevels(const std::string& path)
{
    std::string current = NormalizePath(path);
    if (current.empty())
        return -1;
    struct stat st;
    while (stat(current.c_str(), &st) != 0) {
        // Only a missing entry is skipped upwards; other stat errors end the count. The "/" test
        // stops the loop from retrying the root.
        if (errno != ENOENT || current == "/")
            return -1;
        current = DirName(current);
    }
    int levels = 1;
    dev_t device = st.st_dev;
    while (current != "/") {
        current = DirName(current);
        if (stat(current.c_str(), &st) != 0)
            return -1;
        // Compared with the folder just below, not with the starting one, so each change counts.
        // With "/a/b" and "/a" on device 2 and "/" on device 1, the result is 2.
        if (st.st_dev != device)
            ++levels;
        device = st.st_dev;
    }
    return levels;
}
