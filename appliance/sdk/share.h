// Shared folders from the description: records, live status flags, rights,
// default keys and share-bin folders.
#pragma once

#include "appliance/sdk/szlist.h"

#include <cstdint>

struct QOVASHARE {
    char* name;
    char* comment;
    char* path;
    char* rw_list; // privilege lists (names by ",", groups "@name"):
    char* na_list; // read-write, no access, read-only
    char* ro_list;
    uint32_t status; // status word (bits in appliance/sdk/README.md)
};

// The record of share `name` into *out (free it with QOVAShareFree);
// 0 / -1 (VLIB_ERR_NO_SUCH_SHARE). QOVAShareFree frees the texts the record
// holds at that time.
int QOVAShareGet(const char* name, QOVASHARE** out);
void QOVAShareFree(QOVASHARE* share);

// Writes the record's three lists and its status word back to the share of
// the same name; 0 / -1.
int QOVAShareUpdate(const QOVASHARE* share);

// Replaces the list's items by every share name; the count, or -1.
// `flags` is accepted for the callers' sake and not examined.
int QOVAShareEnum(PVLIBSZLIST* list, int flags);

// 1 when a status word means normal state (no bit of 0xF), else 0.
int QOVAShareIsNormalStatus(uint32_t status);

// Bytes of the status text ShareStatusGet writes at most, NUL included.
constexpr int kShareStatusTextSize = 16;
// The status word as text into `buffer` (at most `size` bytes): "normal"
// (no bit of 0xF), "encrypted" (0x2: an encryption share, mounted),
// "locked" (0x3: encrypted and not mounted), "other" for any other low
// bits and for a negative word (no share). 0; -1 (error word set) when the
// buffer is short.
int ShareStatusGet(int status, char* buffer, int size);

// Live flags of the share the record names, from the current description
// (not from the record): *flag = 1 or 0, result 0; -1 (flag untouched) for
// a null record, an unknown share or an injected failure.
//   IsWinShare: status 0x800; IsSkipSmbPerm: 0x1000; RecycleStatus: 0x100;
//   RecycleAdminOnlyStatus: 0x200; IsEncryption: 0x2;
//   IsEncrypted: encrypted and locked (both 0x2 and 0x1).
int VLIBShareIsWinShareGet(const QOVASHARE* share, int* flag);
int VLIBShareIsSkipSmbPermGet(const QOVASHARE* share, int* flag);
int VLIBShareRecycleStatusGet(const QOVASHARE* share, int* flag);
int VLIBShareRecycleAdminOnlyStatusGet(const QOVASHARE* share, int* flag);
int VLIBShareIsEncryptionGet(const QOVASHARE* share, int* flag);
int VLIBShareIsEncryptedGet(const QOVASHARE* share, int* flag);

// Sets or clears bit 0x1000 in the record (written by QOVAShareUpdate); 0 / -1.
int VLIBShareIsSkipSmbPermSet(QOVASHARE* share, int flag);

// 1 when the share lies on a gluster volume, 0 when not, -1 on failure.
int VLIBIsGlusterShare(const QOVASHARE* share);

// The right of `user` on the share: 2 read-write, 1 read-only, 4 none
// (rules in appliance/sdk/README.md); -1 for an unknown user or share.
int QOVAShareUserRightGet(const char* user, const QOVASHARE* share);

// Copies the default key of encryption share `name` into buffer (at most
// `size` bytes, the rest left as it was). 0, or -1 when the share is
// unknown, not an encryption share or has no key.
int QOVAShareEncDefaultKeyFileRead(const char* name, char* buffer, int size);

// The share-bin folder of the volume that holds `path`; 0 / -1.
int QOVAShareBinPathGet(const char* path, char* buffer, int size);

// The name and path of the share that holds `path` (longest share path
// that holds it by whole components); 0 / -1.
int QOVAShareNamePathGet(const char* path, char* name, int name_size, char* share_path,
                         int path_size);

// Where the data of the encryption share at `path` lives; 0 / -1.
int VLIBShareEncryptPathGet(const char* path, char* buffer, int size);
