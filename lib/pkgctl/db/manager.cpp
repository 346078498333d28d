/*
 * Finds or opens the SQLite stores under one root for a view id or sync folder uuid, caches them
 * for the process and binds callers' handles to them. Store access goes through WithStores, which
 * locks the mutex and drops connections inherited over fork() before running the given body. The
 * syncfolder store records each folder's view and repository path, and GetFileDB consults it
 * before opening a file store that is not cached. Handles share ownership of their store and carry
 * the generation they were bound in, which Destroy can advance. Initialize must set the root
 * before stores can be used.
 */
#include "pkgctl/db/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <map>
#include <mutex>

#include "pkgctl/db/db_log.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/layout.h"
#include "pkgctl/db/schema.h"
#include "pkgctl/db/store_file.h"
#include "pkgctl/db/store_state.h"

namespace db {

namespace {

// The mutex guards every field. The maps hold shared pointers, so clearing them drops the cache's
// share while a store bound to a handle lives on.
struct ManagerState {
    std::mutex mutex;
    std::string root;  // "" = not initialised
    pid_t owner = 0;   // the process the cached connections belong to
    std::shared_ptr<Connection> syncfolder;  // null until first needed
    std::map<uint64_t, std::shared_ptr<internal::ViewStore>> views;
    std::map<std::string, std::shared_ptr<internal::FileStore>> files;
};

// Built on first use and never destroyed, so no static initialiser runs at
// start-up and nothing depends on the order of destruction at exit.
ManagerState& State()
{
    static ManagerState* state = new ManagerState;
    return *state;
}

// Stamped on each handle when it is bound; Destroy(true) adds one, so earlier handles carry an
// outdated number. Atomic because ManagerGeneration reads it without the mutex.
std::atomic<uint64_t> g_generation{1};

// EEXIST counts as success, so repeated calls and two processes making the same folder both pass.
// mkdir makes one level only, so callers create the parent first.
int MakeDir(const std::string& path)
{
    if (mkdir(path.c_str(), kStoreFolderMode) == 0 || errno == EEXIST)
        return kOk;
    LogLine(3, "[ERROR] db-manager(%d): mkdir(%s): %s\n", __LINE__, path.c_str(), strerror(errno));
    return kErrIo;
}

// Empties the caches but keeps root and owner, so stores can open again under the same root.
// Caller holds the mutex.
void ForgetAll(ManagerState& s)
{
    s.views.clear();
    s.files.clear();
    s.syncfolder.reset();
}

// After fork() the child must not touch its parent's connections: drop the
// cached ones (Connection never closes a connection it did not open); they
// open again on first use. Caller holds the mutex.
int EnsureOwned(ManagerState& s)
{
    if (s.root.empty())
        return kErrInvalidArgument;
    // The initial owner 0 matches no process id, so the first call also comes through here and
    // records the pid, with the caches still empty.
    if (s.owner != getpid()) {
        ForgetAll(s);
        s.owner = getpid();
    }
    return kOk;
}

// Opens the syncfolder store unless it is open. Caller holds the mutex and
// has called EnsureOwned.
int OpenSyncFolder(ManagerState& s)
{
    if (s.syncfolder)
        return kOk;
    return Connection::Open(SyncFolderDbPath(s.root), true, kSyncFolderSchema, s.syncfolder);
}

// Runs `body(state)` with the mutex held and the cached stores this
// process's own.
template <class Body>
int WithStores(Body body)
{
    // std::mutex is not recursive, so a body must not call a public Manager member or WithStores
    // again; it would block on its own lock. Bodies use the helpers that take the state instead.
    ManagerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    int rc = EnsureOwned(s);
    return rc != kOk ? rc : body(s);
}

// Returns the cached store or opens it without creating it. The store enters the cache only once
// its root node id is read, so a failure halfway leaves nothing behind. Caller holds the mutex and
// has called EnsureOwned.
int LoadViewStore(ManagerState& s, uint64_t view_id, std::shared_ptr<internal::ViewStore>& out)
{
    auto it = s.views.find(view_id);
    if (it != s.views.end()) {
        out = it->second;
        return kOk;
    }
    auto store = std::make_shared<internal::ViewStore>();
    int rc = Connection::Open(ViewDbPath(s.root, view_id), false, kViewSchema, store->conn);
    if (rc != kOk)
        return rc;
    Statement q(store->conn->get(), "SELECT value FROM view_info WHERE key = 'root_node_id';");
    if (!q.ok())
        return FromSqlite(q.prepare_result());
    rc = q.Step();
    // A store file can exist without this row, since CreateView opens the file before its
    // transaction commits. Such a view counts as not created.
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? kErrNoEntry : FromSqlite(rc);
    store->view_id = view_id;
    store->root_node_id = q.U64(0);
    s.views[view_id] = store;
    out = std::move(store);
    return kOk;
}

// `found` tells an unregistered folder from one registered with view 0 and an empty repository
// path.
struct SyncFolderRow {
    bool found = false;
    uint64_t view_id = 0;
    std::string repo_path;
};

// An unknown uuid is not an error: the result is kOk with `found` still false, so callers must
// check that field.
int ReadSyncFolder(ManagerState& s, const std::string& uuid, SyncFolderRow& row)
{
    if (int rc = OpenSyncFolder(s); rc != kOk)
        return rc;
    Statement q(s.syncfolder->get(), "SELECT view_id, repo_path FROM sync_folder WHERE uuid = ?1;");
    if (!q.ok())
        return FromSqlite(q.prepare_result());
    q.Bind(1, uuid);
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        row.found = true;
        row.view_id = q.U64(0);
        row.repo_path = q.Text(1);
        return kOk;
    }
    return rc == SQLITE_DONE ? kOk : FromSqlite(rc);
}

// Replaces the whole row, so view and repository path must both be given. It does not touch
// s.files; a caller changing an existing row must drop the cached store itself.
int WriteSyncFolder(ManagerState& s, const std::string& uuid, uint64_t view_id, const std::string& repo)
{
    if (int rc = OpenSyncFolder(s); rc != kOk)
        return rc;
    Statement q(s.syncfolder->get(),
                "INSERT OR REPLACE INTO sync_folder (uuid, view_id, repo_path) VALUES (?1, ?2, ?3);");
    if (!q.ok())
        return FromSqlite(q.prepare_result());
    q.Bind(1, uuid);
    q.BindU64(2, view_id);
    q.Bind(3, repo);
    int rc = q.Run();
    return rc == SQLITE_DONE ? kOk : FromSqlite(rc);
}

}  // namespace

namespace internal {

uint64_t ManagerGeneration() { return g_generation.load(); }

// Uses the same cache as GetViewDB but hands out the store itself, without a handle or generation
// stamp.
int OpenViewStore(uint64_t view_id, std::shared_ptr<ViewStore>& out)
{
    return WithStores([&](ManagerState& s) { return LoadViewStore(s, view_id, out); });
}

}  // namespace internal

int Manager::Initialize(const std::string& root, SyncFolderOpening opening)
{
    ManagerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.root.empty() || s.root != root) {
        // The new folder is checked before the old stores are dropped, so a bad root leaves the
        // current one in use.
        if (int rc = HoldStoreFolder(root); rc != kOk) {
            LogLine(3, "[ERROR] db-manager(%d): no sync data root at '%s'\n", __LINE__, root.c_str());
            return rc;
        }
        ForgetAll(s);
        s.root = root;
    }
    int rc = EnsureOwned(s);
    // A failed opening clears the root, so the manager counts as not initialised. The next
    // Initialize then sees an empty root and empties the caches, even for the same path.
    if (rc == kOk && opening == kOpenNow && (rc = OpenSyncFolder(s)) != kOk)
        s.root.clear();
    return rc;
}

// With release_handles the generation moves on, say from 1 to 2, which outdates handles stamped 1.
// Without it they keep both a matching stamp and their share of the store.
int Manager::Destroy(bool release_handles)
{
    ManagerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    ForgetAll(s);
    s.root.clear();
    if (release_handles)
        ++g_generation;
    return kOk;
}

bool Manager::IsInitialized()
{
    ManagerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return !s.root.empty();
}

std::string Manager::GetRootPath()
{
    ManagerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.root;
}

int Manager::GetViewDB(uint64_t view_id, ViewDBInterface& handle)
{
    // Whatever the handle held is given back first, so a failed lookup does not leave it on the
    // previous view.
    handle.Return();
    return WithStores([&](ManagerState& s) -> int {
        if (view_id == 0)
            return kErrNoEntry;
        std::shared_ptr<internal::ViewStore> store;
        int rc = LoadViewStore(s, view_id, store);
        if (rc != kOk)
            return rc;
        // Store and generation are set under the mutex that Destroy also takes, so a handle cannot
        // pair an old store with a newer number.
        handle.store_ = std::move(store);
        handle.generation_ = g_generation.load();
        return kOk;
    });
}

int Manager::CreateView(uint64_t view_id)
{
    return WithStores([&](ManagerState& s) -> int {
        int rc = kOk;
        if (view_id == 0)
            return kErrInvalidArgument;
        // "/view" has to exist before the view's own folder can be made in it.
        if ((rc = MakeDir(s.root + "/view")) != kOk || (rc = MakeDir(ViewDir(s.root, view_id))) != kOk)
            return rc;
        // This connection stays local and is not cached; LoadViewStore opens and caches its own
        // when the view is first used.
        std::shared_ptr<Connection> conn;
        rc = Connection::Open(ViewDbPath(s.root, view_id), true, kViewSchema, conn);
        if (rc != kOk)
            return rc;
        // The root node is made once, even when two processes create the view
        // at the same moment: the check and the insert share one transaction.
        WriteTransaction txn(conn->get());
        if (!txn.ok())
            return FromSqlite(txn.begin_result());
        Statement q(conn->get(), "SELECT 1 FROM view_info WHERE key = 'root_node_id';");
        if (!q.ok())
            return FromSqlite(q.prepare_result());
        rc = q.Step();
        if (rc == SQLITE_DONE) {
            // Flag 2 is kNodeDirectory, and parent 0 marks the root.
            Statement ins(conn->get(), "INSERT INTO node (parent_id, flags, name, path) VALUES (0, 2, '', '/');");
            if (!ins.ok() || ins.Run() != SQLITE_DONE)
                return FromSqlite(sqlite3_errcode(conn->get()));
            Statement info(conn->get(),
                           "INSERT OR REPLACE INTO view_info (key, value) VALUES ('root_node_id', ?1), ('view_id', ?2);");
            if (!info.ok())
                return FromSqlite(info.prepare_result());
            // The row id is the connection's latest insert, so it must be taken after the node
            // insert and before `info` runs.
            info.Bind(1, sqlite3_last_insert_rowid(conn->get()));
            info.BindU64(2, view_id);
            if (info.Run() != SQLITE_DONE)
                return FromSqlite(sqlite3_errcode(conn->get()));
        } else if (rc != SQLITE_ROW) {
            return FromSqlite(rc);
        }
        rc = txn.Commit();
        return rc == SQLITE_OK ? kOk : FromSqlite(rc);
    });
}

// Looks in the cache, then in the registration, and registers the folder only when `create` is
// set. For a folder already registered, `repo_path` is ignored in favour of the stored one. The
// uuid is checked first because it becomes part of a folder path.
int Manager::GetFileDB(const std::string& uuid, FileDBInterface& handle, bool create, const std::string& repo_path)
{
    handle.Return();
    if (!IsValidUuid(uuid))
        return kErrInvalidArgument;
    return WithStores([&](ManagerState& s) -> int {
        int rc = kOk;
        auto it = s.files.find(uuid);
        if (it == s.files.end()) {
            SyncFolderRow row;
            if ((rc = ReadSyncFolder(s, uuid, row)) != kOk)
                return rc;
            if (!row.found) {
                if (!create)
                    return kErrNoEntry;
                // Registered with view 0, which row.view_id already holds, so only the repository
                // path needs copying into the row.
                if ((rc = WriteSyncFolder(s, uuid, 0, repo_path)) != kOk)
                    return rc;
                row.repo_path = repo_path;
            }
            // Runs for registered folders too, whatever `create` says: registering writes only the
            // row, so the folder and store may not exist until this first use.
            if ((rc = MakeDir(s.root + "/file")) != kOk || (rc = MakeDir(FileDir(s.root, uuid))) != kOk)
                return rc;
            auto store = std::make_shared<internal::FileStore>();
            rc = Connection::Open(FileDbPath(s.root, uuid), true, kFileSchema, store->conn);
            if (rc != kOk)
                return rc;
            // These facts are copied once and not read again while the store stays cached, which
            // is why AddSyncFolder drops the entry.
            store->uuid = uuid;
            store->repo_path = row.repo_path;
            store->view_id = row.view_id;
            it = s.files.emplace(uuid, std::move(store)).first;
        }
        handle.store_ = it->second;
        handle.generation_ = g_generation.load();
        return kOk;
    });
}

// Handles bound earlier keep the old store object with its former view and repository path; the
// next GetFileDB builds a new one from the new row.
int Manager::AddSyncFolder(const std::string& uuid, uint64_t view_id, const std::string& repo_path)
{
    if (!IsValidUuid(uuid))
        return kErrInvalidArgument;
    return WithStores([&](ManagerState& s) -> int {
        s.files.erase(uuid);  // a cached store would keep the old facts
        return WriteSyncFolder(s, uuid, view_id, repo_path);
    });
}

// Only composes the path and does not look whether the object exists. A failed lookup and a folder
// without a repository both give "". It takes no lock itself, since GetRepoPathByUuid does.
std::string Manager::GetFilePath(const std::string& uuid, uint64_t id)
{
    std::string repo;
    if (GetRepoPathByUuid(uuid, repo) != kOk || repo.empty())
        return std::string();
    return RepoObjectPath(repo, "repo", id);
}

int Manager::GetRepoPathByUuid(const std::string& uuid, std::string& repo_path)
{
    repo_path.clear();
    return WithStores([&](ManagerState& s) -> int {
        int rc = kOk;
        // Checked inside the body, so an uninitialised manager still answers kErrInvalidArgument,
        // even for a malformed uuid.
        if (!IsValidUuid(uuid))
            return kOk;  // no folder can have that name
        SyncFolderRow row;
        if ((rc = ReadSyncFolder(s, uuid, row)) != kOk)
            return rc;
        repo_path = row.repo_path;
        return kOk;
    });
}

int Manager::GetDefaultRotateCount(int& count)
{
    return WithStores([&](ManagerState& s) -> int {
        if (int rc = OpenSyncFolder(s); rc != kOk)
            return rc;
        Statement q(s.syncfolder->get(), "SELECT value FROM config WHERE key = 'default_rotate_cnt';");
        if (!q.ok())
            return FromSqlite(q.prepare_result());
        int rc = q.Step();
        if (rc == SQLITE_ROW) {
            count = static_cast<int>(q.Int(0));
            return kOk;
        }
        // With no stored row the default of 32 is returned but not written.
        if (rc == SQLITE_DONE) {
            count = kDefaultRotateCount;
            return kOk;
        }
        return FromSqlite(rc);
    });
}

// The value goes to the store and is not cached, so other processes on the same root get it at
// their next read.
int Manager::SetDefaultRotateCount(int count)
{
    return WithStores([&](ManagerState& s) -> int {
        int rc = OpenSyncFolder(s);
        if (rc != kOk)
            return rc;
        Statement q(s.syncfolder->get(),
                    "INSERT OR REPLACE INTO config (key, value) VALUES ('default_rotate_cnt', ?1);");
        if (!q.ok())
            return FromSqlite(q.prepare_result());
        q.Bind(1, count);
        rc = q.Run();
        return rc == SQLITE_DONE ? kOk : FromSqlite(rc);
    });
}

}  // namespace db
