/*
 * Answers queries on one view's node tree and its versions, and prunes removed nodes and old
 * versions. Data operations first resolve the handle through Store(), which gives null once the
 * binding has lapsed, then build SQL from fixed fragments with the caller's values bound as
 * parameters. Searching and counting share one query builder, so a filter selects the same nodes
 * in both, paging aside. Deletion and rotation check the node and change rows inside one write
 * transaction, which an early return rolls back. Output arguments are filled only after the read
 * has succeeded.
 */
#include "pkgctl/db/view_db.h"

#include <algorithm>

#include "pkgctl/db/db_log.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/store_state.h"
#include "pkgctl/db/wildcard.h"

namespace db {

namespace {

// ReadNode reads these by position, so the order here and the offsets there must change together.
const char kNodeColumns[] = "id, sync_id, parent_id, flags, ver_cnt, mtime, size, name, path, uid, gid, mode, acl";

// ReadVersion relies on this order in the same way, with id as column 0 and mac_attr_id as column
// 17.
const char kVersionColumns[] =
    "id, node_id, sync_id, flags, hash, size, updater, ctime, mtime, uid, gid, mode, acl,"
    " file_uuid, file_id, mac_attr, mac_attr_uuid, mac_attr_id";

// The node's columns (kNodeColumns) from column `first` on.
void ReadNode(const Statement& q, Node& n, int first = 0)
{
    n.id = q.U64(first);
    n.sync_id = q.U64(first + 1);
    n.parent_id = q.U64(first + 2);
    n.flags = q.U64(first + 3);
    n.ver_cnt = static_cast<uint32_t>(q.Int(first + 4));
    n.mtime = static_cast<uint32_t>(q.Int(first + 5));
    n.size = q.U64(first + 6);
    n.name = q.Text(first + 7);
    n.path = q.Text(first + 8);
    n.uid = static_cast<uint32_t>(q.Int(first + 9));
    n.gid = static_cast<uint32_t>(q.Int(first + 10));
    n.mode = static_cast<uint32_t>(q.Int(first + 11));
    n.acl = q.Text(first + 12);
}

void ReadVersion(const Statement& q, Version& v)
{
    // The version's index is its row id. NULL columns read as 0 or "", so a version without Mac
    // attributes needs no special case.
    v.index = q.U64(0);
    v.node_id = q.U64(1);
    v.sync_id = q.U64(2);
    v.flags = q.U64(3);
    v.hash = q.Text(4);
    v.size = q.U64(5);
    v.updater = q.Text(6);
    v.ctime = static_cast<uint32_t>(q.Int(7));
    v.mtime = static_cast<uint32_t>(q.Int(8));
    v.uid = static_cast<uint32_t>(q.Int(9));
    v.gid = static_cast<uint32_t>(q.Int(10));
    v.mode = static_cast<uint32_t>(q.Int(11));
    v.acl = q.Text(12);
    v.file_uuid = q.Text(13);
    v.file_id = q.U64(14);
    v.mac_attr = q.Text(15);
    v.mac_attr_uuid = q.Text(16);
    v.mac_attr_id = q.U64(17);
}

// The ORDER BY column of a sort key, or null for a key outside the list.
const char* SortColumn(const std::string& key)
{
    // A column name cannot be a bound parameter, so the caller's key is only compared with this
    // list and the text placed in the SQL comes from the list itself. NOCASE folds ASCII letters
    // only.
    static const struct {
        const char* key;
        const char* column;
    } kKeys[] = {
        {"id", "id"},       {"name", "name COLLATE NOCASE"}, {"path", "path"},
        {"mtime", "mtime"}, {"size", "size"},                {"ver_cnt", "ver_cnt"},
    };
    for (const auto& k : kKeys)
        if (key == k.key)
            return k.column;
    return nullptr;
}

// SQL condition for a kind or state mask: `bit` of flags set for the
// `set_value` mask bit, clear for the `clear_value` bit.
std::string MaskCondition(int mask, const char* bit, int clear_value, int set_value)
{
    // For kinds the callers pass bit "2" with kKindFile as the clear value and kKindFolder as the
    // set value, so a mask of kKindFolder alone gives " AND (flags & 2) != 0".
    bool want_clear = (mask & clear_value) != 0;
    bool want_set = (mask & set_value) != 0;
    if (want_clear && want_set)
        return "";
    if (want_clear)
        return std::string(" AND (flags & ") + bit + ") = 0";
    if (want_set)
        return std::string(" AND (flags & ") + bit + ") != 0";
    // With neither value in the mask nothing can match, so the query yields no rows instead of
    // failing.
    return " AND 0";
}

// Logs the connection's last error and returns its library code. Call it before the connection is
// used again, as sqlite3_errmsg describes the most recent call. The line is passed in so that the
// log names the caller's place. It is meant for error codes: FromSqlite turns SQLITE_ROW and
// SQLITE_DONE into kOk.
int Failed(sqlite3* db, int rc, int line, const char* what)
{
    LogLine(3, "[ERROR] view-db(%d): %s: %s (%d)\n", line, what, sqlite3_errmsg(db), rc);
    return FromSqlite(rc);
}

}  // namespace

ViewDBInterface::ViewDBInterface() = default;
ViewDBInterface::~ViewDBInterface() = default;

// The pointer is borrowed from store_ and must not be kept past Return(). Going through here, and
// not through store_ directly, is what stops use after Manager::Destroy(true) or in a forked
// child.
internal::ViewStore* ViewDBInterface::Store() const { return internal::LiveStore(store_, generation_); }

bool ViewDBInterface::IsBound() const { return Store() != nullptr; }

// Drops only this handle's share; the connection closes when its last holder lets go. A second
// call does nothing.
int ViewDBInterface::Return()
{
    store_.reset();
    return kOk;
}

uint64_t ViewDBInterface::getRootNodeId() const
{
    internal::ViewStore* s = Store();
    // 0 stands for an unbound handle here and in getViewId.
    return s ? s->root_node_id : 0;
}

uint64_t ViewDBInterface::getViewId() const
{
    internal::ViewStore* s = Store();
    return s ? s->view_id : 0;
}

// Looks the node up by id whether it is live or removed, so callers that care must check its
// flags. The unnamed mode argument has no effect.
int ViewDBInterface::QueryNode(uint64_t id, Node& out, int /*mode*/)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    Statement q(db, std::string("SELECT ") + kNodeColumns + " FROM node WHERE id = ?1;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "QueryNode");
    q.BindU64(1, id);
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        ReadNode(q, out);
        return kOk;
    }
    return rc == SQLITE_DONE ? kErrNoEntry : Failed(db, rc, __LINE__, "QueryNode");
}

// The sort key (flags & 1) is 0 for a live node and 1 for a removed one. With removed nodes 5 and
// 9 and live node 7 at one path, 7 is returned; without the live one it is 9.
int ViewDBInterface::QueryNode(const std::string& path, Node& out, int /*mode*/)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    // A path may name a live node and older removed ones: live first, then
    // the removed node added last.
    Statement q(db, std::string("SELECT ") + kNodeColumns +
                        " FROM node WHERE path = ?1 ORDER BY (flags & 1), id DESC LIMIT 1;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "QueryNode");
    q.Bind(1, path);
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        ReadNode(q, out);
        return kOk;
    }
    return rc == SQLITE_DONE ? kErrNoEntry : Failed(db, rc, __LINE__, "QueryNode");
}

namespace {

// The FROM/WHERE part shared by SearchNode and CountNode, with ?1 the
// folder and ?2 the LIKE pattern (when there is one).
int BuildNodeQuery(const SearchNodeFilter& f, std::string& sql)
{
    // The text built here still holds "%s" where the columns belong; WithColumns fills it in.
    if (f.match_field != kMatchName && f.match_field != kMatchPath)
        return kErrInvalidArgument;
    // The recursive form starts from the folder's children, so the folder itself is not a result.
    // UNION drops ids already found, which ends the walk even if parent links form a loop.
    if (f.recursive)
        sql = "WITH RECURSIVE below(id) AS (SELECT id FROM node WHERE parent_id = ?1"
              " UNION SELECT node.id FROM node JOIN below ON node.parent_id = below.id)"
              " SELECT %s FROM node WHERE id IN below";
    else
        sql = "SELECT %s FROM node WHERE parent_id = ?1";
    sql += MaskCondition(f.kind_mask, "2", kKindFile, kKindFolder);
    sql += MaskCondition(f.state_mask, "1", kStateLive, kStateRemoved);
    // ?2 exists only when there is a pattern, so callers must bind it under the same test. ESCAPE
    // makes a backslash before % or _ take that character literally.
    if (!f.pattern.empty())
        sql += f.match_field == kMatchPath ? " AND path LIKE ?2 ESCAPE '\\'" : " AND name LIKE ?2 ESCAPE '\\'";
    return kOk;
}

std::string WithColumns(const std::string& sql, const char* columns)
{
    std::string out = sql;
    // Expects a "%s" in the text; without one, find gives npos and replace throws. The caller's
    // pattern cannot bring in a second one, as it is bound and not part of the text.
    out.replace(out.find("%s"), 2, columns);
    return out;
}

}  // namespace

// Lists the nodes below a folder in sorted pages. The filter is checked before any SQL runs: an
// unknown sort key or direction, a match field outside the two, or a negative limit or offset
// gives kErrInvalidArgument.
int ViewDBInterface::SearchNode(const SearchNodeFilter& filter, std::vector<Node>& out)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    const char* column = SortColumn(filter.sort_by);
    if (!column || (filter.sort_direction != kSortAscending && filter.sort_direction != kSortDescending) ||
        filter.limit < 0 || filter.offset < 0)
        return kErrInvalidArgument;
    std::string sql;
    int rc = BuildNodeQuery(filter, sql);
    if (rc != kOk)
        return rc;
    const char* dir = filter.sort_direction == kSortDescending ? " DESC" : " ASC";
    // id breaks ties, so the order is total and pages neither repeat nor skip nodes with equal
    // keys, such as two with the same mtime, as long as the data does not change between calls.
    // The numbered ?3 and ?4 keep their places when ?2 is absent.
    sql = WithColumns(sql, kNodeColumns) + " ORDER BY " + column + dir + ", id" + dir + " LIMIT ?3 OFFSET ?4;";
    sqlite3* db = s->conn->get();
    Statement q(db, sql);
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "SearchNode");
    // A node_id of 0 means the view's root.
    q.BindU64(1, filter.node_id ? filter.node_id : s->root_node_id);
    if (!filter.pattern.empty())
        q.Bind(2, WildcardToLike(filter.pattern));
    // A limit of 0 means no limit, which SQLite writes as a negative LIMIT; the clause has to
    // stay, because OFFSET cannot stand without it.
    q.Bind(3, filter.limit > 0 ? filter.limit : -1);
    q.Bind(4, filter.offset);
    // Rows are gathered aside, so an error halfway leaves the caller's list as it was.
    std::vector<Node> nodes;
    while ((rc = q.Step()) == SQLITE_ROW) {
        nodes.emplace_back();
        ReadNode(q, nodes.back());
    }
    if (rc != SQLITE_DONE)
        return Failed(db, rc, __LINE__, "SearchNode");
    out.swap(nodes);
    return kOk;
}

// Counts what SearchNode would list without paging: limit and offset are ignored. The sort fields
// do not affect a count but are still checked, so a bad sort is refused by both methods.
int ViewDBInterface::CountNode(const SearchNodeFilter& filter, unsigned& count)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    if (!SortColumn(filter.sort_by) ||
        (filter.sort_direction != kSortAscending && filter.sort_direction != kSortDescending))
        return kErrInvalidArgument;
    std::string sql;
    int rc = BuildNodeQuery(filter, sql);
    if (rc != kOk)
        return rc;
    sql = WithColumns(sql, "count(*)") + ";";
    sqlite3* db = s->conn->get();
    Statement q(db, sql);
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "CountNode");
    q.BindU64(1, filter.node_id ? filter.node_id : s->root_node_id);
    if (!filter.pattern.empty())
        q.Bind(2, WildcardToLike(filter.pattern));
    rc = q.Step();
    if (rc != SQLITE_ROW)
        return Failed(db, rc, __LINE__, "CountNode");
    count = static_cast<unsigned>(q.Int(0));
    return kOk;
}

// Returns the chain from the topmost ancestor down to the node itself. The walk starts at the node
// with depth 0 and climbs until parent_id is 0. If 9 lies in 4 and 4 in 1, the depths are 0, 1 and
// 2, and descending depth gives 1, 4, 9. UNION alone would not end a loop here, since each round
// has a new depth.
int ViewDBInterface::QueryParentNodes(uint64_t id, std::vector<Node>& out)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    // depth guards against a loop in damaged data.
    Statement q(db, std::string("WITH RECURSIVE up(id, depth) AS (SELECT ?1, 0"
                                " UNION SELECT node.parent_id, up.depth + 1 FROM node JOIN up ON node.id = up.id"
                                " WHERE node.parent_id != 0 AND up.depth < 4096)"
                                " SELECT ") +
                        kNodeColumns + " FROM node JOIN up USING (id) ORDER BY up.depth DESC;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "QueryParentNodes");
    q.BindU64(1, id);
    std::vector<Node> nodes;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        nodes.emplace_back();
        ReadNode(q, nodes.back());
    }
    if (rc != SQLITE_DONE)
        return Failed(db, rc, __LINE__, "QueryParentNodes");
    // The node has depth 0 and so must come last. An unknown id joins no row, which leaves the
    // list empty.
    if (nodes.empty() || nodes.back().id != id)
        return kErrNoEntry;
    out.swap(nodes);
    return kOk;
}

// Versions come oldest first by sync_id, with id settling ties. A node that has none, or does not
// exist, gives an empty list and kOk, not kErrNoEntry.
int ViewDBInterface::ListVersion(uint64_t node_id, std::vector<Version>& out, int /*mode*/)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    Statement q(db, std::string("SELECT ") + kVersionColumns +
                        " FROM version WHERE node_id = ?1 ORDER BY sync_id, id;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "ListVersion");
    q.BindU64(1, node_id);
    std::vector<Version> versions;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        versions.emplace_back();
        ReadVersion(q, versions.back());
    }
    if (rc != SQLITE_DONE)
        return Failed(db, rc, __LINE__, "ListVersion");
    out.swap(versions);
    return kOk;
}

// Needs the exact sync_id; it does not fall back to the nearest older version.
int ViewDBInterface::OpenVersion(uint64_t node_id, uint64_t sync_id, Version& out)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    Statement q(db, std::string("SELECT ") + kVersionColumns + " FROM version WHERE node_id = ?1 AND sync_id = ?2;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "OpenVersion");
    q.BindU64(1, node_id);
    q.BindU64(2, sync_id);
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        ReadVersion(q, out);
        return kOk;
    }
    return rc == SQLITE_DONE ? kErrNoEntry : Failed(db, rc, __LINE__, "OpenVersion");
}

namespace {

// Deletes the versions and nodes of every node in the CTE `doomed` (which
// must list the chosen nodes) and of everything below them. Returns the
// number of nodes deleted or a negative code. Runs inside the caller's
// transaction.
int DeleteSubtrees(sqlite3* db, const std::string& doomed, const std::vector<std::pair<int, std::string>>& text,
                   uint64_t id_param)
{
    // The walk down follows parent_id alone and does not look at flags, so whatever lies below a
    // chosen node goes with it.
    std::string cte = "WITH RECURSIVE doomed(id) AS (" + doomed +
                      " UNION SELECT node.id FROM node JOIN doomed ON node.parent_id = doomed.id) ";
    int deleted = 0;
    // Each statement works out doomed again from the node table, so versions must go first: once
    // the nodes were gone, those below the chosen ones could no longer be found. Foreign keys are
    // off on these connections, so no cascade would remove the versions left behind.
    for (const char* target : {"DELETE FROM version WHERE node_id IN doomed;", "DELETE FROM node WHERE id IN doomed;"}) {
        Statement q(db, cte + target);
        if (!q.ok())
            return Failed(db, q.prepare_result(), __LINE__, "DeleteNode");
        for (const auto& [index, value] : text)
            q.Bind(index, value);
        // ?1 is bound only for a nonzero id; DeleteNode passes the node there and DeleteNodes the
        // root it spares.
        if (id_param)
            q.BindU64(1, id_param);
        int rc = q.Run();
        if (rc != SQLITE_DONE)
            return Failed(db, rc, __LINE__, "DeleteNode");
        // sqlite3_changes covers the latest statement only, so after the loop this is the number
        // of nodes, without versions.
        deleted = sqlite3_changes(db);
    }
    return deleted;
}

}  // namespace

// Deletes one removed node with its subtree and versions. An id that is not there counts as
// success, so a repeated call is harmless.
int ViewDBInterface::DeleteNode(uint64_t id)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    // Taking the write lock before the check keeps another connection from reviving the node
    // between check and deletion. Declared before the statements, the transaction is destroyed
    // after them, so a rollback runs once they are finalized.
    WriteTransaction txn(db);
    if (!txn.ok())
        return Failed(db, txn.begin_result(), __LINE__, "DeleteNode");
    Statement q(db, "SELECT flags FROM node WHERE id = ?1;");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "DeleteNode");
    q.BindU64(1, id);
    int rc = q.Step();
    if (rc == SQLITE_DONE)
        return kOk;  // already gone
    if (rc != SQLITE_ROW)
        return Failed(db, rc, __LINE__, "DeleteNode");
    // The root is refused whatever its flags say, since deleting it would take the whole view
    // along.
    if ((q.U64(0) & kNodeRemoved) == 0 || id == s->root_node_id) {
        LogLine(4, "[WARNING] view-db(%d): DeleteNode: node %llu of view %llu is live\n", __LINE__,
                static_cast<unsigned long long>(id), static_cast<unsigned long long>(s->view_id));
        return kErrInvalidArgument;
    }
    rc = DeleteSubtrees(db, "SELECT ?1", {}, id);
    if (rc < 0)
        return rc;
    rc = txn.Commit();
    return rc == SQLITE_OK ? kOk : Failed(db, rc, __LINE__, "DeleteNode");
}

// Deletes the removed nodes whose name matches, each with its subtree. The result counts the
// matching nodes, not all rows deleted: a matching folder with three nodes below that do not match
// counts as 1.
int ViewDBInterface::DeleteNodes(const DeleteNodeFilter& filter)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    if (filter.name_pattern.empty())
        return 0;  // an empty filter must never mean "everything"
    sqlite3* db = s->conn->get();
    WriteTransaction txn(db);
    if (!txn.ok())
        return Failed(db, txn.begin_result(), __LINE__, "DeleteNodes");
    // The same text serves the count and the deletion, so ?1 (the root, left out) and ?2 (the
    // pattern) must mean the same in both.
    std::string chosen = "SELECT id FROM node WHERE (flags & 1) != 0 AND name LIKE ?2 ESCAPE '\\'" +
                         MaskCondition(filter.kind_mask, "2", kKindFile, kKindFolder) + " AND id != ?1";
    // Counted first, because DeleteSubtrees reports whole subtrees. Both run under one write lock,
    // so the set cannot change in between.
    Statement count(db, "SELECT count(*) FROM (" + chosen + ");");
    if (!count.ok())
        return Failed(db, count.prepare_result(), __LINE__, "DeleteNodes");
    std::string like = WildcardToLike(filter.name_pattern);
    count.BindU64(1, s->root_node_id);
    count.Bind(2, like);
    int rc = count.Step();
    if (rc != SQLITE_ROW)
        return Failed(db, rc, __LINE__, "DeleteNodes");
    int matched = static_cast<int>(count.Int(0));
    if (matched > 0) {
        rc = DeleteSubtrees(db, chosen, {{2, like}}, s->root_node_id);
        if (rc < 0)
            return rc;
    }
    rc = txn.Commit();
    return rc == SQLITE_OK ? matched : Failed(db, rc, __LINE__, "DeleteNodes");
}

// Stores the count unchecked; RotateNode raises values below 1 when it uses them. The single
// statement commits by itself and needs no WriteTransaction.
int ViewDBInterface::SetRotateCount(int count)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    Statement q(db, "INSERT OR REPLACE INTO view_info (key, value) VALUES ('rotate_cnt', ?1);");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "SetRotateCount");
    q.Bind(1, count);
    int rc = q.Run();
    return rc == SQLITE_DONE ? kOk : Failed(db, rc, __LINE__, "SetRotateCount");
}

int ViewDBInterface::GetRotateCount(int& count)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    sqlite3* db = s->conn->get();
    Statement q(db, "SELECT value FROM view_info WHERE key = 'rotate_cnt';");
    if (!q.ok())
        return Failed(db, q.prepare_result(), __LINE__, "GetRotateCount");
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        count = static_cast<int>(q.Int(0));
        return kOk;
    }
    if (rc != SQLITE_DONE)
        return Failed(db, rc, __LINE__, "GetRotateCount");
    // The view has no count of its own, so the manager's default applies.
    return Manager::GetDefaultRotateCount(count);
}

// Drops a node's versions that are older than the configured number of content versions, and
// returns how many went. 0 is also the answer for a missing node, a removed node without
// rotate_removed, and a node with too few versions.
int ViewDBInterface::RotateNode(uint64_t node_id, bool rotate_removed)
{
    internal::ViewStore* s = Store();
    if (!s)
        return kErrInvalidArgument;
    int count = 0;
    int rc = GetRotateCount(count);
    if (rc != kOk)
        return rc;
    // A count of 0 or less still keeps one, so the newest content version survives and the OFFSET
    // below is not negative.
    const int keep = std::max(count, 1);
    sqlite3* db = s->conn->get();
    WriteTransaction txn(db);
    if (!txn.ok())
        return Failed(db, txn.begin_result(), __LINE__, "RotateNode");
    Statement node(db, "SELECT flags FROM node WHERE id = ?1;");
    if (!node.ok())
        return Failed(db, node.prepare_result(), __LINE__, "RotateNode");
    node.BindU64(1, node_id);
    rc = node.Step();
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW)
        return Failed(db, rc, __LINE__, "RotateNode");
    if ((node.U64(0) & kNodeRemoved) && !rotate_removed)
        return 0;
    // The oldest content version to keep: the keep-th newest one that is not
    // a removal record. Everything older goes, removal records included.
    Statement cut(db, "SELECT sync_id FROM version WHERE node_id = ?1 AND (flags & 1) = 0"
                      " ORDER BY sync_id DESC LIMIT 1 OFFSET ?2;");
    if (!cut.ok())
        return Failed(db, cut.prepare_result(), __LINE__, "RotateNode");
    cut.BindU64(1, node_id);
    // With keep 3 and content versions at sync_id 10, 20, 30 and 40, OFFSET 2 lands on 20, so only
    // what is older than 20 is deleted. A removal record at 15 goes too, while one at 25 stays and
    // does not use up a place.
    cut.Bind(2, keep - 1);
    rc = cut.Step();
    if (rc == SQLITE_DONE)
        return 0;  // no more content versions than the count
    if (rc != SQLITE_ROW)
        return Failed(db, rc, __LINE__, "RotateNode");
    uint64_t oldest_kept = cut.U64(0);
    Statement drop(db, "DELETE FROM version WHERE node_id = ?1 AND sync_id < ?2;");
    if (!drop.ok())
        return Failed(db, drop.prepare_result(), __LINE__, "RotateNode");
    drop.BindU64(1, node_id);
    // The comparison is strict, so the version at the cut itself is kept.
    drop.BindU64(2, oldest_kept);
    rc = drop.Run();
    if (rc != SQLITE_DONE)
        return Failed(db, rc, __LINE__, "RotateNode");
    // Read straight after the DELETE, before another statement on this connection can change the
    // number.
    int dropped = sqlite3_changes(db);
    rc = txn.Commit();
    return rc == SQLITE_OK ? dropped : Failed(db, rc, __LINE__, "RotateNode");
}

}  // namespace db
