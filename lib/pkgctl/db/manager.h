// db::Manager: the process-wide entry to the node, version and file stores
// under one sync data root (layout in layout.h and README.md).
//
// All members are static. Initialize opens (creating when missing) the
// root's "syncfolder-db.sqlite", or leaves it to the first call that reads
// it (kOpenOnFirstUse: a process that may never need it saves the open);
// the other stores open on demand and stay cached until Destroy. Safe to call from several threads; several
// processes may use the same root at once (WAL mode, busy timeout).
// In a child made by fork() the inherited stores are reopened on first use.
//
// Results: 0 (or a non-negative value) on success, a negative code of
// errors.h on failure; kErrInvalidArgument while not initialised.
#pragma once

#include <cstdint>
#include <string>

#include "pkgctl/db/file_db.h"
#include "pkgctl/db/view_db.h"

namespace db {

class Manager {
public:
    // The default rotation count of a new package store.
    static constexpr int kDefaultRotateCount = 32;

    enum SyncFolderOpening { kOpenNow, kOpenOnFirstUse };

    // `root` must be an existing folder of the effective user; it and the
    // stores are narrowed to their owner's alone (store_file.h), and the
    // folders made below it are 0700. Again with the same root: 0, no
    // change; with another root: the old one is closed first. kOpenNow
    // reports a syncfolder store that cannot be opened here; with
    // kOpenOnFirstUse the calls that read it report it.
    static int Initialize(const std::string& root, SyncFolderOpening opening = kOpenNow);
    // Closes every store. release_handles true: handles still bound are
    // released too (their calls then fail); false: they keep working until
    // returned. 0.
    static int Destroy(bool release_handles = true);
    static bool IsInitialized();
    static std::string GetRootPath();  // "" when not initialised

    // Binds `handle` to the view's store; kErrNoEntry when the view was
    // never created (its store does not exist); a store that exists but
    // cannot be reached or opened gives another negative code.
    static int GetViewDB(uint64_t view_id, ViewDBInterface& handle);
    // Creates the view's store with its root node "/"; 0 also when it
    // exists. View id 0 is refused.
    static int CreateView(uint64_t view_id);

    // Binds `handle` to the sync folder's file store. A folder that is not
    // registered: kErrNoEntry, unless `create`, which registers it with
    // `repo_path` as its repository folder (no view). Invalid uuid:
    // kErrInvalidArgument.
    static int GetFileDB(const std::string& uuid, FileDBInterface& handle, bool create,
                         const std::string& repo_path);
    // Registers (or updates) a sync folder: its view and repository folder.
    static int AddSyncFolder(const std::string& uuid, uint64_t view_id, const std::string& repo_path);

    // Repository object `id` of kind "repo" of the sync folder (a stored
    // base or Mac metadata file): repo + "/repo/" + EncodeObjectId(id).
    // "" when the folder is unknown or has no repository.
    static std::string GetFilePath(const std::string& uuid, uint64_t id);
    // The sync folder's repository folder; "" (result 0) when the folder is
    // unknown or has none. Negative only when the store cannot be read.
    static int GetRepoPathByUuid(const std::string& uuid, std::string& repo_path);

    static int GetDefaultRotateCount(int& count);
    static int SetDefaultRotateCount(int count);
};

}  // namespace db
