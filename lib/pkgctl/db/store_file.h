// Modes of the stores: no other local user may open a store, a stored
// version or a folder that holds them.
//
// A store file (SQLite's main file) is made with kStoreFileMode before
// SQLite opens it. SQLite gives the "-wal", "-shm" and "-journal" files it
// makes later the main file's permission bits, so they get the same mode
// whatever the process's umask. Files and folders found wider (made before
// these modes) are narrowed when a store is opened.
#pragma once

#include <sys/types.h>

#include <string>

namespace db {

// Every store file, side file and repository object: the owner's alone.
constexpr mode_t kStoreFileMode = 0600;
// The sync data root and every folder below it: the owner's alone. No
// daemon of another uid passes through (the package's daemons run as root).
constexpr mode_t kStoreFolderMode = 0700;

// Readies the store file `path` for SQLite: made empty with kStoreFileMode
// when missing and `create`; a file found there, and its "-wal", "-shm" and
// "-journal" files when present, keep only the bits of kStoreFileMode.
// kOk; kErrNoEntry when !create and nothing is there; kErrIo (logged) when
// it cannot be reached or made (a missing folder, a loop of links, a folder
// that may not be read), is not a regular file, or cannot be narrowed.
int PrepareStoreFile(const std::string& path, bool create);

// The store folder `path` (links followed) is a folder of the effective
// user, narrowed to the bits of kStoreFolderMode when wider. kOk;
// kErrInvalidArgument (logged) when it is missing, not a folder or another
// user's (nothing changed); kErrIo (logged) when it cannot be narrowed.
int HoldStoreFolder(const std::string& path);

}  // namespace db
