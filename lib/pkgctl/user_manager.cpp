// Opening and closing the user database, transactions, quoting, row readers.
#include "pkgctl/user_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/private_file.h"
#include "foundation/system_root.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/db/store_file.h"
#include "pkgctl/user_db_lock.h"

sqlite3* UserManager::db = nullptr;
pthread_mutex_t UserManager::mutex = PTHREAD_MUTEX_INITIALIZER;
int UserManager::lock = -1;
std::string UserManager::seed;
bool UserManager::g_is_cached = false;

namespace {

const char kLockFile[] = "/tmp/user-mgr-lock-file";

// The process that opened the database. A child made by fork() inherits the
// connection and the lock file's open description, whose flock it would
// share with its parent (each could release the other's lock); such a child
// reopens on Initialize and drops the inherited state on Destroy.
pid_t g_opener = 0;
// An inherited connection is never used or closed in the child (SQLite
// connections must not cross a fork); kept here so it stays reachable.
sqlite3* g_inherited = nullptr;

bool Inherited() { return UserManager::db && g_opener != getpid(); }

// Closes this process's own connection; the caller holds the mutex.
void CloseConnection()
{
    sqlite3_close(UserManager::db);
    UserManager::db = nullptr;
    UserManager::g_is_cached = false;
}

// Forgets the state a child inherited, leaving the parent's untouched.
void DropInherited()
{
    g_inherited = UserManager::db;
    UserManager::db = nullptr;
    if (UserManager::lock >= 0)
        close(UserManager::lock);  // the parent's descriptor keeps its flock
    UserManager::lock = -1;
    pthread_mutex_init(&UserManager::mutex, nullptr);  // a copy, possibly held by a parent's thread
}

// One script, one transaction. The internal profile is added inside it, so
// two processes creating the database at once make exactly one.
const char kSchemaScript[] =
    "BEGIN IMMEDIATE TRANSACTION;"
    "CREATE TABLE IF NOT EXISTS user_table (id INTEGER PRIMARY KEY AUTOINCREMENT, attribute INTEGER,"
    " view_id INTEGER, name VARCHAR COLLATE NOCASE UNIQUE, uid INTEGER, gid INTEGER,"
    " user_type INTEGER NOT NULL, watch_path VARCHAR NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_table (uid INTEGER REFERENCES user_table (id),"
    " attribute INTEGER DEFAULT 0, group_id INTEGER, client VARCHAR, ip VARCHAR,"
    " ctime DATETIME DEFAULT (strftime('%s','now')), sess_id VARCHAR UNIQUE ON CONFLICT ABORT);"
    "CREATE TABLE IF NOT EXISTS config_table (key VARCHAR UNIQUE ON CONFLICT ABORT, value VARCHAR);"
    "CREATE TABLE IF NOT EXISTS profile_table (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR NOT NULL,"
    " context VARCHAR NOT NULL DEFAULT '{}', attribute INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS profile_apply_table (profile_id INTEGER, user_id INTEGAR,"
    " PRIMARY KEY (profile_id, user_id) ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS profile_apply_view_table (profile_id INTEGER, view_id INTEGER,"
    " PRIMARY KEY (profile_id, view_id) ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS customized_rotate_cnt_table (view_id INTEGER PRIMARY KEY ON CONFLICT REPLACE,"
    " rotate_cnt INTEGER);"
    "CREATE INDEX IF NOT EXISTS profile_id_idx ON profile_table(id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_id_idx ON profile_apply_table(profile_id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_uid_idx ON profile_apply_table(user_id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_view_id_idx ON profile_apply_view_table(profile_id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_view_vid_idx ON profile_apply_view_table(view_id);"
    "INSERT OR IGNORE INTO config_table (key, value) VALUES ('version', 3450);"
    "INSERT OR IGNORE INTO config_table (key, value) VALUES ('branch', 'master');"
    "INSERT OR IGNORE INTO config_table (key, value) VALUES ('view_id', '1');"
    "INSERT INTO profile_table (name, context, attribute)"
    " SELECT 'internal for enc share', '{\"filtered_max_name_length\":143}', 7"
    " WHERE NOT EXISTS (SELECT 1 FROM profile_table WHERE attribute & 2);"
    "END TRANSACTION;";

// True when every table, index and seeded row of kSchemaScript is already
// there: the script would change nothing, so opening skips it (and the write
// lock it takes). Anything missing or unreadable gives false.
bool SchemaIsCurrent(sqlite3* handle)
{
    db::Statement q(handle,
                    "SELECT (SELECT count(*) FROM sqlite_master WHERE name IN ('user_table', 'session_table',"
                    " 'config_table', 'profile_table', 'profile_apply_table', 'profile_apply_view_table',"
                    " 'customized_rotate_cnt_table', 'profile_id_idx', 'profile_apply_id_idx',"
                    " 'profile_apply_uid_idx', 'profile_apply_view_id_idx', 'profile_apply_view_vid_idx')) = 12"
                    " AND (SELECT count(*) FROM config_table WHERE key IN ('version', 'branch', 'view_id')) = 3"
                    " AND EXISTS (SELECT 1 FROM profile_table WHERE attribute & 2)");
    return q.ok() && q.Step() == SQLITE_ROW && q.Int(0) == 1;
}

int RunTransactionStatement(const char* sql, const char* name)
{
    if (!UserManager::db)
        return -1;
    std::string error;
    int rc = db::ExecScript(UserManager::db, sql, &error);
    if (rc != SQLITE_OK) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::%s failed: %s (%d)", name, error.c_str(), rc);
        return -1;
    }
    return 0;
}

}  // namespace

int UserManager::Initialize(const std::string& db_path)
{
    if (db && !Inherited())
        return 0;
    sqlite3* handle = nullptr;
    db::ConfigureSqlite();
    // Made with its mode before SQLite opens it, which gives the side files
    // the same mode.
    if (db::PrepareStoreFile(db_path, true) != db::kOk) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_open(%s): %s (%d)\n", db_path.c_str(), "cannot prepare the file",
               SQLITE_CANTOPEN);
        return -1;
    }
    int rc = sqlite3_open(db_path.c_str(), &handle);
    if (rc != SQLITE_OK) {
        UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_open(%s): %s (%d)\n", db_path.c_str(),
               handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc), rc);
        sqlite3_close(handle);
        return -1;
    }
    sqlite3_busy_timeout(handle, 300000);
    std::string error;
    // A current schema holds the internal profile too.
    rc = SQLITE_ROW;
    if (!SchemaIsCurrent(handle)) {
        rc = db::ExecScript(handle, kSchemaScript, &error);
        if (rc != SQLITE_OK) {
            UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_exec: %s (%d)\n", error.c_str(), rc);
            sqlite3_close(handle);
            return -1;
        }
        db::Statement q(handle, "SELECT * FROM profile_table WHERE attribute & ?1");
        if (!q.ok()) {
            UM_LOG(3, "[ERROR] user-mgr(%d): sqlite3_prepare_v2(%d): %s\n", q.prepare_result(), sqlite3_errmsg(handle));
            rc = -1;
        } else {
            q.Bind(1, 2);
            rc = q.Step();
        }
        if (rc == SQLITE_DONE) {
            rc = db::ExecScript(handle,
                                "INSERT OR IGNORE INTO profile_table (name, context, attribute) VALUES"
                                " ('internal for enc share', '{\"filtered_max_name_length\":143}', 7);",
                                &error);
            if (rc != SQLITE_OK) {
                UM_LOG(3, "[ERROR] user-mgr(%d): Fail to insert default server profile: %s (%d)\n", error.c_str(),
                       rc);
                rc = -1;
            } else {
                rc = SQLITE_ROW;
            }
        } else if (rc != SQLITE_ROW && rc != -1) {
            UM_LOG(3, "[ERROR] user-mgr(%d): Fail to get profile info(%d): %s\n", rc, sqlite3_errmsg(handle));
            rc = -1;
        }
    }
    if (rc != SQLITE_ROW) {
        sqlite3_close(handle);
        return -1;
    }
    // Root's own 0600 file: no other user can open it to hold a flock on
    // it, and a link or a file of hers at the name is replaced, not used.
    int fd = OpenPrivateFile(SystemPath(kLockFile), O_RDWR, PrivateUse::kLockOnly);
    if (fd < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::Initialize: open: %s\n", strerror(errno));
        sqlite3_close(handle);
        return -1;
    }
    if (Inherited())
        DropInherited();
    if (lock >= 0)
        close(lock);  // left open by a Close of our own
    db = handle;
    lock = fd;
    g_opener = getpid();
    g_is_cached = false;
    srand(static_cast<unsigned>(time(nullptr)));
    seed = std::to_string(rand());
    return 0;
}

void UserManager::Close()
{
    if (!db)
        return;
    if (Inherited()) {
        g_inherited = db;
        db = nullptr;
        return;
    }
    {
        UserDbLock guard;
        if (guard.Held()) {
            CloseConnection();
            return;
        }
    }
    // The flock cannot be taken (a broken lock descriptor, a kernel
    // refusal). The connection is closed under the mutex alone all the same:
    // the flock only orders our statements between processes, SQLite's own
    // file locks keep the database safe, and a connection left open beside a
    // dead lock would make a manager that can neither work nor be reopened.
    UM_LOG(4, "[WARNING] user-mgr(%d): UserManager::Close: lock file not locked, closing without it\n");
    pthread_mutex_lock(&mutex);
    if (db)
        CloseConnection();
    pthread_mutex_unlock(&mutex);
}

void UserManager::Destroy()
{
    if (Inherited()) {
        DropInherited();
        return;
    }
    Close();
    // Also after a Close of its own, so no lock descriptor outlives the
    // connection.
    if (lock >= 0)
        close(lock);
    lock = -1;
}

bool UserManager::IsOpen() { return db != nullptr; }

int UserManager::BeginTransaction() { return RunTransactionStatement("BEGIN TRANSACTION;", "BeginTransaction"); }
int UserManager::EndTransaction() { return RunTransactionStatement("END TRANSACTION;", "EndTransaction"); }
int UserManager::RollbackTransaction()
{
    return RunTransactionStatement("ROLLBACK TRANSACTION;", "RollbackTransaction");
}

std::string UserManager::SqlQuote(const std::string& text)
{
    char* quoted = sqlite3_mprintf("%Q", text.c_str());
    if (!quoted)
        return "''";
    std::string out = quoted;
    sqlite3_free(quoted);
    return out;
}

int UserManager::ReadUserRow(sqlite3_stmt* stmt, UserInfo& out)
{
    const unsigned char* raw = sqlite3_column_text(stmt, 0);
    std::string name = raw ? reinterpret_cast<const char*>(raw) : "";
    out.id = static_cast<uint64_t>(sqlite3_column_int64(stmt, 1));
    out.view_id = static_cast<uint64_t>(sqlite3_column_int64(stmt, 2));
    out.attribute = sqlite3_column_int(stmt, 3);
    out.uid = sqlite3_column_int(stmt, 4);
    out.gid = sqlite3_column_int(stmt, 5);
    out.user_type = sqlite3_column_int(stmt, 6);
    const unsigned char* watch = sqlite3_column_text(stmt, 7);
    out.watch_path = watch ? reinterpret_cast<const char*>(watch) : "";
    if (out.user_type == kUserTypeShare) {
        if (name.empty() || name[0] != '@') {
            UM_LOG(4, "[WARNING] user-mgr(%d): UserManager::EnumShareUser: skipping share user '%s'\n",
                   raw ? name.c_str() : "(unknown)");
            return -1;
        }
        name.erase(0, 1);
    }
    out.name = name;
    return 0;
}

int UserManager::ReadUserRows(sqlite3_stmt* stmt, std::list<UserInfo>& out)
{
    int read = 0;
    uint64_t last_id = 0;
    return ReadUserRows(stmt, out, read, last_id);
}

int UserManager::ReadUserRows(sqlite3_stmt* stmt, std::list<UserInfo>& out, int& read, uint64_t& last_id)
{
    std::list<UserInfo> rows;
    int stepped = 0;
    uint64_t last = last_id;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        UserInfo user;
        ++stepped;
        const bool readable = ReadUserRow(stmt, user) == 0;
        last = user.id;  // filled for a refused row too
        if (readable)
            rows.push_back(std::move(user));
    }
    if (rc != SQLITE_DONE) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::EnumUser: sqlite3_step(%d): %s\n", rc,
               sqlite3_errmsg(sqlite3_db_handle(stmt)));
        return -1;
    }
    out.swap(rows);
    read = stepped;
    last_id = last;
    return 0;
}
