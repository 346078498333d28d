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

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/fd_io.h"

// Opens `name` in the open folder `dir` as a folder, not following a link:
// the new descriptor, or -1 with errno: ELOOP or ENOTDIR when name is a
// link or not a folder, ENOENT when it is missing, EINVAL when name is
// empty, ".", ".." or holds a '/'.
int OpenFolderAt(int dir, const std::string& name);

// Opens the folders `names` below `anchor`, the first inside the anchor
// and each next inside the one before, with OpenFolderAt. The result is the
// number of leading names that exist as folders, with `folder` holding the
// deepest of them (a duplicate of anchor when the first is missing); the
// walk stops at the first missing name. -1 with errno (folder untouched)
// when a name is a link or not a folder, not a plain name, or cannot be
// opened.
int OpenFolderBelow(int anchor, const std::vector<std::string>& names, ScopedFd& folder);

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
