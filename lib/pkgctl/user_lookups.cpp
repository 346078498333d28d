// Read-only lookups over user_table.
#include <functional>

#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/user_db_lock.h"
#include "pkgctl/user_manager.h"

namespace {

// Column order is a contract with UserManager::ReadUserRow, which reads these by index 0 to 7, so
// a change here needs the same change there. The closing semicolon is left out so that callers can
// append their own clauses.
const char kUserSelect[] = "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path FROM user_table";

using Binder = std::function<void(db::Statement&)>;

// One row into `out` (left untouched when there is none): 1, 0 or -1.
// The caller holds the lock.
int SelectOneUser(const char* op, const std::string& sql, const Binder& bind, UserInfo& out)
{
    db::Statement q(UserManager::db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_prepare_v2(%d): %s\n", op, q.prepare_result(),
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    bind(q);
    int rc = q.Step();
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", op, rc,
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    UserInfo row;
    UserManager::ReadUserRow(q.get(), row);
    out = row;
    return 1;
}

// Every row of the query into `out` (replaced on success), with the rows
// read and the last row id as ReadUserRows counts them. The caller holds
// the lock.
int SelectUsersNoLock(const char* op, const std::string& sql, const Binder& bind, std::list<UserInfo>& out,
                      int& read, uint64_t& last_id)
{
    db::Statement q(UserManager::db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_prepare_v2(%d): %s\n", op, q.prepare_result(),
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    bind(q);
    // ReadUserRows swaps its list into out only after SQLITE_DONE, so a step that fails midway
    // leaves out and both counters as they were. A share row whose name lacks the "@" counts in
    // read but is not listed.
    return UserManager::ReadUserRows(q.get(), out, read, last_id);
}

// The same without the counts.
int SelectUsersNoLock(const char* op, const std::string& sql, const Binder& bind, std::list<UserInfo>& out)
{
    int read = 0;
    uint64_t last_id = 0;
    return SelectUsersNoLock(op, sql, bind, out, read, last_id);
}

// SelectUsersNoLock under the lock.
int SelectUsers(const char* op, const std::string& sql, const Binder& bind, std::list<UserInfo>& out)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    return SelectUsersNoLock(op, sql, bind, out);
}

// For SQL without parameters: the helpers call bind unconditionally, and an empty std::function
// would throw.
void NoParameters(db::Statement&) {}

}  // namespace

// The name column is declared COLLATE NOCASE, so "Bob" also finds "bob".
int UserManager::GetUser(const std::string& name, UserInfo& out)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    int rc = SelectOneUser("EnumUser", std::string(kUserSelect) + " WHERE NOT (user_type = ?1) AND name = ?2;",
                           [&](db::Statement& q) {
                               q.Bind(1, kUserTypeShare);
                               q.Bind(2, name);
                           },
                           out);
    // Found and not found both give 0; without a match, out keeps what the caller put in it.
    return rc < 0 ? -1 : 0;
}

// Share users are stored with a leading "@": "photos" is looked up as "@photos", and ReadUserRow
// strips the sign again before the name reaches out.
int UserManager::GetShareUser(const std::string& share_name, UserInfo& out)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    int rc = SelectOneUser("GetShareUser", std::string(kUserSelect) + " where (user_type = ?1) AND name = ?2;",
                           [&](db::Statement& q) {
                               q.Bind(1, kUserTypeShare);
                               q.Bind(2, "@" + share_name);
                           },
                           out);
    return rc < 0 ? -1 : 0;
}

// The caller must already hold the lock, because the mutex is a default, non-recursive one. Unlike
// GetUser, this passes SelectOneUser's result through: 1 for a match, 0 for none, -1 on failure.
int UserManager::GetUserByDefaultViewNoLock(uint64_t view_id, UserInfo& out)
{
    if (!db)
        return -1;
    return SelectOneUser("GetUserByDefaultView", std::string(kUserSelect) + " WHERE view_id = ?1;",
                         [&](db::Statement& q) { q.BindU64(1, view_id); }, out);
}

int UserManager::GetUserByDefaultView(uint64_t view_id, UserInfo& out)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    return GetUserByDefaultViewNoLock(view_id, out);
}

int UserManager::EnumUser(std::list<UserInfo>& out)
{
    return SelectUsers("EnumUser", std::string(kUserSelect) + ";", NoParameters, out);
}

int UserManager::EnumUser(int user_type, std::list<UserInfo>& out)
{
    return SelectUsers("EnumUser", std::string(kUserSelect) + " WHERE user_type = ?1;",
                       [&](db::Statement& q) { q.Bind(1, user_type); }, out);
}

int UserManager::EnumUser(std::list<UserInfo>& out, int limit, unsigned& offset, bool exclude_shares)
{
    std::string sql = kUserSelect;
    // The type is written into the SQL, not bound, so ?1 and ?2 stay the page bounds with or
    // without this clause.
    if (exclude_shares)
        sql += " WHERE NOT (user_type = 1)";
    sql += " LIMIT ?1 OFFSET ?2;";
    // The page bounds are unsigned: a negative limit reads as a huge one.
    int rc = SelectUsers("EnumUser", sql,
                         [&](db::Statement& q) {
                             // Going through unsigned first avoids sign extension: -1 binds as
                             // 4294967295.
                             q.Bind(1, static_cast<int64_t>(static_cast<unsigned>(limit)));
                             q.Bind(2, static_cast<int64_t>(offset));
                         },
                         out);
    offset += static_cast<unsigned>(out.size());
    return rc;
}

// Pages by id instead of by offset; the caller holds the lock and passes after_id back unchanged
// for the next page. With after_id 10, limit 2 and users 11 and 15, it returns 2 and sets after_id
// to 15. If 11 is a share row that ReadUserRow refuses, out holds one user but the result is still
// 2, so for a positive limit 0 means the end of the table. An empty page or a failure leaves
// after_id as it was.
int UserManager::EnumUserAfterNoLock(uint64_t& after_id, int limit, std::list<UserInfo>& out)
{
    if (!db)
        return -1;
    int read = 0;
    const uint64_t after = after_id;
    int rc = SelectUsersNoLock("EnumUser", std::string(kUserSelect) + " WHERE id > ?1 ORDER BY id LIMIT ?2;",
                               [&](db::Statement& q) {
                                   q.BindU64(1, after);
                                   q.Bind(2, static_cast<int64_t>(static_cast<unsigned>(limit)));
                               },
                               out, read, after_id);
    return rc < 0 ? -1 : read;
}

int UserManager::EnumShareUser(std::list<UserInfo>& out)
{
    return SelectUsers("EnumShareUser", std::string(kUserSelect) + " WHERE (user_type = ?1);",
                       [&](db::Statement& q) { q.Bind(1, kUserTypeShare); }, out);
}

int UserManager::GetEnabledCount(int& count, int mode)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    // Counts users with both bit 1 and bit 8 clear: attribute 4 counts, 8 and 9 do not. The low
    // two bits of mode narrow this: 1 leaves share users out, 2 takes only them, 0 and 3 take
    // everyone.
    std::string sql = "SELECT COUNT(*) FROM user_table WHERE (attribute & 9) = 0";
    if ((mode & 3) == 1)
        sql += " AND NOT (user_type = ?1 )";
    else if ((mode & 3) == 2)
        sql += " AND (user_type = ?1 )";
    sql += ";";
    db::Statement q(db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::GetEnabledCount: sqlite3_prepare_v2(%d): %s\n",
               q.prepare_result(), sqlite3_errmsg(db));
        return -1;
    }
    // The parameter exists only in these two modes, so this test must match the one that built the
    // SQL.
    if ((mode & 3) == 1 || (mode & 3) == 2)
        q.Bind(1, kUserTypeShare);
    int rc = q.Step();
    // COUNT(*) without GROUP BY yields one row even on an empty table, so anything but a row is a
    // failure.
    if (rc != SQLITE_ROW) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::GetEnabledCount: sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    count = static_cast<int>(q.Int(0));
    return 0;
}

int UserManager::CollectUserData(std::vector<UserSessionCount>& out)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    // The LEFT JOIN keeps users who have no session, and COUNT(st.sess_id) skips the NULL that the
    // join gives them, so they report 0 where COUNT(*) would say 1.
    db::Statement q(db,
                    "SELECT ut.id AS id, ut.attribute AS attribute, ut.user_type AS type, ut.name AS name,"
                    " COUNT(st.sess_id) AS session_count FROM user_table AS ut LEFT JOIN session_table AS st"
                    " ON ut.id = st.uid GROUP BY ut.id;");
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CollectUserData: sqlite3_prepare_v2(%d): %s\n",
               q.prepare_result(), sqlite3_errmsg(db));
        return -1;
    }
    // Rows gather here and are swapped into out at the end, so a failed step never leaves the
    // caller a partial list.
    std::vector<UserSessionCount> rows;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        UserSessionCount row;
        row.attribute = static_cast<int>(q.Int(1));
        row.user_type = static_cast<int>(q.Int(2));
        row.name = q.Text(3);
        // A Share user's name loses its "@"; an empty name stays empty.
        if (row.user_type == kUserTypeShare && !row.name.empty())
            row.name.erase(0, 1);
        row.session_count = static_cast<int>(q.Int(4));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CollectUserData: sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    out.swap(rows);
    return 0;
}
