/*
 * Runs one parameterised query under the lock and hands its rows to a callback, leaving callers no
 * locking or statement handling.
 */
#include "pkgctl/user_db_lock.h"

int ReadRowsLocked(const char* sql, std::initializer_list<int64_t> values,
                   const std::function<void(db::Statement&)>& row)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    sqlite3* db = UserManager::db;
    db::Statement q(db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_prepare_v2(%d): %s sql = %s\n", q.prepare_result(),
               sqlite3_errmsg(db), sql);
        return -1;
    }
    int index = 1;
    for (int64_t v : values)
        q.Bind(index++, v);
    int rc;
    // The lock is still held here, so the callback must not take UserDbLock again.
    while ((rc = q.Step()) == SQLITE_ROW)
        row(q);
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}
