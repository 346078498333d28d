// Customized rotation counts (customized_rotate_cnt_table) and the count a
// new view starts with.
#include "pkgctl/db/manager.h"
#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/user_db_lock.h"
#include "pkgctl/user_manager.h"

int UserManager::GetCustomizedRotateCount(uint64_t view_id, int& count)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    static const char kSql[] = "SELECT rotate_cnt FROM customized_rotate_cnt_table WHERE view_id = ?1; ";
    db::Statement q(db, kSql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_prepare_v2(%d): %s sql = %s\n", q.prepare_result(),
               sqlite3_errmsg(db), kSql);
        return -1;
    }
    q.BindU64(1, view_id);
    int rc = q.Step();
    // No row for the view: count keeps the caller's value, which UpdateRotateCountForNewView
    // relies on.
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    count = static_cast<int>(q.Int(0));
    return 1;
}

int UserManager::InsertCustomizedRotateTable(uint64_t view_id, int count)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    db::Statement q(db, "INSERT INTO customized_rotate_cnt_table (view_id, rotate_cnt) VALUES (?1, ?2); ");
    // A failed prepare and a failed run both fall through to the one log line below.
    if (q.ok()) {
        q.BindU64(1, view_id);
        q.Bind(2, count);
        if (q.Run() == SQLITE_DONE)
            return 0;
    }
    UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::InsertCustomizedRotateTable: sqlite3_exec(%d): %s\n",
           sqlite3_errcode(db), sqlite3_errmsg(db));
    return -1;
}

int UserManager::DeleteCustomizedRotateTable(uint64_t view_id)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    db::Statement q(db, "DELETE FROM customized_rotate_cnt_table WHERE view_id = ?1; ");
    if (q.ok()) {
        q.BindU64(1, view_id);
        if (q.Run() == SQLITE_DONE)
            return 0;
    }
    UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::DeleteCustomizedRotateTable: sqlite3_exec(%d): %s\n",
           sqlite3_errcode(db), sqlite3_errmsg(db));
    return -1;
}

int UserManager::EnumCustomizedRotateTable(std::map<uint64_t, int>& out)
{
    // Cleared up front, so old entries are gone even when the read fails.
    out.clear();
    int rc = ReadRowsLocked("SELECT view_id, rotate_cnt FROM customized_rotate_cnt_table; ", {},
                            [&](db::Statement& q) { out[q.U64(0)] = static_cast<int>(q.Int(1)); });
    if (rc != 0)
        out.clear();  // no part of a table that could not be read to the end
    return rc;
}

int UserManager::UpdateRotateCountForNewView(UserInfo user)
{
    // -1 stands for "no count found yet". It survives when the homes have no row or the lookup
    // fails, and then the package default is asked for. With a homes count of 16, a local user's
    // view gets 16 and the default is never read.
    int count = -1;
    // This lookup and the insert below each take the lock themselves, so the caller must not hold
    // it.
    if (user.user_type != kUserTypeShare)
        GetCustomizedRotateCount(0, count);
    // Tested before the default, so this name gets 0 even when the homes have a count of their
    // own. The 0 is also stored as the view's row, so later lookups for the view find it.
    if (user.name == "surveillance") {
        count = 0;
        InsertCustomizedRotateTable(user.view_id, 0);
    } else if (count == -1 && db::Manager::GetDefaultRotateCount(count) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): Failed to GetDefaultRotateCount, just use 32\n");
        count = 32;
    }
    db::ViewDBInterface view;
    if (db::Manager::GetViewDB(user.view_id, view) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): Failed to open view db with view_id %llu\n",
               static_cast<unsigned long long>(user.view_id));
        UM_LOG(3, "[ERROR] user-mgr(%d): UpdateRotateCountForNewView failed\n");
        // A view that cannot be opened is only logged; a row inserted above stays.
        return 0;
    }
    // Sets the chosen count on the view's own database, separate from the customized row.
    view.SetRotateCount(count);
    return 0;
}
