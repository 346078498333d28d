// Client sessions over session_table: creation, lookups, pages, removal.
#include <openssl/rand.h>

#include <algorithm>

#include "foundation/hex_text.h"
#include "foundation/md5_hex.h"
#include "pkgctl/user_db_lock.h"
#include "pkgctl/user_manager.h"
#include "pkgctl/session_id_log.h"

// These names are pasted into ORDER BY, so their "st." and "ut." prefixes must match the table
// aliases in the EnumSession queries. ut.name is left out because the rows of a one-user page all
// share it.
const std::vector<std::string> UserManager::kSessionSortColumns = {
    "st.sess_id",    "st.client", "st.ip",  "st.ctime",     "st.group_id",  "ut.view_id",
    "ut.attribute", "ut.uid",    "ut.gid", "ut.user_type", "ut.watch_path"};
const std::vector<std::string> UserManager::kAllSessionSortColumns = {
    "st.sess_id",    "st.client", "st.ip",  "st.ctime",     "st.group_id",   "ut.view_id",
    "ut.attribute", "ut.uid",    "ut.gid", "ut.user_type", "ut.watch_path", "ut.name"};

namespace {

// Random bytes per session id before the seed is mixed in.
constexpr int kSessionRandomBytes = 16;

bool Allowed(const std::vector<std::string>& columns, const std::string& column)
{
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Runs one statement with text parameters ?1, ?2, ... under the lock held
// by the caller; `changed` (optional) receives the number of rows changed.
// 0 / -1 (logged under `op`).
int RunStatement(const char* op, const char* sql, std::initializer_list<std::string> values, int* changed = nullptr)
{
    db::Statement q(UserManager::db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", op, q.prepare_result(),
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    // SQLite numbers parameters from 1, so the order of `values` decides which of ?1, ?2, ... each
    // text fills.
    int index = 1;
    for (const std::string& v : values)
        q.Bind(index++, v);
    int rc = q.Run();
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", op, rc,
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    // sqlite3_changes reports on the latest statement of the connection, so it is read at once,
    // while the caller's lock keeps other statements out. On failure `changed` is left as it was.
    if (changed)
        *changed = sqlite3_changes(UserManager::db);
    return 0;
}

// For operations that are a single statement. CreateSession and UpdateClient hold the lock over
// several steps and call RunStatement directly. A statement that matches no row still returns 0.
int RunLocked(const char* op, const char* sql, std::initializer_list<std::string> values)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    return RunStatement(op, sql, values);
}

// A count(*) query with text parameters under the lock held by the caller:
// 0 with count set / -1.
int CountUnlocked(const char* op, const char* sql, std::initializer_list<std::string> values, int& count)
{
    db::Statement q(UserManager::db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_prepare_v2(%d): %s\n", op, q.prepare_result(),
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    int index = 1;
    for (const std::string& v : values)
        q.Bind(index++, v);
    int rc = q.Step();
    // count(*) yields one row even when nothing matches, so a first step without a row is an error
    // and not a count of zero.
    if (rc != SQLITE_ROW) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", op, rc,
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    count = static_cast<int>(q.Int(0));
    return 0;
}

int CountLocked(const char* op, const char* sql, std::initializer_list<std::string> values, int& count)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    return CountUnlocked(op, sql, values, count);
}

// Drops one leading "@" at most: "@photos" becomes "photos", "@@a" becomes "@a", and an empty name
// stays empty.
std::string WithoutAt(std::string name)
{
    if (!name.empty() && name[0] == '@')
        name.erase(0, 1);
    return name;
}

// Steps a page query, appending one entry per row through `read`.
// Returns 0 / -1; `appended` counts the entries added either way.
int ReadSessionPage(db::Statement& q, std::list<SessionInfo>& out, unsigned& appended,
                    const std::function<void(db::Statement&, SessionInfo&)>& read)
{
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        SessionInfo s;
        read(q, s);
        out.push_back(std::move(s));
        // Counted row by row, so that after a step that fails behind three good rows the caller
        // still learns that three entries were added.
        ++appended;
    }
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::EnumSession: sqlite3_step(%d): %s\n", rc,
               sqlite3_errmsg(UserManager::db));
        return -1;
    }
    return 0;
}

}  // namespace

// The id is the MD5 of fresh random bytes, a colon and the running seed, and then becomes the seed
// for the next call, so the ids form a chain. The seed is shared state: CreateSession and
// UpdateClient call this with the database lock held. An empty result means failure and leaves the
// seed unchanged.
std::string UserManager::NewSessionId()
{
    unsigned char random[kSessionRandomBytes];
    // RAND_bytes returns 1 only on success. Without random bytes no id is made, since the seed
    // alone would be a value derived from the previous id.
    if (RAND_bytes(random, sizeof random) != 1) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::NewSessionId: no random bytes\n");
        return "";
    }
    std::string text = HexText(std::string(reinterpret_cast<const char*>(random), sizeof random)) + ":" + seed;
    std::string id = MD5Hex(text);
    if (id.empty())
        return "";
    seed = id;
    return id;
}

// The text is appended, not swapped in, and goes into the hash of the next id. After that the seed
// is that id, so the added text lives on only through the hash.
void UserManager::AddSeed(const std::string& text) { seed += text; }

// Returns 1 when found, 0 when there is no such session and -1 on failure; `out` is written only
// for 1. A session whose user row is missing also gives 0, because of the join. The name is
// returned as stored, with a leading "@" if it has one, and st.attribute is not selected, so the
// session's disabled bit is not reported.
int UserManager::GetSession(const std::string& sess_id, SessionInfo& out)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    db::Statement q(db,
                    "SELECT ut.view_id, ut.name, ut.attribute, st.ctime, st.client, st.ip, st.group_id, ut.uid,"
                    " ut.gid, ut.user_type, ut.watch_path FROM session_table AS st, user_table AS ut"
                    " WHERE st.sess_id = ?1 AND st.uid = ut.id;");
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::GetSession: sqlite3_prepare_v2(%d): %s\n", q.prepare_result(),
               sqlite3_errmsg(db));
        return -1;
    }
    q.Bind(1, sess_id);
    int rc = q.Step();
    // Done on the first step means that no row matched, which is an ordinary answer and logged as
    // information only.
    if (rc == SQLITE_DONE) {
        UM_LOG(6, "[INFO] user-mgr(%d): UserManager::GetSession:: cannot file record for session %s\n",
               SessionIdForLog(sess_id).c_str());
        return 0;
    }
    if (rc != SQLITE_ROW) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::GetSession: sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    SessionInfo s;
    s.sess_id = sess_id;
    s.user.view_id = q.U64(0);
    s.user.name = q.Text(1);
    s.user.attribute = static_cast<int>(q.Int(2));
    s.ctime = static_cast<int>(q.Int(3));
    s.client = q.Text(4);
    s.ip = q.Text(5);
    s.group_id = static_cast<int>(q.Int(6));
    s.user.uid = static_cast<int>(q.Int(7));
    s.user.gid = static_cast<int>(q.Int(8));
    s.user.user_type = static_cast<int>(q.Int(9));
    s.user.watch_path = q.Text(10);
    out = s;
    return 1;
}

// One lock covers the user check, the new id and the insert, so other holders of the lock cannot
// remove the user in between. The name is compared as stored, so a leading "@" must be passed
// along. `sess_id` is set only once the row is in.
int UserManager::CreateSession(const std::string& user_name, const std::string& client, const std::string& ip,
                               std::string& sess_id)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    // A session without a user row would be stored with a NULL uid and be
    // invisible to every joined query: refuse it instead.
    int users = 0;
    if (CountUnlocked("CreateSession", "SELECT count(*) FROM user_table WHERE name = ?1;", {user_name}, users) != 0)
        return -1;
    if (users == 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CreateSession: no user '%s'\n", user_name.c_str());
        return kNoSuchUser;
    }
    std::string id = NewSessionId();
    if (id.empty())
        return -1;
    // New sessions start in group 1. ctime and attribute are not listed, so they take the defaults
    // of the table.
    if (RunStatement("CreateSession",
                     "INSERT INTO session_table (sess_id, client, ip, group_id, uid)"
                     " VALUES (?1, ?2, ?3, 1, (SELECT id FROM user_table WHERE name = ?4));",
                     {id, client, ip, user_name}) != 0)
        return -1;
    sess_id = id;
    return 0;
}

// Changes the client and replaces the session id in one UPDATE, so the old id stops matching at
// the moment the new one is valid. The row keeps its user, address and creation time.
// `new_sess_id` is written only on success.
int UserManager::UpdateClient(const std::string& old_sess_id, const std::string& client, std::string& new_sess_id)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    std::string id = NewSessionId();
    if (id.empty())
        return -1;
    int changed = 0;
    if (RunStatement("UpdateClient", "UPDATE session_table SET client = ?1, sess_id = ?2 WHERE sess_id = ?3; ",
                     {client, id, old_sess_id}, &changed) != 0)
        return -1;
    // An UPDATE that matches nothing succeeds in SQLite, so only the row count reveals an unknown
    // old id.
    if (changed == 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::UpdateClient: no session %s\n",
               SessionIdForLog(old_sess_id).c_str());
        return kNoSuchSession;
    }
    new_sess_id = id;
    return 0;
}

int UserManager::RemoveSession(const std::string& sess_id)
{
    return RunLocked("RemoveSession", "DELETE FROM session_table WHERE sess_id = ?1;", {sess_id});
}

// For an unknown name the subquery is NULL, and a comparison with NULL is never true: nothing is
// deleted and the result is 0.
int UserManager::RemoveUserSessions(const std::string& user_name)
{
    return RunLocked("RemoveSession",
                     "DELETE FROM session_table WHERE uid = (SELECT id FROM user_table WHERE name = ?1);",
                     {user_name});
}

// Empties the table without a join, so sessions whose user row is missing go as well.
int UserManager::RemoveSession() { return RunLocked("RemoveSession", "DELETE FROM session_table;", {}); }

// Counts the bare table, so the number can exceed what EnumSession lists when some sessions have
// no user row.
int UserManager::GetSessionCount(int& count)
{
    return CountLocked("GetSessionCount", "SELECT count(*) FROM session_table;", {}, count);
}

int UserManager::GetSessionCount(const std::string& user_name, int& count)
{
    return CountLocked("GetSessionCount",
                       "SELECT COUNT(*) FROM session_table AS st"
                       " WHERE st.uid = (SELECT id FROM user_table AS ut WHERE ut.name = ?1);",
                       {user_name}, count);
}

// Adds one page to the end of `out`, which is not cleared, and moves `offset` past the rows added,
// so the same variable can be passed again for the next page. With limit 50, offset 100 and 20
// rows left, 20 entries are added and offset becomes 120.
int UserManager::EnumSession(const std::string& user_name, std::list<SessionInfo>& out, unsigned limit,
                             unsigned& offset, const std::string& sort_by, bool descending)
{
    // The sort column cannot be a bound parameter: only a listed name is
    // written into the statement.
    if (!Allowed(kSessionSortColumns, sort_by))
        return -1;
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    std::string sql =
        "SELECT st.sess_id, st.client, st.ip, st.ctime, st.group_id, ut.view_id, ut.attribute, ut.uid, ut.gid,"
        " ut.user_type, ut.watch_path FROM session_table AS st, user_table AS ut WHERE ut.id = st.uid AND"
        " ut.name = ?1 ORDER BY " +
        sort_by + (descending ? " DESC" : " ASC") + " LIMIT ?2 OFFSET ?3;";
    db::Statement q(db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::EnumSession: sqlite3_prepare_v2(%d): %s\n",
               q.prepare_result(), sqlite3_errmsg(db));
        return -1;
    }
    q.Bind(1, user_name);
    // Widening from unsigned keeps large values positive; SQLite takes a negative LIMIT as no
    // limit at all.
    q.Bind(2, static_cast<int64_t>(limit));
    q.Bind(3, static_cast<int64_t>(offset));
    unsigned appended = 0;
    int rc = ReadSessionPage(q, out, appended, [&](db::Statement& row, SessionInfo& s) {
        s.sess_id = row.Text(0);
        s.client = row.Text(1);
        s.ip = row.Text(2);
        s.ctime = static_cast<int>(row.Int(3));
        s.group_id = static_cast<int>(row.Int(4));
        s.user.view_id = row.U64(5);
        s.user.attribute = static_cast<int>(row.Int(6));
        s.user.uid = static_cast<int>(row.Int(7));
        s.user.gid = static_cast<int>(row.Int(8));
        s.user.user_type = static_cast<int>(row.Int(9));
        s.user.watch_path = row.Text(10);
        // The WHERE clause fixes the name, so it is copied from the argument and keeps any leading
        // "@", unlike in the listing of all users.
        s.user.name = user_name;
    });
    // Advanced even when the read failed, because the rows before the failure are already in `out`
    // and a repeated call would otherwise add them twice.
    offset += appended;
    return rc;
}

// The same paging over the sessions of all users. It accepts ut.name as a sort column too, and
// sorts by the stored name, "@" included, although the entries carry the name without it.
int UserManager::EnumSession(std::list<SessionInfo>& out, unsigned limit, unsigned& offset,
                             const std::string& sort_by, bool descending)
{
    if (!Allowed(kAllSessionSortColumns, sort_by))
        return -1;
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    std::string sql =
        "SELECT st.sess_id, st.client, st.ip, ut.name, st.ctime, ut.view_id, ut.attribute, st.group_id, ut.uid,"
        " ut.gid, ut.user_type, ut.watch_path FROM session_table AS st, user_table AS ut WHERE ut.id = st.uid"
        " ORDER BY " +
        sort_by + (descending ? " DESC" : " ASC") + " LIMIT ?1 OFFSET ?2;";
    db::Statement q(db, sql);
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::EnumSession: sqlite3_prepare_v2(%d): %s\n",
               q.prepare_result(), sqlite3_errmsg(db));
        return -1;
    }
    // There is no name parameter here, so limit and offset are ?1 and ?2 instead of ?2 and ?3.
    q.Bind(1, static_cast<int64_t>(limit));
    q.Bind(2, static_cast<int64_t>(offset));
    unsigned appended = 0;
    int rc = ReadSessionPage(q, out, appended, [](db::Statement& row, SessionInfo& s) {
        s.sess_id = row.Text(0);
        s.client = row.Text(1);
        s.ip = row.Text(2);
        s.user.name = WithoutAt(row.Text(3));
        s.ctime = static_cast<int>(row.Int(4));
        s.user.view_id = row.U64(5);
        s.user.attribute = static_cast<int>(row.Int(6));
        s.group_id = static_cast<int>(row.Int(7));
        s.user.uid = static_cast<int>(row.Int(8));
        s.user.gid = static_cast<int>(row.Int(9));
        s.user.user_type = static_cast<int>(row.Int(10));
        s.user.watch_path = row.Text(11);
    });
    offset += appended;
    return rc;
}
