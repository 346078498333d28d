// File-system facts of the described volumes: the file-system record, the
// type code, the device path and an ext4 volume's UUID.
#pragma once

#include <cstdint>

// The platform's file-system record of a volume.
struct FSINFO {
    char path[256];  // the volume's root folder
    char device[64]; // its block device ("" when none is known)
    uint64_t value;  // its free bytes
};
typedef FSINFO* PFSINFO;

// The record of the volume that holds `path` into *out (free it with
// FSInfoFree): 1; -1 on failure (*out untouched).
int FSInfoGet(const char* path, PFSINFO* out);
void FSInfoFree(PFSINFO info);

// The file-system type code of the volume that holds `path`: ext4 1,
// btrfs 2, ecryptfs 3, ext3 4, any other 0; -1 on failure. `flags`: pass 0.
int QOVAGetFSType(const char* path, int flags);

// The block device of the volume whose root is `volume` into `buffer`:
// 0; -1 when there is no such volume, none is known, or on failure.
int QOVAVolPathToDevPath(const char* volume, char* buffer, int size);

// The UUID of the ext4 (or ext2/3) file system of the volume that holds
// `volume`, read from its device's superblock, as lower-case 8-4-4-4-12
// text into `buffer`: 0; -1 when the device cannot be read or holds no
// such file system (VLIB_ERR_NOT_SUPPORTED), or on failure.
int QOVAFSGetExt4Uuid(const char* volume, char* buffer, int size);

// The platform's mount facts of one volume.
struct QOVA_MOUNT_VOL_INFO {
    int mounted;          // non-zero when mounted
    int type;             // 1 internal, 4 USB, 8 eSATA, 64 gluster
    int writable;         // non-zero when mounted read-write
    uint64_t free_bytes;  // free space
};

// The facts of the volume whose root is exactly `volume` into *info: 0;
// -1 (VLIB_ERR_NO_SUCH_VOLUME) when `volume` is no volume's root, or on
// failure (*info untouched).
int QOVAMountVolInfoGet(const char* volume, QOVA_MOUNT_VOL_INFO* info);
