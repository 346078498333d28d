// File operations that carry an item's two extended-attribute sidecar
// files ("QovaEAStream" and "QovaResource", in the item's sidecar folder:
// platform/sdk_ea_paths.h) along with the item, and tell the index daemon
// (index_notice.h) what changed.
//
// A stream that the source item lacks is also absent at the destination
// afterwards: a destination's old sidecar never stays attached to the
// item that replaced it.
//
// Every step goes by path (links above the items are followed): only for
// folders no user can change; no restore or download step uses them.
//
// Failures are logged under "nq_file_util_debug".
#pragma once

#include "foundation/ustring.h"

// Removes both sidecar files of path (missing ones are no error). The
// result of removing the second ("QovaResource"): 0, or -1 when it existed
// and could not be removed.
int RemoveEA(const ustring& path);

// Removes path (a file or a whole tree) and then its sidecar files. The
// item first leaves its folder by one rename into the "@tmp" folder of its
// volume (which must exist), so it disappears from its place at once even
// when the tree takes long to delete; the tree notice "D" goes out once it
// has left. 0 when the item is gone from path and deleted.
// -1: the item could not be moved away (no "@tmp", a missing path, ...):
//     path and its sidecars are as they were; or the moved tree could not
//     be deleted entirely: path is gone (and so are its sidecars) but part
//     of it is left in "@tmp".
int FSRemoveWithEA(const ustring& path);

// Moves src to dst (rename; an item at dst is replaced) with its sidecar
// files; dst's sidecar folder is made when src has a sidecar. A successful
// move sends no notice. 0 moved.
// -1 (or -100 when the failing rename said ENAMETOOLONG): nothing moved
//     when the item itself could not be renamed; when a sidecar then fails
//     the item stays at dst (never deleted) and the sidecars not yet moved
//     stay with src's name; with notify, "a" for dst and "d" for src go out
//     because the item did move.
int FSRenameWithEA(const ustring& src, const ustring& dst, bool notify);

// Copies the file src and its sidecar files to dst. Every piece is first
// copied to a new name beside its destination; only when all are copied
// do they replace dst and its sidecars (each by a rename). A dst that
// existed keeps its owner and mode; a new one is made with mode 0666 less
// the umask. 0 copied, with the notice "a" for dst.
// -1: a piece could not be copied or the item could not be put in place:
//     nothing at dst changed (an earlier dst survives whole), the copies
//     made are removed, no notice goes out. (Only when a sidecar's last
//     rename fails after the item took dst's place is the result -1 with
//     dst already the new file, that sidecar missing, and "a" sent.)
int FSCopyWithEA(const ustring& src, const ustring& dst);
