// File-system facts of a path from the platform: the file-system record
// with a user's disk quota, the type code, and whether a path lies on
// btrfs. Failures are logged under "default_component".
#pragma once

#include <sys/quota.h>
#include <sys/statfs.h>

#include <cstdint>
#include <memory>
#include <string>

struct FSINFO;

namespace SDK {

// The statfs call the btrfs and volume tests use; 0, or -1 with errno set.
// Tests pass a fake to stand for file systems they cannot mount.
using StatfsCall = int (*)(const char* path, struct statfs* out);

// The platform's record of the file system that holds a path.
class FileSystemInfo {
public:
    FileSystemInfo();
    // Load(path); IsValid tells the outcome.
    explicit FileSystemInfo(const std::string& path);
    ~FileSystemInfo();
    FileSystemInfo(const FileSystemInfo&) = delete;
    FileSystemInfo& operator=(const FileSystemInfo&) = delete;

    // Drops a record already held, then reads the record of `path`: 0; -1
    // (logged) with no record held.
    int Load(const std::string& path);
    bool IsValid() const { return info_ != nullptr; }
    // The record's leading text (the volume's folder); "" without a record.
    std::string GetPath() const;
    // 0 with `out` = the record's 64-bit value; -1 without a record.
    int GetValue(uint64_t& out) const;
    // The disk quota of user `uid` on the record's device: 0 with `out`
    // filled; 0 with `out` all zeros when quotas are not available there
    // (off, or no quota support in the file system or kernel: never a
    // figure left over in `out`); -1 without a record, or (logged) when
    // the query fails otherwise.
    int GetUserQuota(uint32_t uid, struct dqblk& out) const;

private:
    struct Free {
        void operator()(FSINFO* info) const;
    };
    std::unique_ptr<FSINFO, Free> info_;
};

// The platform's file-system type code of `path`, unchanged (negative on
// failure).
int GetFsType(const std::string& path);

// Whether `path`, or for a path that does not exist its nearest existing
// ancestor, lies on a btrfs file system. With `check_share`, false when the
// share that holds it cannot be opened from the cache daemon's record or
// is an encryption share. False when the file system cannot be asked.
bool IsBtrfsPath(const std::string& path, bool check_share, StatfsCall statfs_call = statfs);

} // namespace SDK
