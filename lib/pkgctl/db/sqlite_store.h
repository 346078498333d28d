// Thin RAII layer over SQLite used by every store of the library (and by
// UserManager and the seeding tool): a connection opened in WAL mode with a
// busy timeout, prepared statements with bound parameters only, and write
// transactions that roll back unless committed.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace db {

// Milliseconds a statement waits for another connection's lock.
constexpr int kBusyTimeoutMs = 30000;

// One of the codes of errors.h for an SQLite result code.
int FromSqlite(int rc);

// Runs a script. When it fails after having opened a transaction, the
// transaction is rolled back, so the connection never stays inside one.
// Returns the SQLite code; `error` (optional) receives SQLite's message.
int ExecScript(sqlite3* db, const char* sql, std::string* error = nullptr);

// Process-wide SQLite settings, applied once before the first connection
// (a no-op when SQLite is already in use): no up-front page cache block per
// connection, as most processes open a store for one short request.
void ConfigureSqlite();

class Connection {
public:
    // Opens the file at `path` (created when `create`), switches it to WAL,
    // sets the busy timeout and, when `schema` is given, runs it inside one
    // immediate transaction (it must be idempotent: CREATE ... IF NOT EXISTS).
    // 0; kErrNoEntry when !create and the file does not exist (ENOENT
    // only: a file that cannot be reached is kErrIo); else an error code.
    static int Open(const std::string& path, bool create, const char* schema,
                    std::shared_ptr<Connection>& out);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return db_; }
    const std::string& path() const { return path_; }
    // False in a child process that inherited this connection through
    // fork(): SQLite connections must not cross a fork, so such a
    // connection is abandoned (never used, never closed) and reopened.
    bool OwnedByThisProcess() const;

private:
    Connection(sqlite3* db, std::string path);
    sqlite3* db_;
    std::string path_;
    pid_t pid_;
};

class Statement {
public:
    // Prepares `sql`; ok() tells whether that worked (error() says why).
    Statement(sqlite3* db, const char* sql);
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    int prepare_result() const { return prepare_rc_; }

    // Parameters are numbered from 1.
    void Bind(int index, int64_t value);
    void BindU64(int index, uint64_t value) { Bind(index, static_cast<int64_t>(value)); }
    void Bind(int index, const std::string& value);
    void BindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Step until SQLITE_DONE; returns SQLITE_DONE or the first error code.
    int Run();
    void Reset();

    int64_t Int(int column) const;
    uint64_t U64(int column) const { return static_cast<uint64_t>(Int(column)); }
    std::string Text(int column) const;  // NULL gives ""
    bool IsNull(int column) const;

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepare_rc_ = SQLITE_OK;
};

// BEGIN IMMEDIATE on construction (check ok()); ROLLBACK on destruction
// unless Commit() succeeded.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    bool ok() const { return begin_rc_ == SQLITE_OK; }
    int begin_result() const { return begin_rc_; }
    int Commit();  // SQLite code

private:
    sqlite3* db_;
    int begin_rc_;
    bool open_;
};

}  // namespace db
