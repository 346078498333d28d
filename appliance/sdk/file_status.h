// The platform's extended file status, and the appliance kernel's
// archive-bit system call (number 403 there), which the simulated appliance
// keeps in the user extended attribute "user.tarnwell.archive".
#pragma once

#include <sys/types.h>

#include <cstdint>

struct VLIBCFILESTAT {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    int64_t size;
    int64_t mtime;
    uint32_t acl_attributes; // the ACL attribute word (0x40 inherits from the parent, ...)
    uint32_t archive_bits;   // as last set by ArchiveBitSet; 0 when never set
};

// The status of `path` (following links) into *out. `mask` says which
// parts the caller wants; every part is always filled. 0, or -1 with the
// error word VLIB_ERR_NO_SUCH_FILE, VLIB_ERR_BAD_ACL (the stored ACL is
// unreadable) or VLIB_ERR_IO.
int VLIBCFileStat(const char* path, int mask, VLIBCFILESTAT* out);

// Stands in for the archive-bit system call: records `bits` as the
// object's archive word. Acts on `path` itself, never on the target of a
// symbolic link (so a link in its place fails). 0, or -1 with errno set
// (and the error word, which a system call would not have).
int ArchiveBitSet(const char* path, uint32_t bits);
