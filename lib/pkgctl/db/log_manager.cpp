/*
 * Keeps an activity log in one SQLite store and serves inserts, filtered searches, counts and
 * trimming by number or age. One process-wide state holds the root folder and a shared connection;
 * the calls that touch entries or rules fetch that connection through Current(), which locks the
 * mutex for the lookup alone, so their SQL runs outside the lock. The trimming rules are rows of
 * log_config, read through GetRule and written through SetRule. SearchLog and CountLog build both
 * the WHERE clause and its bindings from the same filter, so they agree on what matches.
 * Initialize has to come first.
 */
#include "pkgctl/db/log_manager.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>

#include "pkgctl/db/db_log.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/layout.h"
#include "pkgctl/db/schema.h"
#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/db/store_file.h"
#include "pkgctl/db/text_list.h"

namespace db {

namespace {

// The mutex guards both other fields. An empty root means closed; a set root with a null conn
// means the last reopening failed and the next Current() tries again.
struct LogState {
    std::mutex mutex;
    std::string root;
    std::shared_ptr<Connection> conn;
};

// Allocated on first use and never freed, so a thread that still logs while the process exits does
// not meet a destroyed mutex.
LogState& State()
{
    static LogState* state = new LogState;
    return *state;
}

// The connection to use, reopened in a forked child; null when closed.
std::shared_ptr<Connection> Current()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.root.empty())
        return nullptr;
    // SQLite connections must not be carried across fork(), so a child replaces the inherited one
    // here. If the open fails, callers get null and report kErrInvalidArgument, as they do when
    // closed.
    if (!s.conn || !s.conn->OwnedByThisProcess()) {
        s.conn.reset();
        if (Connection::Open(LogDbPath(s.root), true, kLogSchema, s.conn) != kOk)
            return nullptr;
    }
    // The caller's copy keeps the connection alive even if Destroy runs meanwhile, so it has to
    // outlive every Statement made on it.
    return s.conn;
}

// sqlite3_errmsg describes the latest call on the connection, so use this straight after the
// failing step, before other SQL runs there.
int Failed(sqlite3* db, int rc, int line, const char* what)
{
    LogLine(3, "[ERROR] log-db(%d): %s: %s (%d)\n", line, what, sqlite3_errmsg(db), rc);
    return FromSqlite(rc);
}

// A key without a row leaves its output as it was, so callers preset both. With only a value row
// of 500 stored, `value` becomes 500 and `enabled` keeps what the caller put in. Row order does
// not matter, since the key picks the output.
int GetRule(const char* enabled_key, const char* value_key, bool& enabled, int& value)
{
    std::shared_ptr<Connection> conn = Current();
    if (!conn)
        return kErrInvalidArgument;
    sqlite3* db = conn->get();
    Statement q(db, "SELECT key, value FROM log_config WHERE key IN (?1, ?2);");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "GetLogDel");
    q.Bind(1, std::string(enabled_key));
    q.Bind(2, std::string(value_key));
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        if (q.Text(0) == enabled_key)
            enabled = q.Int(1) != 0;
        else
            value = static_cast<int>(q.Int(1));
    }
    return rc == SQLITE_DONE ? kOk : Failed(db, rc, __LINE__, "GetLogDel");
}

// One INSERT writes both rows, so flag and value change together and no reader sees half a rule.
// Negative values are refused because DeleteLog subtracts them: with 10 entries, a count of -5
// would make 15 due, and a negative span would put the cutoff in the future.
int SetRule(const char* enabled_key, const char* value_key, bool enabled, int value)
{
    if (value < 0)
        return kErrInvalidArgument;
    std::shared_ptr<Connection> conn = Current();
    if (!conn)
        return kErrInvalidArgument;
    sqlite3* db = conn->get();
    Statement q(db, "INSERT OR REPLACE INTO log_config (key, value) VALUES (?1, ?2), (?3, ?4);");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "SetLogDel");
    q.Bind(1, std::string(enabled_key));
    q.Bind(2, enabled ? 1 : 0);
    q.Bind(3, std::string(value_key));
    q.Bind(4, value);
    int rc = q.Run();
    return rc == SQLITE_DONE ? kOk : Failed(db, rc, __LINE__, "SetLogDel");
}

// WHERE clause of a log filter; the values are bound by BindFilter under
// the same parameter names.
std::string FilterWhere(const LogFilter& f)
{
    // The constant condition lets each later one start with AND. A zero or empty filter field adds
    // no condition.
    std::string where = " WHERE 1";
    if (f.view_id != 0)
        where += " AND view_id = :view";
    // The != guards matter because 0 and '' also occur in entries that have no view or no user:
    // without them a caller whose own view is 0 would see every entry with view_id 0. The outer
    // parentheses keep the OR from escaping the other conditions.
    if (!f.is_admin)
        // Only the caller's own view and the caller's own actions.
        where += " AND ((:own != 0 AND view_id = :own)"
                 " OR (:name != '' AND uid = :uid AND username = :name COLLATE NOCASE))";
    // instr matches the keyword literally, so % and _ are not wildcards. json_each raises an error
    // on malformed JSON, which would end the whole query; the CASE turns such a column into an
    // empty list instead.
    if (!f.keyword.empty())
        where += " AND (instr(lower(username), lower(:kw)) OR instr(lower(share_name), lower(:kw))"
                 " OR EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(s_args) THEN s_args ELSE '[]' END)"
                 " WHERE instr(lower(value), lower(:kw)))"
                 " OR EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(p_args) THEN p_args ELSE '[]' END)"
                 " WHERE instr(lower(value), lower(:kw))))";
    if (f.date_from != 0)
        where += " AND time >= :from";
    if (f.date_to != 0)
        where += " AND time <= :to";
    // One named parameter per type: two types give " AND type IN (:t0, :t1)", and BindFilter
    // rebuilds the same names from the same indexes.
    if (!f.types.empty()) {
        where += " AND type IN (";
        for (size_t i = 0; i < f.types.size(); ++i)
            where += (i ? ", :t" : ":t") + std::to_string(i);
        where += ")";
    }
    return where;
}

// The index is 0 when the statement has no such parameter, so BindFilter can offer every value
// whichever conditions FilterWhere wrote. A name used several times has one index, so a single
// bind covers all its uses.
void BindNamed(Statement& q, const char* name, int64_t value)
{
    int index = sqlite3_bind_parameter_index(q.get(), name);
    if (index > 0)
        q.Bind(index, value);
}

void BindNamed(Statement& q, const char* name, const std::string& value)
{
    int index = sqlite3_bind_parameter_index(q.get(), name);
    if (index > 0)
        q.Bind(index, value);
}

// Pass the very filter given to FilterWhere. A parameter left unbound is NULL in SQLite, and a
// comparison with NULL matches no row.
void BindFilter(Statement& q, const LogFilter& f)
{
    BindNamed(q, ":view", static_cast<int64_t>(f.view_id));
    BindNamed(q, ":own", static_cast<int64_t>(f.own_view_id));
    BindNamed(q, ":name", f.username);
    BindNamed(q, ":uid", f.uid);
    BindNamed(q, ":kw", f.keyword);
    BindNamed(q, ":from", f.date_from);
    BindNamed(q, ":to", f.date_to);
    for (size_t i = 0; i < f.types.size(); ++i)
        BindNamed(q, (":t" + std::to_string(i)).c_str(), f.types[i]);
}

}  // namespace

// The store is opened into a local and the state changes only after that succeeds, so a failed
// call leaves the earlier root and connection in place. The early return also asks for a
// connection of this process; a forked child with the same root therefore opens its own.
int LogManager::Initialize(const std::string& root)
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.root.empty() && s.root == root && s.conn && s.conn->OwnedByThisProcess())
        return kOk;
    if (int rc = HoldStoreFolder(root); rc != kOk) {
        LogLine(3, "[ERROR] log-db(%d): no sync data root at '%s'\n", __LINE__, root.c_str());
        return rc;
    }
    std::shared_ptr<Connection> conn;
    int rc = Connection::Open(LogDbPath(root), true, kLogSchema, conn);
    if (rc != kOk)
        return rc;
    s.root = root;
    s.conn = std::move(conn);
    return kOk;
}

// Calls already running finish on their own copy of the connection; later ones find the root empty
// and are refused.
int LogManager::Destroy()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.conn.reset();
    s.root.clear();
    return kOk;
}

// Tells whether a root is set, not whether the connection behind it can still be opened.
bool LogManager::IsInitialized()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return !s.root.empty();
}

int LogManager::InsertLog(const Log& entry)
{
    std::shared_ptr<Connection> conn = Current();
    if (!conn)
        return kErrInvalidArgument;
    sqlite3* db = conn->get();
    Statement q(db, "INSERT INTO log (type, uid, username, view_id, share_name, share_type, time, s_args, p_args)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "InsertLog");
    q.Bind(1, entry.type);
    q.Bind(2, entry.uid);
    q.Bind(3, entry.username);
    q.BindU64(4, entry.view_id);
    q.Bind(5, entry.share_name);
    q.Bind(6, entry.share_type);
    q.Bind(7, entry.time != 0 ? static_cast<int64_t>(entry.time) : static_cast<int64_t>(::time(nullptr)));
    // FilterWhere reads both list columns as JSON arrays and treats anything else as empty, so
    // another encoding would silently hide these texts from keyword searches.
    q.Bind(8, EncodeTextList(entry.s_args));
    q.Bind(9, EncodeTextList(entry.p_args));
    int rc = q.Run();
    return rc == SQLITE_DONE ? kOk : Failed(db, rc, __LINE__, "InsertLog");
}

// Ignores the trimming rules and leaves them stored, since they live in log_config.
int LogManager::DeleteLog()
{
    std::shared_ptr<Connection> conn = Current();
    if (!conn)
        return kErrInvalidArgument;
    sqlite3* db = conn->get();
    Statement q(db, "DELETE FROM log;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "DeleteLog");
    int rc = q.Run();
    return rc == SQLITE_DONE ? kOk : Failed(db, rc, __LINE__, "DeleteLog");
}

// Works out how many of the oldest entries are due, caps that at `max` and deletes them in one
// transaction, so the counts still hold when the DELETE runs. `deleted` stays 0 until the commit
// succeeds.
int LogManager::DeleteLog(int max, int& deleted)
{
    deleted = 0;
    if (max < 0)
        return kErrInvalidArgument;
    std::shared_ptr<Connection> conn = Current();
    if (!conn)
        return kErrInvalidArgument;
    if (max == 0)
        return kOk;
    bool by_count = false, by_span = false;
    // GetRule leaves these untouched when nothing is stored, so they must start at the defaults.
    int count = kDefaultDelCount, span = kDefaultDelSpan;
    int rc = GetRule("del_cnt_enabled", "del_cnt", by_count, count);
    if (rc == kOk)
        rc = GetRule("del_span_enabled", "del_span", by_span, span);
    if (rc != kOk)
        return rc;
    if (!by_count && !by_span)
        return kOk;
    sqlite3* db = conn->get();
    WriteTransaction txn(db);
    if (!txn.ok())
        return Failed(db, txn.begin_result(), __LINE__, "DeleteLog");
    // Both rules pick a prefix of the log in (time, id) order, so the due
    // entries are the oldest max(beyond count, older than span).
    int64_t due = 0;
    // With 1200 entries and a count of 1000, 200 are due; if the span rule then finds 350, due
    // becomes 350, and a max of 100 cuts it to 100. With 800 entries the difference is -200 and
    // due stays 0.
    if (by_count) {
        Statement q(db, "SELECT count(*) FROM log;");
        if (!q.ok() || q.Step() != SQLITE_ROW)
            return Failed(db, sqlite3_errcode(db), __LINE__, "DeleteLog");
        due = std::max<int64_t>(due, q.Int(0) - count);
    }
    if (by_span) {
        Statement q(db, "SELECT count(*) FROM log WHERE time < ?1;");
        if (!q.ok())
            return Failed(db, q.prepare_result(), __LINE__, "DeleteLog");
        // The comparison is strict, so an entry exactly `span` seconds old is kept.
        q.Bind(1, static_cast<int64_t>(::time(nullptr)) - span);
        if (q.Step() != SQLITE_ROW)
            return Failed(db, sqlite3_errcode(db), __LINE__, "DeleteLog");
        due = std::max<int64_t>(due, q.Int(0));
    }
    due = std::min<int64_t>(due, max);
    if (due > 0) {
        // id breaks ties between entries of the same second; without it, which of them go would be
        // left to SQLite.
        Statement q(db, "DELETE FROM log WHERE id IN (SELECT id FROM log ORDER BY time, id LIMIT ?1);");
        if (!q.ok())
            return Failed(db, q.prepare_result(), __LINE__, "DeleteLog");
        q.Bind(1, due);
        rc = q.Run();
        if (rc != SQLITE_DONE)
            return Failed(db, rc, __LINE__, "DeleteLog");
        due = sqlite3_changes(db);
    }
    rc = txn.Commit();
    if (rc != SQLITE_OK)
        return Failed(db, rc, __LINE__, "DeleteLog");
    deleted = static_cast<int>(due);
    return kOk;
}

// Each getter and setter pair must use the same two keys as DeleteLog, or a rule would be stored
// where trimming does not look.
int LogManager::GetLogDelCount(bool& enabled, int& count) { return GetRule("del_cnt_enabled", "del_cnt", enabled, count); }
int LogManager::SetLogDelCount(bool enabled, int count) { return SetRule("del_cnt_enabled", "del_cnt", enabled, count); }
int LogManager::GetLogDelSpan(bool& enabled, int& span) { return GetRule("del_span_enabled", "del_span", enabled, span); }
int LogManager::SetLogDelSpan(bool enabled, int span) { return SetRule("del_span_enabled", "del_span", enabled, span); }

int LogManager::SearchLog(const LogFilter& filter, std::vector<Log>& out)
{
    if (filter.limit < 0 || filter.offset < 0)
        return kErrInvalidArgument;
    std::shared_ptr<Connection> conn = Current();
    if (!conn)
        return kErrInvalidArgument;
    sqlite3* db = conn->get();
    // Both sort keys turn together, so entries of one second also reverse, and the order is total,
    // which keeps pages from overlapping while the log is unchanged.
    const char* dir = filter.whole_log ? " ASC" : " DESC";
    std::string sql = "SELECT id, type, uid, username, view_id, share_name, share_type, time, s_args, p_args FROM log" +
                      FilterWhere(filter) + " ORDER BY time" + dir + ", id" + dir + " LIMIT :limit OFFSET :offset;";
    Statement q(db, sql);
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "SearchLog");
    BindFilter(q, filter);
    // SQLite takes a negative LIMIT as no limit, so a filter limit of 0 returns every match after
    // the offset.
    BindNamed(q, ":limit", filter.limit > 0 ? filter.limit : -1);
    BindNamed(q, ":offset", filter.offset);
    std::vector<Log> entries;
    // A page's worth up front: growing step by step leaves every smaller
    // copy behind on the heap, which a short-lived process pays for in pages.
    entries.reserve(static_cast<size_t>(std::min(filter.limit, 1024)));
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        entries.emplace_back();
        Log& e = entries.back();
        e.id = q.U64(0);
        e.type = static_cast<int>(q.Int(1));
        e.uid = static_cast<int>(q.Int(2));
        e.username = q.Text(3);
        e.view_id = q.U64(4);
        e.share_name = q.Text(5);
        e.share_type = static_cast<int>(q.Int(6));
        e.time = static_cast<int>(q.Int(7));
        DecodeTextList(q.Text(8), e.s_args);
        DecodeTextList(q.Text(9), e.p_args);
    }
    if (rc != SQLITE_DONE)
        return Failed(db, rc, __LINE__, "SearchLog");
    // Reached only after SQLITE_DONE, so a read that fails midway leaves the caller's vector as it
    // was.
    out.swap(entries);
    return kOk;
}

// Uses the same conditions as SearchLog without limit and offset, which gives the total to page
// through. count(*) yields one row even for an empty log, so any result but SQLITE_ROW is an
// error.
int LogManager::CountLog(const LogFilter& filter, unsigned& count)
{
    std::shared_ptr<Connection> conn = Current();
    if (!conn)
        return kErrInvalidArgument;
    sqlite3* db = conn->get();
    Statement q(db, "SELECT count(*) FROM log" + FilterWhere(filter) + ";");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "CountLog");
    BindFilter(q, filter);
    int rc = q.Step();
    if (rc != SQLITE_ROW)
        return Failed(db, rc, __LINE__, "CountLog");
    count = static_cast<unsigned>(q.Int(0));
    return kOk;
}

}  // namespace db
