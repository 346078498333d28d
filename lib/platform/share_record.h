// The share record the cache daemon reports (NXOCache::Share): name, path,
// status bits, the type of its volume and the volume facts of its path,
// filled from the daemon's reply (cache_record_maps.h) or from the
// platform's share record (Load). A plain value that owns its strings.
//
// Failures are -1 with one ERROR line under "nxocache_debug".
#pragma once

#include <cstdint>
#include <string>

#include "appliance/sdk/share.h"
#include "foundation/volume_info.h"

namespace NXOCache {

// Volume types of a share's volume; any other value is internal.
enum ShareVolumeType : int { kUsbVolume = 4, kEsataVolume = 8, kGlusterVolume = 64 };

// Status bits.
enum ShareStatusBit : uint32_t {
    kLocked = 0x1,            // with kEncryption: locked, not mounted
    kEncryption = 0x2,
    kRecycleBin = 0x100,
    kRecycleAdminOnly = 0x200,
    kWindowsPermissions = 0x800,
    kSkipSmbPermissions = 0x1000,
};

class Share {
public:
    int type = 1;
    uint32_t status = 0;
    std::string key; // an encryption share's default key, 64 bytes once read
    std::string name;
    std::string path;
    VolumeInfo volume; // of the path, or of the encryption path

    std::string GetName() const { return name; }
    std::string GetPath() const { return path; }
    uint32_t GetStatus() const { return status; }
    int GetType() const { return type; }
    void SetName(const std::string& n) { name = n; }
    std::string GetVolumePath() const { return volume.GetVolumePath(); }
    std::string GetShareBinPath() const { return volume.GetShareBinPath(); }

    bool IsNormalStatus() const { return (status & 0xF) == 0; }
    bool IsEncryptionShare() const { return status & kEncryption; }
    // An encryption share with both kLocked and kEncryption is not mounted.
    bool IsMounted() const { return (status & 0x3) < 3; }
    bool IsRecycleBinEnabled() const { return status & kRecycleBin; }
    bool IsRecycleBinAdminOnly() const { return status & kRecycleAdminOnly; }
    // 5: Windows-style permissions, else 4.
    int GetPermissionType() const { return status & kWindowsPermissions ? 5 : 4; }
    bool IsSkipSmbPerm() const { return status & kSkipSmbPermissions; }
    bool IsOnUsb() const { return type == kUsbVolume; }
    bool IsOnESata() const { return type == kEsataVolume; }
    bool IsGluster() const { return type == kGlusterVolume; }
    bool IsInternal() const { return !IsOnUsb() && !IsOnESata() && !IsGluster() && !IsEncryptionShare(); }

    // Stores the four values, then fills the volume facts of the path (of
    // the platform's encryption path for an encryption share, resolved).
    // 0; -1 when the encryption path or the volume facts cannot be had
    // (the four values stay stored).
    int Init(const std::string& name, const std::string& path, uint32_t status, int type);
    // From a platform share record: the volume type from the platform's
    // volume-path parser, then Init. -1 for a record without name or path,
    // an unknown volume, or Init's failure.
    int Load(const QOVASHARE* record);
    // The default key of an encryption share (read from the platform once,
    // then kept): 0 with `out` set; -1 (out untouched) for a share that is
    // not an encryption share or a key that cannot be read.
    int GetKey(std::string& out);
};

} // namespace NXOCache
