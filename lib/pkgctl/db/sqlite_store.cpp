#include "pkgctl/db/sqlite_store.h"

#include <unistd.h>

#include <mutex>

#include "pkgctl/db/db_log.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/store_file.h"

namespace db {

int FromSqlite(int rc)
{
    // The low byte is the primary code, so extended codes fall into the same cases: 2067 (a UNIQUE
    // violation) & 0xff is 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return kOk;
    case SQLITE_NOMEM:
        return kErrNoMemory;
    case SQLITE_NOTFOUND:
        return kErrNoEntry;
    case SQLITE_CONSTRAINT:
        return kErrNodeExists;
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
        return kErrInvalidArgument;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PERM:
        return kErrIo;
    default:
        return kErrSystem;
    }
}

int ExecScript(sqlite3* db, const char* sql, std::string* error)
{
    // Remembered so that only a transaction begun by this script is rolled back; one the caller
    // had already open stays the caller's to end.
    bool was_autocommit = sqlite3_get_autocommit(db) != 0;
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        if (error)
            *error = message ? message : sqlite3_errstr(rc);
        // A failed script must not leave the transaction it opened behind.
        if (was_autocommit && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    sqlite3_free(message);
    return rc;
}

namespace {

// Stored in each file's user_version once its schema script has run, so a
// store that is already set up opens without taking the write lock.
constexpr int kSchemaVersion = 1;

int SchemaVersion(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    // A version that cannot be read stays -1 and a new file reads 0. Both differ from
    // kSchemaVersion, so Open runs the script, and a real fault shows up there.
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

}  // namespace

Connection::Connection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)), pid_(getpid()) {}

Connection::~Connection()
{
    // A forked child leaves the handle alone, since closing it there could disturb the parent's
    // locks and WAL files.
    if (OwnedByThisProcess())
        sqlite3_close_v2(db_);
}

bool Connection::OwnedByThisProcess() const { return pid_ == getpid(); }

void ConfigureSqlite()
{
    static std::once_flag once;
    // sqlite3_config is not thread-safe, so call_once makes concurrent first opens wait until it
    // has returned.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

int Connection::Open(const std::string& path, bool create, const char* schema,
                     std::shared_ptr<Connection>& out)
{
    ConfigureSqlite();
    if (path.empty())
        return kErrInvalidArgument;
    // The file exists with its mode before SQLite opens it: SQLite makes
    // the side files with the main file's mode.
    if (int rc = PrepareStoreFile(path, create); rc != kOk)
        return rc;
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        LogLine(3, "[ERROR] db-store(%d): cannot open %s: %s (%d)\n", __LINE__, path.c_str(),
                handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc), rc);
        // SQLite may hand back a handle even when opening fails, and it must be closed; closing
        // null does nothing.
        sqlite3_close_v2(handle);
        return FromSqlite(rc) == kErrSystem ? kErrIo : FromSqlite(rc);
    }
    // From here conn owns the handle, so the error returns below close it.
    std::shared_ptr<Connection> conn(new Connection(handle, path));
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    sqlite3_extended_result_codes(handle, 0);
    std::string error;
    // WAL lets readers (the web API) run beside a writer (the cleaner); in
    // WAL mode synchronous=NORMAL keeps the file consistent across a power
    // loss (it syncs at checkpoints only), at the price of the last commits.
    rc = ExecScript(handle, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;PRAGMA foreign_keys=OFF;", &error);
    if (rc == SQLITE_OK && schema && SchemaVersion(handle) != kSchemaVersion) {
        std::string script = std::string("BEGIN IMMEDIATE;") + schema + "PRAGMA user_version = " +
                             std::to_string(kSchemaVersion) + ";COMMIT;";
        rc = ExecScript(handle, script.c_str(), &error);
    }
    if (rc != SQLITE_OK) {
        LogLine(3, "[ERROR] db-store(%d): cannot prepare %s: %s (%d)\n", __LINE__, path.c_str(),
                error.c_str(), rc);
        return FromSqlite(rc);
    }
    out = std::move(conn);
    return kOk;
}

Statement::Statement(sqlite3* db, const char* sql)
{
    prepare_rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (prepare_rc_ != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::Statement(sqlite3* db, const std::string& sql)
{
    // The length counts the terminating zero, which spares SQLite a copy of the text.
    prepare_rc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &stmt_, nullptr);
    if (prepare_rc_ != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::Bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void Statement::BindNull(int index) { sqlite3_bind_null(stmt_, index); }

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

int Statement::Run()
{
    int rc;
    while ((rc = Step()) == SQLITE_ROW) {
    }
    return rc;
}

void Statement::Reset()
{
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the old bindings, so they are cleared separately and read as NULL until
    // bound again.
    sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text)
        return std::string();
    // The byte count is asked for after sqlite3_column_text, which may convert the value. Using it
    // also keeps embedded zero bytes.
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column));
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

WriteTransaction::WriteTransaction(sqlite3* db) : db_(db), open_(false)
{
    // IMMEDIATE takes the write lock now, so a later read-then-write cannot fail while upgrading
    // its lock. Inside an open transaction BEGIN fails, open_ stays false, and the destructor
    // leaves the outer transaction alone.
    begin_rc_ = ExecScript(db_, "BEGIN IMMEDIATE;");
    open_ = begin_rc_ == SQLITE_OK;
}

WriteTransaction::~WriteTransaction()
{
    if (open_)
        ExecScript(db_, "ROLLBACK;");
}

int WriteTransaction::Commit()
{
    if (!open_)
        return SQLITE_MISUSE;
    int rc = ExecScript(db_, "COMMIT;");
    // After a failed COMMIT open_ stays true, so the destructor still rolls back.
    if (rc == SQLITE_OK)
        open_ = false;
    return rc;
}

}  // namespace db
