// Folders reached from a trusted open folder (the anchor) one component at
// a time, never through a symbolic link, and entries moved between open
// folders without replacing what is there.
//
// Below a folder that users change while root works in it, a path checked
// at one moment may lead elsewhere at the next. These functions work on
// descriptors only: every folder is opened with O_NOFOLLOW relative to the
// one above it, so whatever they open lies below the anchor at the moment
// it is opened, and a folder swapped for a link on the way is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/fd_io.h"

// A folder held open by its owner, with the path it was opened at. The
// path is for messages only: code handed a HeldFolder works on `fd` and
// never resolves `path` again. The descriptor stays its owner's.
struct HeldFolder {
    int fd = -1;
    std::string path;
};

// Whether a folder found on disk may be adopted by this program as a
// parent of its own folders: a folder owned by the effective user that
// group and others cannot write, or may write only with the sticky bit (no
// one can then rename or remove this program's entries in it).
bool IsTrustedFolder(const struct stat& st);

// Opens `name` in the open folder `dir` as a folder, not following a link:
// the new descriptor, or -1 with errno: ELOOP or ENOTDIR when name is a
// link or not a folder, ENOENT when it is missing, EINVAL when name is
// empty, ".", ".." or holds a '/'.
int OpenFolderAt(int dir, const std::string& name);

// How many folder descriptors a walk down a tree holds at most: the
// folders above these are closed on the way down and reopened through ".."
// on the way up, so a deep tree cannot exhaust RLIMIT_NOFILE.
constexpr size_t kHeldWalkLevels = 32;

// Opens the folder above the open folder dir (its ".."), for a walk that
// closed an ancestor's descriptor to bound how many it holds; kept only
// when it is still that ancestor: the folder `expected` (same device and
// inode, as fstat gave them when it was first opened). The descriptor
// (read-only, O_DIRECTORY, close-on-exec), or -1 with errno (ESTALE when
// ".." is another folder now: something was moved meanwhile).
int OpenParentFolderAt(int dir, const struct stat& expected);

// Opens the folders `names` below `anchor`, the first inside the anchor
// and each next inside the one before, with OpenFolderAt. The result is the
// number of leading names that exist as folders, with `folder` holding the
// deepest of them (a duplicate of anchor when the first is missing); the
// walk stops at the first missing name. -1 with errno (folder untouched)
// when a name is a link or not a folder, not a plain name, or cannot be
// opened.
int OpenFolderBelow(int anchor, const std::vector<std::string>& names, ScopedFd& folder);

// The folder `names` below anchor, opened as OpenFolderBelow does; with
// `make` each missing one is made (mkdirat with `mode`, less the umask) and
// entered. The descriptor, or -1 with errno (ENOENT when one is missing
// and not made; ELOOP or ENOTDIR for a link or non-folder on the way).
int OpenOrMakeFoldersBelow(int anchor, const std::vector<std::string>& names, bool make, mode_t mode);

// Makes the folder `name` in the open folder dir (mkdirat with `mode`,
// less the umask) and opens it as OpenFolderAt does. The new descriptor,
// or -1 with errno (EEXIST when anything is at name already: nothing made).
int MakeFolderAt(int dir, const std::string& name, mode_t mode);

// Opens the folder `name` of dir, never through a symbolic link; makes it
// first with `mode` (the umask applies) when nothing is there. The
// descriptor (read-only, O_DIRECTORY, close-on-exec), or -1 with errno:
// ELOOP or ENOTDIR when a link or a non-folder has that name (it is left
// as it is), EINVAL for a name that is empty, "." or ".." or holds '/'.
int OpenOrMakeFolderAt(int dir, const std::string& name, mode_t mode);

// Moves entry `from` of the open folder from_dir to `to` in to_dir without
// ever replacing what is at `to`: renameat2 with RENAME_NOREPLACE. Where
// the file system lacks that flag, a non-folder is linked at `to` (linkat,
// which never replaces) and then unlinked at `from`; a folder first takes
// `to` as a new empty folder of its own (mkdirat, which never replaces)
// that rename then swaps for it, and rename replaces only an empty folder.
// 0 moved. -1 with errno: EEXIST when something is at `to` (nothing
// moved), else the failing call's (from still in place).
int RenameWithoutReplacing(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Opens the folder `name` of dir as OpenOrMakeFolderAt does, but adopts it
// only when IsTrustedFolder holds; a folder made here gets `mode` by fchmod
// (not from the umask). The descriptor, or -1 with errno: EPERM for a
// folder of another owner or one others may write without the sticky bit
// (nothing changed), else as OpenOrMakeFolderAt.
int OpenOrMakeTrustedFolderAt(int dir, const std::string& name, mode_t mode);

// Opens the folder `path` from the folder `anchor` down: anchor is opened
// by its path (it must be trusted, as a volume's root is: links at and
// above it are followed), each component of path below it with
// OpenFolderAt, so no link below the anchor is ever followed. The
// descriptor, or -1 with errno: EINVAL when path is not anchor or below it
// by its text, ENOENT for a missing folder, ELOOP or ENOTDIR for a link or
// a non-folder on the way.
int OpenFolderBelowPath(const std::string& anchor, const std::string& path);
