// The session check passes: sessions of users that are gone are removed and
// the "user disabled" bit of the others is brought up to date.
#include <functional>
#include <list>
#include <optional>

#include "platform/nxocache_ipc.h"
#include "platform/sdk_share.h"
#include "pkgctl/user_db_lock.h"
#include "pkgctl/user_manager.h"

namespace {

// What a pass does to one session.
enum class SessionChange { kNone, kRemove, kMarkDisabled, kMarkEnabled };

// Every session with its user's name (without a Share user's "@"), view and
// type: 0 / -1.
int ReadAllSessions(std::list<SessionInfo>& out)
{
    // The db handle is tested before a statement is built on it. The joined query that follows
    // pairs a session with its user row, so a session whose uid matches no row is not returned and
    // neither pass touches it.
    sqlite3* db = UserManager::db;
    if (!db)
        return -1;
    db::Statement q(db,
                    "SELECT st.sess_id, st.attribute, st.client, st.ip, ut.name, st.ctime, ut.view_id, ut.attribute,"
                    " st.group_id, ut.uid, ut.gid, ut.user_type, ut.watch_path FROM session_table AS st,"
                    " user_table AS ut WHERE ut.id = st.uid;");
    if (!q.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::UpdateSession: sqlite3_prepare_v2(%d): %s\n",
               q.prepare_result(), sqlite3_errmsg(db));
        return -1;
    }
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        SessionInfo s;
        s.sess_id = q.Text(0);
        // st.attribute is the session's own bit set, the one Apply changes; ut.attribute in column
        // 7 belongs to the user. The column numbers follow the SELECT order, so the two lists must
        // be changed together.
        s.attribute = static_cast<int>(q.Int(1));
        s.client = q.Text(2);
        s.ip = q.Text(3);
        s.user.name = q.Text(4);
        if (!s.user.name.empty() && s.user.name[0] == '@')
            s.user.name.erase(0, 1);
        s.ctime = static_cast<int>(q.Int(5));
        s.user.view_id = q.U64(6);
        s.user.attribute = static_cast<int>(q.Int(7));
        s.group_id = static_cast<int>(q.Int(8));
        s.user.uid = static_cast<int>(q.Int(9));
        s.user.gid = static_cast<int>(q.Int(10));
        s.user.user_type = static_cast<int>(q.Int(11));
        s.user.watch_path = q.Text(12);
        out.push_back(std::move(s));
    }
    // Rows read before a failing step stay in `out`, but RunPass drops the list on -1, so a
    // partial read changes no session.
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::UpdateSession: sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}

// Only bit 0 of the session's attribute is touched: 4 becomes 5 when marked disabled and 4 again
// when marked enabled. A session that has gone in the meantime matches no row, which still counts
// as success.
int Apply(SessionChange change, const std::string& sess_id)
{
    const char* sql = nullptr;
    switch (change) {
    case SessionChange::kNone:
        return 0;
    case SessionChange::kRemove:
        sql = "DELETE FROM session_table WHERE sess_id = ?1;";
        break;
    case SessionChange::kMarkDisabled:
        sql = "UPDATE session_table SET attribute = (attribute | 1) WHERE sess_id = ?1;";
        break;
    case SessionChange::kMarkEnabled:
        sql = "UPDATE session_table SET attribute = (attribute & ~1) WHERE sess_id = ?1;";
        break;
    }
    sqlite3* db = UserManager::db;
    db::Statement q(db, sql);
    int rc = q.ok() ? SQLITE_OK : q.prepare_result();
    if (q.ok()) {
        q.Bind(1, sess_id);
        rc = q.Run();
    }
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::UpdateSessionFromUser: sqlite3_exec(%d): %s\n", rc,
               sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}

// Runs `decide` on every session and applies its answer; a decision of
// std::nullopt (the facts could not be had) ends the pass with -1.
int RunPass(const std::function<std::optional<SessionChange>(const SessionInfo&)>& decide)
{
    // The whole list is read before the first change, so no read cursor is open on session_table
    // while rows are deleted or updated. Changes made before a failing session are not undone
    // here.
    std::list<SessionInfo> sessions;
    if (ReadAllSessions(sessions) != 0)
        return -1;
    for (const SessionInfo& s : sessions) {
        std::optional<SessionChange> change = decide(s);
        if (!change || Apply(*change, s.sess_id) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

int UserManager::UpdateSession()
{
    return RunPass([](const SessionInfo& s) -> std::optional<SessionChange> {
        UserGroupCache::User user;
        int found = NXOCacheIPC::GetInstance().FindUser(s.user.name, user);
        // A failed lookup must not look like a missing user: the pass stops instead of deleting
        // the session.
        if (found < 0)
            return std::nullopt;
        if (found == 0)
            return SessionChange::kRemove;
        return user.IsExpired() ? SessionChange::kMarkDisabled : SessionChange::kMarkEnabled;
    });
}

int UserManager::UpdateSessionFromUser()
{
    return RunPass([](const SessionInfo& s) -> std::optional<SessionChange> {
        UserInfo owner;
        int found = GetUserByDefaultViewNoLock(s.user.view_id, owner);
        if (found < 0)
            return std::nullopt;
        if (found == 0)
            return SessionChange::kRemove;
        // Sessions of other user types keep the bit that UpdateSession gave them.
        if (owner.user_type != kUserTypeShare)
            return SessionChange::kNone;
        SDK::Share share;
        if (share.Open(owner.name, false) != 0)
            return SessionChange::kRemove;
        // Both conditions are needed: a share in normal status with a right other than 2 still
        // marks the session disabled.
        bool writable = share.IsNormalStatus() && share.GetUserRight(s.user.name) == 2;
        return writable ? SessionChange::kMarkEnabled : SessionChange::kMarkDisabled;
    });
}

// The order matters: for Share users the second pass overwrites the bit set by the first, so a
// session enabled as not expired ends disabled when its share is not writable. The second pass
// runs even if the first failed, and reads the table again, so it does not see sessions already
// removed. One failure makes the result -1.
int UserManager::CheckSessions()
{
    int updated = UpdateSession();
    int from_user = UpdateSessionFromUser();
    return updated == 0 && from_user == 0 ? 0 : -1;
}
