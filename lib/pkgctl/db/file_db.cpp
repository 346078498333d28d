/*
 * Answers which repository objects rebuild a stored file, and retires entries no longer needed.
 * Each operation first fetches the live store through Store() and gives up when it is null, then
 * runs prepared statements on that store's connection. SQLite failures pass through Failed, which
 * logs them and converts the code. DereferenceFile also consults the view's store, which is a
 * separate database.
 */
#include "pkgctl/db/file_db.h"

#include "pkgctl/db/db_log.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/layout.h"
#include "pkgctl/db/store_state.h"

namespace db {

namespace {

// The connection must be the one that failed, since sqlite3_errmsg reports the latest error of the
// handle it is given.
int Failed(sqlite3* db, int rc, int line, const char* what)
{
    LogLine(3, "[ERROR] file-db(%d): %s: %s (%d)\n", line, what, sqlite3_errmsg(db), rc);
    return FromSqlite(rc);
}

// GetUuid returns a reference, so the unbound case needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

FileDBInterface::FileDBInterface() = default;
FileDBInterface::~FileDBInterface() = default;

internal::FileStore* FileDBInterface::Store() const { return internal::LiveStore(store_, generation_); }

bool FileDBInterface::IsBound() const { return Store() != nullptr; }

int FileDBInterface::Return()
{
    // Drops only this handle's share of the store; repeating it is harmless.
    store_.reset();
    return kOk;
}

// When bound, the reference points into the store, so copy the text if it must outlast Return().
const std::string& FileDBInterface::GetUuid() const
{
    internal::FileStore* s = Store();
    return s ? s->uuid : kEmpty;
}

int FileDBInterface::GetPatchFiles(uint64_t file_id, std::string& base, std::vector<std::string>& patches)
{
    internal::FileStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    Statement file(db, "SELECT base_id, base_deleted FROM file WHERE id = ?1;");
    if (!file.ok())
        return Failed(db, file.prepare_result(), __LINE__, "GetPatchFiles");
    file.BindU64(1, file_id);
    int rc = file.Step();
    // No row means an unknown id, which is an answer and not an SQLite failure.
    if (rc == SQLITE_DONE)
        return kErrNoEntry;
    if (rc != SQLITE_ROW)
        return Failed(db, rc, __LINE__, "GetPatchFiles");
    if (file.Int(1) != 0 || s->repo_path.empty())
        return kErrNoEntry;
    uint64_t base_id = file.U64(0);
    // Stored in the order of application (seq 1 first); handed out reversed.
    Statement deltas(db, "SELECT delta_id FROM file_delta WHERE file_id = ?1 ORDER BY seq DESC;");
    if (!deltas.ok())
        return Failed(db, deltas.prepare_result(), __LINE__, "GetPatchFiles");
    deltas.BindU64(1, file_id);
    // Gathered locally so an error midway leaves `base` and `patches` untouched. Deltas 10, 11, 12
    // with seq 1, 2, 3 come out as 12, 11, 10.
    std::vector<std::string> paths;
    while ((rc = deltas.Step()) == SQLITE_ROW)
        paths.push_back(RepoObjectPath(s->repo_path, "delta", deltas.U64(0)));
    if (rc != SQLITE_DONE)
        return Failed(db, rc, __LINE__, "GetPatchFiles");
    base = RepoObjectPath(s->repo_path, "repo", base_id);
    patches.swap(paths);
    return kOk;
}

int FileDBInterface::MarkBaseFileDeleted(uint64_t file_id)
{
    internal::FileStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    Statement q(db, "UPDATE file SET base_deleted = 1 WHERE id = ?1;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "MarkBaseFileDeleted");
    q.BindU64(1, file_id);
    int rc = q.Run();
    // An UPDATE that matches no row also ends in SQLITE_DONE, hence success for an unknown id.
    return rc == SQLITE_DONE ? kOk : Failed(db, rc, __LINE__, "MarkBaseFileDeleted");
}

int FileDBInterface::DereferenceFile(uint64_t file_id)
{
    internal::FileStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    // A file stays while a version of the folder's view still names it, so
    // a repeated request can never drop a file that is still in use.
    if (s->view_id != 0) {
        std::shared_ptr<internal::ViewStore> view;
        int rc = internal::OpenViewStore(s->view_id, view);
        // A view without a store can hold no reference, so kErrNoEntry goes on to the delete;
        // other errors stop here, because use could not be ruled out.
        if (rc != kOk && rc != kErrNoEntry)
            return rc;
        if (rc == kOk) {
            sqlite3* vdb = view->conn->get();
            Statement used(vdb, "SELECT 1 FROM version WHERE file_uuid = ?1 AND file_id = ?2 LIMIT 1;");
            if (!used.ok())
                return Failed(vdb, used.prepare_result(), __LINE__, "DereferenceFile");
            // The uuid is matched along with the id, so a version naming the same id under another
            // uuid does not count as a use.
            used.Bind(1, s->uuid);
            used.BindU64(2, file_id);
            rc = used.Step();
            if (rc == SQLITE_ROW)
                return kOk;
            if (rc != SQLITE_DONE)
                return Failed(vdb, rc, __LINE__, "DereferenceFile");
        }
    }
    sqlite3* db = s->conn->get();
    Statement q(db, "DELETE FROM file WHERE id = ?1;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "DereferenceFile");
    q.BindU64(1, file_id);
    int rc = q.Run();
    return rc == SQLITE_DONE ? kOk : Failed(db, rc, __LINE__, "DereferenceFile");
}

}  // namespace db
