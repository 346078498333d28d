// Copying, moving, removing, creating folders and setting times. Paths are
// ustrings; results are 0 or a distinct negative code per failure point,
// nothing throws. Failures are logged under "file_op_debug"; errno stays as
// the failing call left it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "foundation/file_info.h"
#include "foundation/temp_path.h"
#include "foundation/ustring.h"

// Size of the one buffer FSCopy moves data through.
constexpr size_t kFSCopyBufferSize = 32u << 20;

// Copies the bytes of src into dst (created with mode 0666 minus umask, or
// truncated). dst is synced and closed and each step checked before the
// copy counts as done; only then, with remove_src, is src removed.
// -1: open/read/sync/close failure, src and dst are the same file, or src
// could not be removed; -2: the destination ran out of space or quota
// (ENOSPC, EDQUOT). A failed copy leaves the partial dst; src survives any
// failure.
int FSCopy(const ustring& src, const ustring& dst, bool remove_src);

// Copies src into a new file in dir made by FSCreateTempFile (`mode`,
// 0600 unless given, exclusive, never through a link); path receives its
// name. The copy is synced and closed; on failure the new file is removed
// again. 0 / -1 / -2 (out of space) like FSCopy.
int FSCopyToTempFile(const ustring& src, const ustring& dir, ustring& path, mode_t mode = kTempFileMode);

// Moves src to dst: rename, or across file systems copy-and-remove. A
// regular file is copied (FSCopy), a folder recreated entry by entry, a
// symbolic link recreated with the same target. `flag` is unused.
// -1 empty path; -2 src missing or not examinable; -100 name too long;
// -3 any other failure, including an object of another kind (device,
// FIFO, socket) that would have to cross file systems.
int FSMove(const ustring& src, const ustring& dst, int flag = 0);

// Removes path and, for a folder, everything below it, at any depth (the
// walk keeps its own stack and holds at most kHeldWalkLevels + 1 folders
// open, so paths past PATH_MAX are no obstacle). Symbolic links are
// removed, never followed. A folder swapped for a link while the removal
// runs is not followed either: the removal stops with -3 and leaves the
// link. 0 also when path is missing; -1 empty path or path not examinable;
// -3 something could not be removed (the walk stops there and leaves the
// rest).
int FSRemove(const ustring& path);

// FSRemove of the entry `name` of the folder open as dir_fd: nothing on
// the way to it is looked up by path, so no link above it is followed
// either. 0 (also when missing), -1 (name empty, holds '/', or not
// examinable), -3 as FSRemove.
int FSRemoveAt(int dir_fd, const char* name);

// Makes sure path is a folder. -1: empty path, not examinable, or an
// existing non-folder; -2: creation failed (non-recursive with a missing
// parent, for example). New folders get the default owner (below).
int FSMKDir(const ustring& path, bool recursive);

// mkdir -p. mode -1 means 0777 minus umask; any other mode is set exactly.
// An existing non-folder on the way is removed when replace_non_dir is set;
// otherwise errno is EEXIST (last component) or ENOTDIR and the result -1.
// fail_pos (may be null) receives a pointer into path: the end of the
// component that failed, or of the last one on success. 0 / -1.
int FSMakeDirs(const char* path, const char** fail_pos, bool replace_non_dir, int mode);

// Default owner given to folders the functions above create; -1 keeps the
// creator's id (both -1 at start: nothing is changed).
void FSSetDefaultOwner(uid_t uid, gid_t gid);
// chown(path, default uid, default gid); its result.
int FSChownDefault(const ustring& path);

// Access and modification time of path (links followed). 0 / -1.
int FSSetTime(const ustring& path, int64_t atime, int64_t mtime);
