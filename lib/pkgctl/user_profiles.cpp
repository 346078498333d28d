// Settings profiles: profile_table and the tables that apply them to users
// and views.
#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/user_db_lock.h"
#include "pkgctl/user_manager.h"

namespace {

// Logs a failed change with the statement text; `format` takes the line,
// the SQLite code, its message and the statement. `line` is the caller's
// source line, so each failing statement is told apart in the log.
int ChangeFailed(int line, const char* format, const char* sql)
{
    // The code and message belong to the last call on the connection, so this must run before
    // another statement does. It returns -1 in every case, which lets callers log and fail in a
    // single return.
    sqlite3* db = UserManager::db;
    Logger::Log(3, "user_mgr_debug", format, line, sqlite3_errcode(db), sqlite3_errmsg(db), sql);
    return -1;
}

// Runs one changing statement with integer parameters; 0 / -1 (logged
// with `format` and the caller's `line`). No lock.
int RunChange(int line, const char* sql, std::initializer_list<int64_t> values, const char* format)
{
    db::Statement q(UserManager::db, sql);
    if (!q.ok())
        return ChangeFailed(line, format, sql);
    // SQLite numbers parameters from 1, so the list order decides the binding: {view_id, mask}
    // fills ?1 and ?2.
    int index = 1;
    for (int64_t v : values)
        q.Bind(index++, v);
    // Only SQLITE_DONE counts as success. A DELETE that matches no row also ends that way, so
    // nothing to delete gives 0.
    return q.Run() == SQLITE_DONE ? 0 : ChangeFailed(line, format, sql);
}

// The apply rows of one profile; a failure is logged with the caller's line.
int AddApplyRows(int line, uint64_t profile_id, const std::vector<uint64_t>& user_ids)
{
    // One row per user: profile 7 with users {3, 5} stores (7, 3) and (7, 5). An empty list stores
    // nothing and succeeds. The first failure stops the loop with the earlier rows already
    // inserted; the transaction of CommitProfiles is what takes them back.
    static const char kSql[] = "INSERT INTO profile_apply_table (profile_id, user_id) VALUES (?1, ?2);";
    for (uint64_t user : user_ids)
        if (RunChange(line, kSql, {static_cast<int64_t>(profile_id), static_cast<int64_t>(user)},
                      "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s %s") != 0)
            return -1;
    return 0;
}

// Reads "user columns + profile id" rows into a new map swapped into out.
int ReadProfileMap(const char* sql, std::multimap<uint64_t, UserInfo>& out)
{
    // Rows are gathered aside, so a read that fails halfway leaves the caller's map as it was. The
    // profile id is the key, and a user with two profiles appears under both.
    std::multimap<uint64_t, UserInfo> map;
    int rc = ReadRowsLocked(sql, {}, [&](db::Statement& q) {
        UserInfo user;
        // Both queries must select the eight user columns in the order ReadUserRow expects, at
        // indexes 0 to 7, with the profile id right after them at index 8. A row that ReadUserRow
        // refuses is left out without failing the whole read.
        if (UserManager::ReadUserRow(q.get(), user) == 0)
            map.emplace(q.U64(8), std::move(user));
    });
    if (rc == 0)
        out.swap(map);
    return rc;
}

}  // namespace

int UserManager::GetAllProfiles(std::vector<ProfileInfo>& out)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    db::Statement q(db, "SELECT id, name, context, attribute FROM profile_table;");
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_prepare_v2(%d): %s\n", q.prepare_result(), sqlite3_errmsg(db));
        return -1;
    }
    // Filled aside and swapped in only after the last row, so an error midway never hands out a
    // partial list.
    std::vector<ProfileInfo> profiles;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        ProfileInfo p;
        p.id = q.U64(0);
        p.name = q.Text(1);
        p.context = q.Text(2);
        p.attribute = static_cast<int>(q.Int(3));
        profiles.push_back(std::move(p));
    }
    // The loop ends on anything but a row. Only SQLITE_DONE means the table was read to its end;
    // any other code is an error.
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    out.swap(profiles);
    return 0;
}

int UserManager::GetProfileUserMap(std::multimap<uint64_t, UserInfo>& out)
{
    // The join drops apply rows whose user no longer has a row in user_table.
    return ReadProfileMap("SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path, profile_id"
                          " FROM user_table as ut, profile_apply_table as pat where ut.id = pat.user_id ;",
                          out);
}

int UserManager::GetProfileViewMap(std::multimap<uint64_t, UserInfo>& out)
{
    // Matches on the view instead of the user id, so the users come from the view links that
    // ApplyProfilesToView writes.
    return ReadProfileMap("SELECT ut.name, ut.id, ut.view_id, ut.attribute, ut.uid, ut.gid, ut.user_type,"
                          " ut.watch_path, pavt.profile_id FROM user_table as ut, profile_apply_view_table as pavt"
                          " where ut.view_id = pavt.view_id ;",
                          out);
}

int UserManager::GetUserProfileIds(uint64_t user_id, std::vector<uint64_t>& out)
{
    std::vector<uint64_t> ids;
    if (ReadRowsLocked("SELECT profile_id FROM profile_apply_table WHERE user_id = ?1;",
                       {static_cast<int64_t>(user_id)}, [&](db::Statement& q) { ids.push_back(q.U64(0)); }) != 0)
        return -1;
    out.swap(ids);
    return 0;
}

int UserManager::GetProfileApplyPairs(std::vector<std::pair<uint64_t, uint64_t>>& out)
{
    // Read without a join, so a pair is listed even when its user or profile row is gone. The user
    // id comes first, the reverse of the column order used by AddApplyRows.
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    if (ReadRowsLocked("SELECT user_id, profile_id FROM profile_apply_table;", {},
                       [&](db::Statement& q) { pairs.emplace_back(q.U64(0), q.U64(1)); }) != 0)
        return -1;
    out.swap(pairs);
    return 0;
}

int UserManager::CommitProfiles(const std::vector<ModifiedProfile>& modified, const std::vector<uint64_t>& removed)
{
    // Held from BEGIN to END or ROLLBACK. The steps called below take no lock themselves, because
    // the mutex is not recursive.
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    if (BeginTransaction() != 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CommitProfiles BeginTransaction fail.\n");
        return -1;
    }
    // Changes come before removals, so an id present in both lists ends up removed.
    if (ModifyProfile(modified) != 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CommitProfiles ModifyProfile fails.\n");
    } else if (RemoveProfile(removed) != 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CommitProfiles RemoveProfile fails.\n");
    } else if (EndTransaction() == 0) {
        return 0;
    } else {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CommitProfiles EndTransaction fail\n");
    }
    // Reached after a failed step and also after a failed END. SQLite can leave the transaction
    // open when a commit fails, and the next BEGIN on this connection would then be refused.
    if (RollbackTransaction() != 0)
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CommitProfiles RollbackTransaction failed\n");
    return -1;
}

int UserManager::ModifyProfile(const std::vector<ModifiedProfile>& modified)
{
    for (const ModifiedProfile& entry : modified) {
        // The all-ones id is the marker for an insert; any other id, even one with no row yet,
        // goes to UpdateProfile.
        int rc = entry.id == ModifiedProfile::kNewProfile ? AddProfile(entry) : UpdateProfile(entry);
        if (rc != 0)
            return -1;
    }
    return 0;
}

int UserManager::AddProfile(const ModifiedProfile& entry)
{
    if (!db)
        return -1;
    // No id or attribute is given: SQLite assigns the id, and the attribute takes the column's
    // default.
    static const char kSql[] = " INSERT INTO profile_table (name, context) VALUES ( ?1, ?2 ); ";
    db::Statement q(db, kSql);
    if (!q.ok())
        return ChangeFailed(__LINE__, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s, %s", kSql);
    q.Bind(1, entry.name);
    q.Bind(2, entry.context);
    if (q.Run() != SQLITE_DONE)
        return ChangeFailed(__LINE__, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s, %s", kSql);
    // The new id is read before AddApplyRows runs, since each insert there changes the
    // connection's last row id.
    return AddApplyRows(__LINE__, static_cast<uint64_t>(sqlite3_last_insert_rowid(db)), entry.user_ids);
}

int UserManager::UpdateProfile(const ModifiedProfile& entry)
{
    if (!db)
        return -1;
    // The row is replaced whole, but keeps the attribute it had (the
    // internal profile stays marked as such).
    static const char kSql[] =
        " INSERT OR REPLACE INTO profile_table (id, name, context, attribute) VALUES ( ?1, ?2, ?3,"
        " COALESCE((SELECT attribute FROM profile_table WHERE id = ?1), 0) ); ";
    db::Statement q(db, kSql);
    if (!q.ok())
        return ChangeFailed(__LINE__, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s %s", kSql);
    // ?1 appears twice in the statement, as the id to write and in the subquery for the old
    // attribute, so one binding serves both. A profile with attribute 2 is written back with 2; an
    // unknown id finds no row and gets 0.
    q.BindU64(1, entry.id);
    q.Bind(2, entry.name);
    q.Bind(3, entry.context);
    if (q.Run() != SQLITE_DONE)
        return ChangeFailed(__LINE__, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s %s", kSql);
    // The old links go first so that the new list replaces them instead of adding to them: going
    // from users {3, 5} to {5, 8} drops 3. An empty list leaves the profile applied to no user.
    if (RunChange(__LINE__, " DELETE FROM profile_apply_table WHERE profile_id = ?1;",
                  {static_cast<int64_t>(entry.id)}, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s %s") != 0)
        return -1;
    return AddApplyRows(__LINE__, entry.id, entry.user_ids);
}

int UserManager::RemoveProfile(const std::vector<uint64_t>& ids)
{
    for (uint64_t id : ids)
        if (RemoveProfileById(id) != 0)
            return -1;
    return 0;
}

int UserManager::RemoveProfileById(uint64_t id)
{
    if (!db)
        return -1;
    const char* format = "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s";
    // The user links are deleted along with the profile, so GetProfileApplyPairs does not go on
    // listing them. An id without rows is no error.
    for (const char* sql : {"DELETE FROM profile_table where id = ?1;",
                            "DELETE FROM profile_apply_table where profile_id = ?1;"}) {
        db::Statement q(db, sql);
        // The comma operator binds the id and then runs the statement, and the short-circuit skips
        // both when preparing failed.
        if (!q.ok() || (q.BindU64(1, id), q.Run()) != SQLITE_DONE) {
            UM_LOG(3, format, sqlite3_errcode(db), sqlite3_errmsg(db));
            return -1;
        }
    }
    return 0;
}

int UserManager::ApplyProfilesToView(uint64_t view_id, int mask)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    // With mask 2, a profile of attribute 2 is linked (2 & 2 = 2) and one of attribute 0 is not;
    // mask 0 links nothing and still returns 0. OR IGNORE passes over a row that breaks a
    // uniqueness constraint instead of failing the statement.
    return RunChange(__LINE__, "INSERT OR IGNORE INTO profile_apply_view_table (profile_id, view_id) "
                     "SELECT id, ?1 FROM profile_table WHERE attribute & ?2;",
                     {static_cast<int64_t>(view_id), mask}, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s, %s");
}

int UserManager::RemoveProfileApplyView(uint64_t view_id)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    return RunChange(__LINE__, "DELETE FROM profile_apply_view_table WHERE view_id = ?1;",
                     {static_cast<int64_t>(view_id)}, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s, %s");
}
