// Volume facts of a path: which volume holds it, the kind of file system,
// and the volume's temporary, root, share-bin and volume folders; free
// space and quota figures of a user on it.
//
// The volume is found from the device numbers of the path's folders, the
// mount table (mount_table.h) and statfs magics. Accepted are: a btrfs
// subvolume without its own mount-table line, ext4, ext3, ecryptfs, and any
// file system mounted at "/volumeUSB*/<name>" (a USB volume). Everything
// else is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// File-system codes (FsTypeCode).
enum VolumeFsType : int { kFsOther = 0, kFsExt4 = 1, kFsBtrfs = 2, kFsEcryptfs = 3, kFsExt3 = 4 };

// "ext4" 1, "ext3" 4, "btrfs" 2, "ecryptfs" 3, anything else 0.
int FsTypeCode(const std::string& name);

// Usage figures of one user on a volume, in KiB; zero unless set.
struct VolumeUsage {
    uint64_t used_kb = 0;
    uint64_t limit_kb = 0;
    uint64_t subvolume_figure_a_kb = 0;
    uint64_t subvolume_figure_b_kb = 0;
    uint64_t free_kb = 0;
};

class VolumeInfo {
public:
    // The file-system magic of a path, as statfs reports it: 0 / -1.
    using FsMagicProbe = std::function<int(const std::string& path, int64_t& magic)>;
    static int StatfsMagic(const std::string& path, int64_t& magic);

    VolumeInfo();
    ~VolumeInfo();

    // Fills every field for `path` (absolute; with `resolve` its real path,
    // which must exist, else the normalised text, which must exist too).
    // 0; -1 for a relative or empty path, a path or folder that cannot be
    // stat'ed, or a volume of a kind not accepted. On -1 nothing changes.
    int Init(const std::string& path, bool resolve);
    // The same from an already found mount point (the highest folder on the
    // path's device), with `probe` answering the statfs magics.
    int InitAtMountPoint(const std::string& mount_point, const FsMagicProbe& probe = StatfsMagic);

    int GetFsType() const { return fs_type_; }
    bool IsInternal() const { return internal_; }
    bool IsSubvolume() const { return subvolume_; }
    bool IsNoQuota() const { return no_quota_; }
    bool IsEcryptfs() const { return fs_type_ == kFsEcryptfs; }
    bool IsEcryptfsOnBtrfs() const { return ecryptfs_on_btrfs_; }
    std::string GetTmpPath() const { return tmp_path_; }
    std::string GetRootPath() const { return root_path_; }
    std::string GetShareBinPath() const { return share_bin_path_; }
    std::string GetVolumePath() const { return volume_path_; }
    std::string GetDevice() const { return device_; }

    // Free space (statfs of the share-bin folder for ecryptfs, else of the
    // volume path), then unless IsNoQuota the user's quota figures: ext4,
    // ext3 and ecryptfs not on btrfs through quotactl on the device; btrfs
    // (and ecryptfs on btrfs) through the appliance kernel's btrfs quota
    // requests. Quotas that are off, and a kernel or file system without
    // these requests, leave the quota figures 0: "not available" is never
    // a failure and never garbage. 0 with `out` written; -1 (out untouched,
    // one line on standard error for a quota failure) when the free space
    // cannot be read, a quota request fails otherwise, or fs_type is 0.
    int GetUsage(uint32_t uid, VolumeUsage& out) const;

private:
    int fs_type_ = kFsOther;
    bool internal_ = false;
    bool subvolume_ = false;
    bool no_quota_ = false;
    bool ecryptfs_on_btrfs_ = false;
    std::string tmp_path_;
    std::string root_path_;
    std::string share_bin_path_;
    std::string volume_path_;
    std::string device_;
};

// 1 plus the number of mount boundaries (device changes) between the
// nearest existing folder of `path` and "/"; -1 when a folder on the way
// cannot be stat'ed (a missing one is skipped upwards).
int CountMountLevels(const std::string& path);
