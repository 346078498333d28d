// Changes to user_table: adding an account with its view, attribute bits,
// renames and removals.
#include <functional>
#include <initializer_list>
#include <optional>

#include "appliance/sdk/errors.h"
#include "appliance/sdk/user.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/user_db_lock.h"
#include "pkgctl/user_manager.h"
#include "platform/sdk_mutex.h"
#include "platform/sdk_paths.h"
#include "platform/sdk_share.h"
#include "platform/sdk_user.h"

namespace {

using Binder = std::function<void(db::Statement&)>;

// One statement of a change and its parameters.
struct Step {
    const char* sql;
    Binder bind;
};

// Runs the steps in order, each to its end; the caller holds the lock.
// More than one step runs in one transaction, rolled back when a step
// fails. 0; -1 logged as "UserManager::<op>: sqlite3_exec(...)".
int RunSteps(const char* op, std::initializer_list<Step> steps)
{
    sqlite3* db = UserManager::db;
    std::optional<db::WriteTransaction> txn;
    if (steps.size() > 1) {
        txn.emplace(db);
        if (!txn->ok()) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", op, txn->begin_result(),
                   sqlite3_errmsg(db));
            return -1;
        }
    }
    for (const Step& step : steps) {
        db::Statement q(db, step.sql);
        if (q.ok())
            step.bind(q);
        if (!q.ok() || q.Run() != SQLITE_DONE) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", op, sqlite3_errcode(db),
                   sqlite3_errmsg(db));
            return -1;
        }
    }
    if (txn) {
        int rc = txn->Commit();
        if (rc != SQLITE_OK) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", op, rc, sqlite3_errmsg(db));
            return -1;
        }
    }
    return 0;
}

// RunSteps under the lock.
int Change(const char* op, std::initializer_list<Step> steps)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    return RunSteps(op, steps);
}

// attribute = (attribute | bits) or (attribute & ~bits) for rows named `name`.
int ChangeBits(const char* op, const std::string& name, int bits, bool set)
{
    const char* sql = set ? "UPDATE user_table SET attribute = (attribute | ?1) WHERE name = ?2;"
                          : "UPDATE user_table SET attribute = (attribute & ~?1) WHERE name = ?2;";
    return Change(op, {{sql, [&](db::Statement& q) {
                            q.Bind(1, bits);
                            q.Bind(2, name);
                        }}});
}

// The service bit of a directory-service (LDAP or domain) row.
int ChangeServiceBit(const char* op, const std::string& name, bool set)
{
    const char* sql = set ? "UPDATE user_table SET attribute = (attribute | ?1)"
                            " WHERE name = ?2 AND user_type IN (?3, ?4);"
                          : "UPDATE user_table SET attribute = (attribute & ~?1)"
                            " WHERE name = ?2 AND user_type IN (?3, ?4);";
    return Change(op, {{sql, [&](db::Statement& q) {
                            q.Bind(1, kUserDisabledByService);
                            q.Bind(2, name);
                            q.Bind(3, kUserTypeLdap);
                            q.Bind(4, kUserTypeDomain);
                        }}});
}

// The facts of a new row: its attribute, owner and watch path.
struct AccountFacts {
    int attribute = 0;
    unsigned uid = 0;
    unsigned gid = 0;
    std::string watch_path;
};

// The facts of account `name`; 0 / -1 (logged).
int ReadAccountFacts(const std::string& name, int user_type, bool use_cache, AccountFacts& facts)
{
    std::string home;
    if (user_type == kUserTypeShare) {
        const std::string share_name = name.substr(1);
        SDK::Share share;
        if (share.Open(share_name, use_cache) < 0) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: failed to open share %s\n", share_name.c_str());
            return -1;
        }
        facts.attribute = share.IsEncryptionShare() ? kUserEncryptedShare : 0;
        if (UserManager::GetWatchPath(share_name, facts.watch_path, true) < 0) {
            UM_LOG(3, "[ERROR] user-mgr(%d): get watch path failed");
            return -1;
        }
        return 0;
    }
    if (use_cache) {
        SDK::User user(name);
        if (!user.IsLoaded()) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: failed to open user %s\n", name.c_str());
            return -1;
        }
        facts.uid = user.GetUid();
        facts.gid = user.GetGid();
        home = user.GetHome();
    } else {
        SDK::SdkLock lock;
        QOVAUSER* record = nullptr;
        int rc = QOVAUserGet(name.c_str(), &record);
        if (rc < 0 || !record) {
            UM_LOG(3, "[ERROR] user-mgr(%d): QOVAUserGet(%s): %d, Error code %d\n", name.c_str(), rc, VLIBCErrGet());
            return -1;
        }
        facts.uid = record->uid;
        facts.gid = record->gid;
        home = record->home ? record->home : "";
        QOVAUserFree(record);
    }
    if (UserManager::GetWatchPath(home, facts.watch_path, false) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): get watch path failed");
        return -1;
    }
    return 0;
}

// Inserts the row unless its name exists, raises the view counter and
// reads the row back, all in one transaction; the caller holds the lock.
// 1 with `row` filled; 0 when the name exists; -1 (logged, nothing
// written).
int InsertUserRow(const std::string& name, int user_type, const AccountFacts& facts, UserInfo& row)
{
    sqlite3* db = UserManager::db;
    db::WriteTransaction txn(db);
    if (!txn.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: sqlite3_exec(%d): %s\n", txn.begin_result(),
               sqlite3_errmsg(db));
        return -1;
    }
    db::Statement insert(db,
                         "INSERT OR IGNORE INTO user_table (name, attribute, view_id, uid, gid, user_type, watch_path)"
                         " VALUES (?1, ?2, (SELECT value FROM config_table WHERE key = 'view_id'), ?3, ?4, ?5, ?6);");
    if (insert.ok()) {
        insert.Bind(1, name);
        insert.Bind(2, facts.attribute);
        insert.Bind(3, static_cast<int64_t>(facts.uid));
        insert.Bind(4, static_cast<int64_t>(facts.gid));
        insert.Bind(5, user_type);
        insert.Bind(6, facts.watch_path);
    }
    if (!insert.ok() || insert.Run() != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: sqlite3_exec(%d): %s\n", sqlite3_errcode(db),
               sqlite3_errmsg(db));
        return -1;
    }
    if (sqlite3_changes(db) == 0)
        return 0;  // the transaction rolls back a change-free insert
    db::Statement counter(db, "UPDATE config_table SET value = value + 1 WHERE key = 'view_id';");
    if (!counter.ok() || counter.Run() != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: sqlite3_exec(%d): %s\n", sqlite3_errcode(db),
               sqlite3_errmsg(db));
        return -1;
    }
    db::Statement read(db, "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path FROM user_table"
                           " WHERE id = last_insert_rowid();");
    if (!read.ok()) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: sqlite3_prepare_v2(%d): %s\n", read.prepare_result(),
               sqlite3_errmsg(db));
        return -1;
    }
    int rc = read.Step();
    if (rc != SQLITE_ROW || UserManager::ReadUserRow(read.get(), row) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    rc = txn.Commit();
    if (rc != SQLITE_OK) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::AddUser: sqlite3_exec(%d): %s\n", rc, sqlite3_errmsg(db));
        return -1;
    }
    return 1;
}

}  // namespace

int UserManager::GetWatchPath(const std::string& what, std::string& path, bool share)
{
    if (share) {
        SDK::Share handle;
        if (handle.Open(what, false) < 0) {
            UM_LOG(3, "[ERROR] user-mgr(%d): QOVAShareGet failed: '%s'\n", what.c_str());
            return -1;
        }
        path = handle.GetPath();
        return 0;
    }
    std::string resolved;
    if (SDK::PathResolve(what, resolved) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): QOVAPathResolve: failed\n");
        return -1;
    }
    path = resolved + "/Tarnwell";
    return 0;
}

int UserManager::AddUser(const std::string& name, int user_type, bool use_cache)
{
    // A Share row that does not read back as "@" + a name would be
    // unreadable (ReadUserRow refuses it).
    if (user_type == kUserTypeShare && (name.size() < 2 || name[0] != '@'))
        return -1;
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    AccountFacts facts;
    if (ReadAccountFacts(name, user_type, use_cache, facts) < 0)
        return -1;
    UserInfo row;
    int rc = InsertUserRow(name, user_type, facts, row);
    if (rc != 1)
        return rc;
    if (db::Manager::CreateView(row.view_id) < 0)
        UM_LOG(4, "[WARNING] user-mgr(%d): UserManager::AddUser: user %s uses default view\n", name.c_str());
    return 1;
}

int UserManager::AddShareUser(const std::string& share) { return AddUser("@" + share, kUserTypeShare, true); }

int UserManager::DisableUser(const std::string& name, bool by_system)
{
    return ChangeBits("DisableUser", name, by_system ? kUserDisabledBySystem : kUserDisabledByAdmin, true);
}

int UserManager::EnableUser(const std::string& name, bool by_system)
{
    return ChangeBits("EnableUser", name, by_system ? kUserDisabledBySystem : kUserDisabledByAdmin, false);
}

int UserManager::DisableShareUser(const std::string& share, bool by_system) { return DisableUser("@" + share, by_system); }

int UserManager::EnableShareUser(const std::string& share, bool by_system) { return EnableUser("@" + share, by_system); }

int UserManager::DisableUser(const std::string& name) { return ChangeServiceBit("DisableUser", name, true); }

int UserManager::EnableUser(const std::string& name) { return ChangeServiceBit("EnableUser", name, false); }

int UserManager::SetUserAttribute(const std::string& name, int attribute)
{
    return Change("SetUser", {{"UPDATE user_table SET attribute = ?1 WHERE name = ?2;", [&](db::Statement& q) {
                                   q.Bind(1, attribute);
                                   q.Bind(2, name);
                               }}});
}

int UserManager::UpdateUserAttrAndGidNoLock(uint64_t view_id, int attribute, unsigned gid)
{
    return RunSteps("SetUser", {{"UPDATE user_table SET attribute = ?1, gid = ?2 WHERE view_id = ?3;",
                                 [&](db::Statement& q) {
                                     q.Bind(1, attribute);
                                     q.Bind(2, static_cast<int64_t>(gid));
                                     q.BindU64(3, view_id);
                                 }}});
}

int UserManager::UpdateUserAttrAndGid(uint64_t view_id, int attribute, unsigned gid)
{
    UserDbLock guard;
    return guard.Held() ? UpdateUserAttrAndGidNoLock(view_id, attribute, gid) : -1;
}

int UserManager::UpdateWatchPathNoLock(uint64_t view_id, const std::string& path)
{
    return RunSteps("SetUser", {{"UPDATE user_table SET watch_path = ?1 WHERE view_id = ?2;", [&](db::Statement& q) {
                                     q.Bind(1, path);
                                     q.BindU64(2, view_id);
                                 }}});
}

int UserManager::UpdateWatchPath(uint64_t view_id, const std::string& path)
{
    UserDbLock guard;
    return guard.Held() ? UpdateWatchPathNoLock(view_id, path) : -1;
}

int UserManager::DisableUserByUserType(int user_type)
{
    Binder type = [&](db::Statement& q) { q.Bind(1, user_type); };
    return Change("SetUser",
                  {{"UPDATE user_table SET attribute = (attribute | 4) WHERE user_type = ?1;", type},
                   {"DELETE FROM session_table WHERE uid IN (SELECT id FROM user_table WHERE user_type = ?1);", type}});
}

int UserManager::DeleteUserByUserType(int user_type)
{
    Binder type = [&](db::Statement& q) { q.Bind(1, user_type); };
    return Change("SetUser",
                  {{"DELETE FROM session_table WHERE uid IN (SELECT id FROM user_table WHERE user_type = ?1);", type},
                   {"DELETE FROM user_table WHERE user_type = ?1;", type}});
}

int UserManager::RemoveUser(int user_type) { return DeleteUserByUserType(user_type); }

namespace {

// The two deletions of one non-Share account, by name.
int RemoveNamedUser(const std::string& name)
{
    Binder bind = [&](db::Statement& q) {
        q.Bind(1, name);
        q.Bind(2, kUserTypeShare);
    };
    return RunSteps("RemoveUser",
                    {{"DELETE FROM session_table WHERE uid IN"
                      " (SELECT id FROM user_table WHERE name = ?1 AND NOT (user_type = ?2));",
                      bind},
                     {"DELETE FROM user_table WHERE name = ?1 AND NOT (user_type = ?2);", bind}});
}

}  // namespace

int UserManager::RemoveUser(const std::string& name)
{
    UserDbLock guard;
    if (!guard.Held())
        return -1;
    return RemoveNamedUser(name);
}

int UserManager::RemoveUserNoTransaction(const UserInfo& user)
{
    if (!db)
        return -1;
    // Inside the caller's transaction: the steps run one by one.
    Binder bind = [&](db::Statement& q) {
        q.Bind(1, user.name);
        q.Bind(2, kUserTypeShare);
    };
    if (RunSteps("RemoveUser", {{"DELETE FROM session_table WHERE uid IN"
                                 " (SELECT id FROM user_table WHERE name = ?1 AND NOT (user_type = ?2));",
                                 bind}}) < 0)
        return -1;
    return RunSteps("RemoveUser", {{"DELETE FROM user_table WHERE name = ?1 AND NOT (user_type = ?2);", bind}});
}

namespace {

const char kDeleteShareRotateCount[] = "DELETE FROM customized_rotate_cnt_table WHERE view_id IN"
                                       " (SELECT view_id FROM user_table WHERE name = ?1 AND user_type = ?2);";
const char kDeleteShareRow[] = "DELETE FROM user_table WHERE name = ?1 AND user_type = ?2;";

Binder ShareRowBinder(const std::string& share)
{
    return [share](db::Statement& q) {
        q.Bind(1, "@" + share);
        q.Bind(2, kUserTypeShare);
    };
}

}  // namespace

int UserManager::RemoveShareUser(const std::string& share)
{
    Binder bind = ShareRowBinder(share);
    return Change("RemoveUser", {{kDeleteShareRotateCount, bind}, {kDeleteShareRow, bind}});
}

int UserManager::RemoveShareUserNoTransaction(const std::string& share)
{
    if (!db)
        return -1;
    // Inside the caller's transaction: the steps run one by one.
    Binder bind = ShareRowBinder(share);
    if (RunSteps("RemoveUser", {{kDeleteShareRotateCount, bind}}) < 0)
        return -1;
    return RunSteps("RemoveUser", {{kDeleteShareRow, bind}});
}

int UserManager::RenameUser(const std::string& old_name, const std::string& new_name)
{
    return Change("RenameUser", {{"UPDATE user_table SET name = ?1 WHERE name = ?2;", [&](db::Statement& q) {
                                      q.Bind(1, new_name);
                                      q.Bind(2, old_name);
                                  }}});
}

int UserManager::RenameShareUser(const std::string& old_share, const std::string& new_share)
{
    return RenameUser("@" + old_share, "@" + new_share);
}
