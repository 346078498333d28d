/*
 * Fills a sync data root from one JSON scenario: user database, views with their nodes and
 * versions, file stores, repository objects, activity log and work lists. SeedScenario builds a
 * Seeder, whose Run opens the managers, walks the sections in a fixed order and stops at the first
 * that fails. Later sections lean on earlier ones: sessions look up users by name, and objects
 * find their repository through a registered sync folder. Each view is written in a transaction of
 * its own, while file store writers are shared by the views and stay open until the last step. Ids
 * given to listed nodes go back through `ids`.
 */
#include "seeder.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "foundation/md5_hex.h"
#include "foundation/system_root.h"
#include "pkgctl/db/layout.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/records.h"
#include "pkgctl/db/schema.h"
#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/db/text_list.h"
#include "pkgctl/user_manager.h"
#include "seed_content.h"
#include "seed_delta_chain.h"

namespace fs = std::filesystem;

namespace {

// A file store being written: its connection, open transaction and counters.
struct FileStoreWriter {
    // The connection is declared before the transaction because members are destroyed in reverse
    // order: the transaction goes first, while the connection it was made on is still held.
    std::shared_ptr<db::Connection> conn;
    std::unique_ptr<db::WriteTransaction> txn;
    std::string repo;
    // Next id for a file without a "file_id". It is read from the table when the store is opened
    // and then kept ahead of the ids used here.
    uint64_t next_file_id = 1;
};

// One version ready to insert.
struct VersionRow {
    // Node gathers these rows before the node itself is inserted, so the node id is not among the
    // fields and is bound later. A row left with an empty file_uuid and a file_id of 0 has no
    // stored content, as for a removal or a folder version.
    uint64_t sync_id = 0;
    uint64_t flags = 0;
    std::string hash, updater, acl, file_uuid, mac_attr, mac_attr_uuid;
    uint64_t size = 0, file_id = 0, mac_attr_id = 0;
    int64_t ctime = 0, mtime = 0, uid = 0, gid = 0, mode = 0;
};

// Reads a number that may be written as a JSON number or as a string. A missing key gives the
// fallback, and so does a value of another kind, such as null, a boolean or 1.5.
int64_t Number(const Json::Value& v, const char* key, int64_t fallback)
{
    if (!v.isMember(key))
        return fallback;
    const Json::Value& x = v[key];
    // Base 0 lets the prefix choose the radix, so the spelling matters: "0x644" gives 1604, "0644"
    // gives 420 and "420" gives 420. Text with no leading number gives 0, not the fallback.
    if (x.isString())  // "0x644", "0644", "420"
        return static_cast<int64_t>(std::strtoull(x.asCString(), nullptr, 0));
    return x.isIntegral() ? x.asInt64() : fallback;
}

// The fallback covers a missing key alone. A key that is present but null gives an empty string,
// which lets a scenario blank out an inherited value.
std::string Text(const Json::Value& v, const char* key, const std::string& fallback = "")
{
    return v.isMember(key) ? v[key].asString() : fallback;
}

// A missing list arrives here as a null value, which iterates as empty, so callers need no check
// of their own.
std::vector<std::string> TextList(const Json::Value& v)
{
    std::vector<std::string> out;
    for (const auto& item : v)
        out.push_back(item.asString());
    return out;
}

// "/a/b" with no empty, "." or ".." component; "/" itself is refused.
bool ValidNodePath(const std::string& path)
{
    // A trailing slash is refused here because the loop below would otherwise have to treat the
    // empty part after it as a case of its own.
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    size_t start = 1;
    // For "/a/b" the parts are [1,2) "a" and [3,4) "b", then start becomes 5, past the size of 4,
    // and the loop ends. For "/a//b" the second part starts and ends at 3, is empty, and the path
    // is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Holds the state of one seeding run. `ids_` and `error_` are references to the caller's objects,
// so both must outlive this one, and whatever was filled in before a failure stays visible to the
// caller.
class Seeder {
public:
    Seeder(const SeedOptions& options, Json::Value& ids, std::string& error)
        : root_(options.root), base_dir_(options.base_dir), ids_(ids), error_(error)
    {
    }

    bool Run(const Json::Value& s)
    {
        if (!s.isObject())
            return Fail("the scenario must be a JSON object");
        std::error_code ec;
        // The folders come first, since the managers and the user database are opened inside them.
        MakeStoreFolders(root_);
        fs::create_directories(SystemPath("/tmp"), ec);  // the user database's lock file lives there
        if (db::Manager::Initialize(root_) != 0 || db::LogManager::Initialize(root_) != 0)
            return Fail("cannot open the stores under " + root_);
        if (UserManager::Initialize(root_ + "/user-db.sqlite") != 0)
            return Fail("cannot open " + root_ + "/user-db.sqlite");
        // The && chain gives both the order and the stop at the first failure. Users must precede
        // UserExtras, which resolves names to ids. SyncFolders must precede Views so that a
        // version may name another sync folder. CommitFileStores comes last because Views keeps
        // adding to the open file stores.
        bool ok = Settings(s) && Users(s["users"]) && UserExtras(s) && SyncFolders(s["sync_folders"]) &&
                  Views(s["views"]) && Objects(s["objects"]) && Logs(s["logs"], s["log_generate"]) &&
                  WorkLists(s["work_lists"]) && CommitFileStores();
        // Reached on success and on failure alike. The writers, with their connections and
        // transactions, are let go before the managers they were opened beside are shut down.
        files_.clear();
        UserManager::Destroy();
        db::Manager::Destroy(true);
        db::LogManager::Destroy();
        return ok;
    }

private:
    // Keeps the first message and drops later ones, so the innermost cause survives while callers
    // add their wider context on the way out. With "bad node path" already set, View's "view 3,
    // node ..." changes nothing. The result is false in every case, so it can be returned
    // directly.
    bool Fail(const std::string& message)
    {
        if (error_.empty())
            error_ = message;
        return false;
    }

    // Settings that are absent are left as they are. A log rule that is present but has no
    // "enabled" is passed on as disabled, because a null value reads as false.
    bool Settings(const Json::Value& s)
    {
        if (s.isMember("default_rotate_count") &&
            db::Manager::SetDefaultRotateCount(static_cast<int>(Number(s, "default_rotate_count", 32))) != 0)
            return Fail("cannot set the default rotate count");
        const Json::Value& rules = s["log_rules"];
        if (rules.isMember("count") &&
            db::LogManager::SetLogDelCount(rules["count"]["enabled"].asBool(),
                                           static_cast<int>(Number(rules["count"], "value", 1000000))) != 0)
            return Fail("bad log_rules.count");
        if (rules.isMember("span") &&
            db::LogManager::SetLogDelSpan(rules["span"]["enabled"].asBool(),
                                          static_cast<int>(Number(rules["span"], "value", 2592000))) != 0)
            return Fail("bad log_rules.span");
        return true;
    }

    // Runs the text as it stands, without bound values. Its caller inserts nothing but a number;
    // text from a scenario belongs in a db::Statement with Bind, as in the inserts below.
    bool UserSql(const std::string& sql)
    {
        std::string message;
        if (db::ExecScript(UserManager::db, sql.c_str(), &message) != SQLITE_OK)
            return Fail("user database: " + message);
        return true;
    }

    // Gives the first column of the first row. A query that fails and one that finds no row both
    // give 0, so the caller cannot tell them apart.
    int64_t UserScalar(const std::string& sql)
    {
        db::Statement q(UserManager::db, sql);
        return q.ok() && q.Step() == SQLITE_ROW ? q.Int(0) : 0;
    }

    // Adds the users in listed order, which matters for those without a "view_id": each takes the
    // counter stored in config_table at that moment, after the users before it have moved it.
    bool Users(const Json::Value& users)
    {
        for (const auto& u : users) {
            int type = static_cast<int>(Number(u, "type", 0));
            std::string name = Text(u, "name");
            if (name.empty())
                return Fail("a user needs a name");
            // Share names are stored with a leading "@", so "docs" becomes "@docs" and "@docs" is
            // kept. "raw_name" turns this off for a scenario that needs the name exactly as
            // written.
            if (type == kUserTypeShare && name[0] != '@' && !u["raw_name"].asBool())
                name = "@" + name;
            int64_t next_view = UserScalar("SELECT value FROM config_table WHERE key = 'view_id';");
            uint64_t view = static_cast<uint64_t>(Number(u, "view_id", next_view));
            db::Statement q(UserManager::db,
                            "INSERT INTO user_table (name, attribute, view_id, uid, gid, user_type, watch_path)"
                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);");
            q.Bind(1, name);
            q.Bind(2, Number(u, "attribute", 0));
            q.BindU64(3, view);
            q.Bind(4, Number(u, "uid", 0));
            q.Bind(5, Number(u, "gid", 0));
            q.Bind(6, type);
            q.Bind(7, Text(u, "watch_path"));
            if (q.Run() != SQLITE_DONE)
                return Fail("cannot add user " + name + ": " + sqlite3_errmsg(UserManager::db));
            // The counter is raised past a used id and not lowered. With the counter at 5, a user
            // given view 9 sets it to 10, while one given view 3 leaves it at 5. Without this a
            // later user with no "view_id" would be handed an id already in use.
            if (static_cast<int64_t>(view) >= next_view &&
                !UserSql("UPDATE config_table SET value = '" + std::to_string(view + 1) + "' WHERE key = 'view_id';"))
                return false;
            // View 0 means that the user has no view to create. "create_view" set to false leaves
            // a user row whose view is not made here.
            if (view != 0 && u.get("create_view", true).asBool() && !EnsureView(view))
                return false;
        }
        return true;
    }

    // Adds the rows that hang on users and views: rotate counts, sessions and profiles. It must
    // run after Users, since names are resolved by subqueries on user_table.
    bool UserExtras(const Json::Value& s)
    {
        for (const auto& r : s["rotate_counts"])
            if (UserManager::InsertCustomizedRotateTable(static_cast<uint64_t>(Number(r, "view_id", 0)),
                                                         static_cast<int>(Number(r, "count", 0))) != 0)
                return Fail("cannot add a rotate count");
        for (const auto& p : s["sessions"]) {
            db::Statement q(UserManager::db,
                            "INSERT INTO session_table (uid, attribute, group_id, client, ip, ctime, sess_id)"
                            " VALUES ((SELECT id FROM user_table WHERE name = ?1), ?2, ?3, ?4, ?5,"
                            " coalesce(?6, strftime('%s','now')), ?7);");
            q.Bind(1, Text(p, "user"));
            q.Bind(2, Number(p, "attribute", 0));
            q.Bind(3, Number(p, "group_id", 1));
            q.Bind(4, Text(p, "client"));
            q.Bind(5, Text(p, "ip"));
            // Without a "ctime" parameter 6 stays unbound, which SQLite reads as NULL, and the
            // coalesce in the statement then takes the current time. Binding a default of 0 would
            // store 0 instead.
            if (p.isMember("ctime"))
                q.Bind(6, Number(p, "ctime", 0));
            q.Bind(7, Text(p, "sess_id"));
            if (q.Run() != SQLITE_DONE)
                return Fail(std::string("cannot add a session: ") + sqlite3_errmsg(UserManager::db));
        }
        for (const auto& p : s["profiles"]) {
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            // A string is stored exactly as given, so a scenario can supply text that is not valid
            // JSON. Another value is serialized on one line, and a missing context becomes an
            // empty object.
            std::string context = p["context"].isString() ? p["context"].asString()
                                  : p.isMember("context") ? Json::writeString(writer, p["context"])
                                                          : "{}";
            db::Statement q(UserManager::db, "INSERT INTO profile_table (name, context, attribute) VALUES (?1, ?2, ?3);");
            q.Bind(1, Text(p, "name"));
            q.Bind(2, context);
            q.Bind(3, Number(p, "attribute", 0));
            if (q.Run() != SQLITE_DONE)
                return Fail("cannot add a profile");
            // Must be read before the next insert on this connection, because the inserts into the
            // apply tables below change the last row id.
            int64_t id = sqlite3_last_insert_rowid(UserManager::db);
            for (const auto& user : p["users"]) {
                // The insert takes its row from a SELECT, so a name that matches no user adds
                // nothing and still finishes with SQLITE_DONE.
                db::Statement a(UserManager::db, "INSERT INTO profile_apply_table (profile_id, user_id)"
                                                 " SELECT ?1, id FROM user_table WHERE name = ?2;");
                a.Bind(1, id);
                a.Bind(2, user.asString());
                if (a.Run() != SQLITE_DONE)
                    return Fail("cannot apply a profile");
            }
            for (const auto& view : p["views"]) {
                db::Statement a(UserManager::db,
                                "INSERT INTO profile_apply_view_table (profile_id, view_id) VALUES (?1, ?2);");
                a.Bind(1, id);
                a.Bind(2, view.asInt64());
                if (a.Run() != SQLITE_DONE)
                    return Fail("cannot apply a profile to a view");
            }
        }
        return true;
    }

    // Both Users and View call this, so the same id can come through twice when a scenario lists a
    // user's view under "views" as well.
    bool EnsureView(uint64_t view)
    {
        if (db::Manager::CreateView(view) != 0)
            return Fail("cannot create view " + std::to_string(view));
        return true;
    }

    bool SyncFolders(const Json::Value& folders)
    {
        for (const auto& f : folders)
            if (!AddSyncFolder(Text(f, "uuid"), static_cast<uint64_t>(Number(f, "view_id", 0)),
                               Text(f, "repo_path", root_)))
                return false;
        return true;
    }

    // Registers a sync folder or changes its facts. View also calls it, so it may run while a
    // writer for the same uuid is open from an earlier view.
    bool AddSyncFolder(const std::string& uuid, uint64_t view, const std::string& repo)
    {
        auto open = files_.find(uuid);
        if (open != files_.end()) {  // keep what was written, then reopen with the new facts
            // The commit has to come before the erase, since the rows written so far sit in the
            // open transaction. The next FileStore call then opens a fresh writer and reads the
            // next file id from the committed rows.
            if (open->second.txn->Commit() != SQLITE_OK)
                return Fail("cannot write the file store of " + uuid);
            files_.erase(open);
        }
        if (db::Manager::AddSyncFolder(uuid, view, repo) != 0)
            return Fail("cannot register sync folder '" + uuid + "'");
        return true;
    }

    // The open writer of a sync folder's file store (its transaction stays
    // open until CommitFileStores).
    FileStoreWriter* FileStore(const std::string& uuid)
    {
        // One writer per uuid is shared by the views and versions that use it. The returned
        // pointer stays valid while other stores are added, as map elements do not move, but
        // AddSyncFolder for that uuid ends it.
        auto it = files_.find(uuid);
        if (it != files_.end())
            return &it->second;
        db::FileDBInterface handle;
        // Asking the manager first rejects a uuid that was not registered. The handle is not used
        // for writing; the rows go through the direct connection opened below.
        if (db::Manager::GetFileDB(uuid, handle, false, "") != 0) {
            Fail("unknown sync folder '" + uuid + "'");
            return nullptr;
        }
        std::string repo;
        db::Manager::GetRepoPathByUuid(uuid, repo);
        FileStoreWriter w;
        if (db::Connection::Open(db::FileDbPath(root_, uuid), false, db::kFileSchema, w.conn) != 0) {
            Fail("cannot open the file store of " + uuid);
            return nullptr;
        }
        w.txn = std::make_unique<db::WriteTransaction>(w.conn->get());
        // On an empty table max(id) is NULL, coalesce makes it 0 and the first id is 1. With 7 as
        // the highest id the next is 8.
        db::Statement q(w.conn->get(), "SELECT coalesce(max(id), 0) + 1 FROM file;");
        if (!w.txn->ok() || !q.ok() || q.Step() != SQLITE_ROW) {
            Fail("cannot read the file store of " + uuid);
            return nullptr;
        }
        w.next_file_id = q.U64(0);
        w.repo = repo;
        return &files_.emplace(uuid, std::move(w)).first->second;
    }

    // Commits store by store and stops at the first failure; stores committed before it keep their
    // rows.
    bool CommitFileStores()
    {
        for (auto& [uuid, w] : files_)
            if (w.txn->Commit() != SQLITE_OK)
                return Fail("cannot write the file store of " + uuid);
        return true;
    }

    // Writes one repository object; a fixed id is used as given, else the
    // first id free in both "repo" and "delta" of that repository.
    bool StoreObject(const std::string& repo, const std::string& kind, const std::string& bytes, uint64_t fixed,
                     uint64_t& id)
    {
        if (repo.empty())
            return Fail("the sync folder has no repository folder");
        // A fixed id is not recorded in next_object_. The search below steps over it because its
        // file exists by then, so a fixed id should be listed before the automatic ones that could
        // reach the same number.
        if (fixed) {
            id = fixed;
        } else {
            // The map gives 0 for a repository seen for the first time, and 0 means "choose" in
            // this method, so counting starts at 1.
            uint64_t& next = next_object_[repo];
            if (next == 0)
                next = 1;
            // The three kinds are probed together, so an automatic id is free in "node_delta" too.
            // If "repo" holds 1 and "delta" holds 2, the next object gets 3 whatever its kind. The
            // counter is kept between calls, so ids already passed are not probed again.
            while (fs::exists(db::RepoObjectPath(repo, "repo", next)) ||
                   fs::exists(db::RepoObjectPath(repo, "delta", next)) ||
                   fs::exists(db::RepoObjectPath(repo, "node_delta", next)))
                ++next;
            id = next++;
        }
        return WriteFileWithParents(db::RepoObjectPath(repo, kind, id), bytes, error_);
    }

    // Stores the content of one file version: a base (plain content or
    // "base") and its "deltas" in the order they are applied.
    bool StoreFileContent(const Json::Value& v, const std::string& uuid, VersionRow& row)
    {
        FileStoreWriter* w = FileStore(uuid);
        if (!w)
            return false;
        uint64_t file_id = v.isMember("file_id") ? static_cast<uint64_t>(Number(v, "file_id", 0)) : w->next_file_id;
        // Plain content sits in the version itself, next to its other members, while "base" is a
        // content source of its own. Its "object_id" is therefore read from the same place as its
        // bytes.
        const Json::Value& base_source = v.isMember("base") ? v["base"] : v;
        std::string bytes;
        uint64_t base_id = 0;
        if (!ReadContent(base_source, base_dir_, bytes, error_) ||
            !StoreObject(w->repo, "repo", bytes, static_cast<uint64_t>(Number(base_source, "object_id", 0)), base_id))
            return false;
        // REPLACE lets a version with an explicit "file_id" take over an existing file row. The
        // delta rows below use a plain INSERT.
        db::Statement f(w->conn->get(), "INSERT OR REPLACE INTO file (id, base_id) VALUES (?1, ?2);");
        f.BindU64(1, file_id);
        f.BindU64(2, base_id);
        if (f.Run() != SQLITE_DONE)
            return Fail("cannot add a file to " + uuid);
        // With a "base" these bytes are the oldest content, not the version's, so size and hash
        // are left for the caller: Node takes them from the DeltaChain or from the version's own
        // "size" and "hash".
        if (!v.isMember("base")) {
            row.size = bytes.size();
            row.hash = MD5Hex(bytes);
        }
        // The sequence starts at 1 and follows the order of the list, which is the order of
        // application. Reordering the list would rebuild different content.
        int seq = 1;
        for (const auto& d : v["deltas"]) {
            std::string delta;
            uint64_t delta_id = 0;
            if (!ReadContent(d, base_dir_, delta, error_) ||
                !StoreObject(w->repo, "delta", delta, static_cast<uint64_t>(Number(d, "object_id", 0)), delta_id))
                return false;
            db::Statement q(w->conn->get(), "INSERT INTO file_delta (file_id, seq, delta_id) VALUES (?1, ?2, ?3);");
            q.BindU64(1, file_id);
            q.Bind(2, seq++);
            q.BindU64(3, delta_id);
            if (q.Run() != SQLITE_DONE)
                return Fail("cannot add a delta to " + uuid);
        }
        // Keeps the next id above explicit ones. With 4 as the next id, a file given 9 moves it to
        // 10, and a file given 2 leaves it at 4.
        if (file_id >= w->next_file_id)
            w->next_file_id = file_id + 1;
        row.file_uuid = uuid;
        row.file_id = file_id;
        return true;
    }

    bool Views(const Json::Value& views)
    {
        for (const auto& v : views)
            if (!View(v))
                return false;
        return true;
    }

    // Writes one view in a single transaction. A node that fails returns before the commit. File
    // rows made on the way belong to the file stores' transactions, not to this one.
    bool View(const Json::Value& v)
    {
        uint64_t view = static_cast<uint64_t>(Number(v, "view_id", 0));
        if (view == 0)
            return Fail("a view needs a view_id");
        if (!EnsureView(view))
            return false;
        // A view without a "sync_folder" gets a name made from its id, such as "sf-7" for view 7.
        std::string uuid = Text(v, "sync_folder", "sf-" + std::to_string(view));
        if (!db::IsValidUuid(uuid))
            return Fail("bad sync folder name '" + uuid + "'");
        std::string repo;
        db::Manager::GetRepoPathByUuid(uuid, repo);
        // An unregistered folder is registered with the data root as its repository. One that is
        // already known is left alone unless the view brings its own "repo_path", which then
        // replaces the earlier facts.
        if ((repo.empty() || v.isMember("repo_path")) && !AddSyncFolder(uuid, view, Text(v, "repo_path", root_)))
            return false;
        db::ViewDBInterface handle;
        if (db::Manager::GetViewDB(view, handle) != 0)
            return Fail("cannot open view " + std::to_string(view));
        if (v.isMember("rotate_count") && handle.SetRotateCount(static_cast<int>(Number(v, "rotate_count", 0))) != 0)
            return Fail("cannot set the rotate count of view " + std::to_string(view));
        // The root node id and the rotate count go through the manager's handle, which is given
        // back before the direct connection starts its write transaction.
        ViewWriter w{view, uuid, handle.getRootNodeId(), {}, nullptr, {}};
        handle.Return();
        if (db::Connection::Open(db::ViewDbPath(root_, view), false, db::kViewSchema, w.conn) != 0)
            return Fail("cannot open view " + std::to_string(view));
        db::WriteTransaction txn(w.conn->get());
        if (!txn.ok())
            return Fail("cannot write view " + std::to_string(view));
        db::Statement sync(w.conn->get(), "SELECT coalesce(max(sync_id), 0) + 1 FROM version;");
        w.next_sync_id = sync.ok() && sync.Step() == SQLITE_ROW ? sync.U64(0) : 1;
        // The root is entered by hand because ValidNodePath refuses "/" and Node could not make
        // it. It is also where the recursion between Folder and Node ends.
        w.folders["/"] = w.root_id;
        Json::Value& view_ids = ids_[std::to_string(view)];
        for (const auto& n : v["nodes"])
            if (!Node(w, n, view_ids))
                return Fail("view " + std::to_string(view) + ", node " + Text(n, "path"));
        for (const auto& g : v["generate"])
            if (!Generate(w, g))
                return Fail("view " + std::to_string(view) + ", generate");
        if (txn.Commit() != SQLITE_OK)
            return Fail("cannot write view " + std::to_string(view));
        return true;
    }

    // The state for writing one view. `folders` is filled from nodes written through this writer;
    // rows that were in the view before are not read into it.
    struct ViewWriter {
        uint64_t view;
        std::string uuid;
        uint64_t root_id;
        std::map<std::string, uint64_t> folders;  // folder path -> node id (the last one listed)
        std::shared_ptr<db::Connection> conn;
        // Shared by the nodes of the view, so versions without a "sync_id" are numbered in the
        // order in which the scenario lists them.
        uint64_t next_sync_id = 1;
    };

    // The folder node of `path`, made (live, with defaults) when missing.
    bool Folder(ViewWriter& w, const std::string& path, uint64_t& id)
    {
        // Node asks for its parent through this method, so missing levels are made from the top
        // down. For "/a/b/c" with nothing known, Folder("/a/b") leads to Node("/a/b"), then
        // Folder("/a"), Node("/a") and Folder("/"), which is found.
        auto it = w.folders.find(path);
        if (it != w.folders.end()) {
            id = it->second;
            return true;
        }
        Json::Value folder;
        folder["path"] = path;
        folder["dir"] = true;
        // Folders made in passing are not reported to the caller, so their ids go into a value
        // that is thrown away.
        Json::Value ignored;
        if (!Node(w, folder, ignored))
            return false;
        id = w.folders[path];
        return true;
    }

    bool InsertNode(ViewWriter& w, uint64_t fixed_id, uint64_t parent, uint64_t flags, int64_t mtime, uint64_t size,
                    const std::string& name, const std::string& path, int64_t uid, int64_t gid, int64_t mode,
                    const std::string& acl, uint64_t& id)
    {
        db::Statement q(w.conn->get(), "INSERT INTO node (id, parent_id, flags, mtime, size, name, path, uid, gid,"
                                       " mode, acl) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);");
        // Left unbound the id is NULL and SQLite assigns one, which is read back below. The read
        // must follow this insert directly, before the versions are added on the same connection.
        if (fixed_id)
            q.BindU64(1, fixed_id);
        q.BindU64(2, parent);
        q.BindU64(3, flags);
        q.Bind(4, mtime);
        q.BindU64(5, size);
        q.Bind(6, name);
        q.Bind(7, path);
        q.Bind(8, uid);
        q.Bind(9, gid);
        q.Bind(10, mode);
        q.Bind(11, acl);
        if (q.Run() != SQLITE_DONE)
            return Fail(std::string("cannot add node: ") + sqlite3_errmsg(w.conn->get()));
        id = static_cast<uint64_t>(sqlite3_last_insert_rowid(w.conn->get()));
        return true;
    }

    // Writes a node and its versions. List a folder before the nodes below it: a child that comes
    // first has its parent made with defaults, and the folder's own entry then adds a second node.
    bool Node(ViewWriter& w, const Json::Value& n, Json::Value& view_ids)
    {
        std::string path = Text(n, "path");
        if (!ValidNodePath(path))
            return Fail("bad node path '" + path + "'");
        size_t slash = path.rfind('/');
        // For "/a/b" the last slash is at 2, the parent is "/a" and the name "b". For "/a" it is
        // at 0, where the cut would leave an empty string, so "/" is given instead.
        std::string parent_path = slash == 0 ? "/" : path.substr(0, slash);
        uint64_t parent = 0;
        if (!Folder(w, parent_path, parent))
            return false;
        bool dir = n["dir"].asBool();
        uint64_t flags = (dir ? db::kNodeDirectory : 0) | (n["removed"].asBool() ? db::kNodeRemoved : 0);
        int64_t uid = Number(n, "uid", 0), gid = Number(n, "gid", 0);
        int64_t mode = Number(n, "mode", dir ? 0x755 : 0x644);
        std::string acl = Text(n, "acl");

        // The rows are collected first because the two inserts depend on each other: the node's
        // default size and mtime come from its versions, and the versions need the node's id.
        std::vector<VersionRow> rows;
        for (const auto& v : n["versions"]) {
            VersionRow row;
            row.sync_id = v.isMember("sync_id") ? static_cast<uint64_t>(Number(v, "sync_id", 0)) : w.next_sync_id;
            // With 5 as the next id, a version given 20 moves it to 21, while one given 3 leaves
            // it at 5. Versions numbered later thus stay above the explicit ones.
            if (row.sync_id >= w.next_sync_id)
                w.next_sync_id = row.sync_id + 1;
            row.flags = (dir ? db::kVersionDirectory : 0) | (v["removal"].asBool() ? db::kVersionRemoval : 0);
            // Facts fall back from version to node to a fixed default, and ctime falls back to the
            // version's mtime. A version with no times under a node with mtime 100 gets 100 for
            // both.
            row.mtime = Number(v, "mtime", Number(n, "mtime", 0));
            row.ctime = Number(v, "ctime", row.mtime);
            row.uid = Number(v, "uid", uid);
            row.gid = Number(v, "gid", gid);
            row.mode = Number(v, "mode", mode);
            row.acl = Text(v, "acl", acl);
            row.updater = Text(v, "updater");
            // A version may keep its content in another sync folder than its view's. That folder
            // must be registered by then, or FileStore fails.
            std::string uuid = Text(v, "sync_folder", w.uuid);
            // The branches are tried in order, and the first match decides where the content comes
            // from. A "file_id" beside real content names the row to store it under; on its own it
            // points to an existing file and nothing is stored. With none of them the row keeps no
            // content.
            if (v.isMember("delta_chain")) {
                DeltaChain chain;  // its made deltas live until stored
                Json::Value expanded;
                if (dir)
                    return Fail("a folder version has no content");
                if (!chain.Expand(v, base_dir_, expanded, error_) || !StoreFileContent(expanded, uuid, row))
                    return false;
                // The expanded version has a "base", so StoreFileContent did not set these. The
                // chain knows the newest content's values.
                row.size = chain.size();
                row.hash = chain.hash();
            } else if (HasContent(v) || v.isMember("base")) {
                if (dir)
                    return Fail("a folder version has no content");
                if (!StoreFileContent(v, uuid, row))
                    return false;
            } else if (v.isMember("file_id")) {
                row.file_uuid = uuid;
                row.file_id = static_cast<uint64_t>(Number(v, "file_id", 0));
            }
            // These bytes become a repository object without a row in the file table; the version
            // refers to the object id itself. They are stored beside any main content and do not
            // count towards the size.
            if (v.isMember("mac_attr")) {
                const Json::Value& m = v["mac_attr"];
                FileStoreWriter* fw = FileStore(uuid);
                std::string bytes;
                if (!fw || !ReadContent(m, base_dir_, bytes, error_) ||
                    !StoreObject(fw->repo, "repo", bytes, static_cast<uint64_t>(Number(m, "object_id", 0)),
                                 row.mac_attr_id))
                    return false;
                row.mac_attr = Text(m, "marker", "appledouble");
                row.mac_attr_uuid = uuid;
            }
            // Explicit values win over computed ones, so a scenario can give a version a size or
            // hash that differs from its content. A version with just a "file_id" gets its size
            // and hash from here alone.
            row.size = static_cast<uint64_t>(Number(v, "size", static_cast<int64_t>(row.size)));
            row.hash = Text(v, "hash", row.hash);
            rows.push_back(row);
        }
        // The node's own facts default to its newest content version's.
        uint64_t size = 0;
        int64_t mtime = 0;
        // The last version in listed order that is not a removal wins; sync ids and times are not
        // compared. Sizes 10 and 20 followed by a removal give the node 20. With no such version
        // both values stay 0.
        for (const auto& r : rows)
            if (!(r.flags & db::kVersionRemoval)) {
                size = r.size;
                mtime = r.mtime;
            }
        uint64_t id = 0;
        if (!InsertNode(w, static_cast<uint64_t>(Number(n, "id", 0)), parent, flags, Number(n, "mtime", mtime),
                        static_cast<uint64_t>(Number(n, "size", static_cast<int64_t>(size))), path.substr(slash + 1),
                        path, uid, gid, mode, acl, id))
            return false;
        // Replaces an earlier folder of the same path, so nodes listed from here on go below this
        // one, even when it is marked as removed.
        if (dir)
            w.folders[path] = id;
        // Two nodes with the same path share this key, and the later id remains.
        view_ids[path] = static_cast<Json::UInt64>(id);
        for (const auto& r : rows) {
            db::Statement q(w.conn->get(),
                            "INSERT INTO version (node_id, sync_id, flags, hash, size, updater, ctime, mtime, uid,"
                            " gid, mode, acl, file_uuid, file_id, mac_attr, mac_attr_uuid, mac_attr_id)"
                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17);");
            q.BindU64(1, id);
            q.BindU64(2, r.sync_id);
            q.BindU64(3, r.flags);
            q.Bind(4, r.hash);
            q.BindU64(5, r.size);
            q.Bind(6, r.updater);
            q.Bind(7, r.ctime);
            q.Bind(8, r.mtime);
            q.Bind(9, r.uid);
            q.Bind(10, r.gid);
            q.Bind(11, r.mode);
            q.Bind(12, r.acl);
            q.Bind(13, r.file_uuid);
            q.BindU64(14, r.file_id);
            q.Bind(15, r.mac_attr);
            q.Bind(16, r.mac_attr_uuid);
            q.BindU64(17, r.mac_attr_id);
            if (q.Run() != SQLITE_DONE)
                return Fail(std::string("cannot add a version: ") + sqlite3_errmsg(w.conn->get()));
        }
        return true;
    }

    // A chain of "depth" folders, each the only folder of the one above,
    // below "parent", all named "name"; each has one folder version (so it
    // can be restored) with the facts "uid", "gid", "mode" and "mtime".
    // "leaf" (a node as in "nodes", its "path" a plain name) goes into the
    // deepest folder. Built in the view's one transaction, parents by id:
    // a path of thousands of levels costs no lookup by path.
    bool GenerateChain(ViewWriter& w, const Json::Value& g, uint64_t parent, const std::string& parent_path)
    {
        // A depth of 0 makes no folders, and a leaf then goes straight into the parent.
        const int64_t depth = Number(g, "depth", 0);
        const std::string name = Text(g, "name", "d");
        if (!ValidNodePath("/" + name))
            return Fail("bad chain name '" + name + "'");
        const int64_t uid = Number(g, "uid", 0), gid = Number(g, "gid", 0), mode = Number(g, "mode", 0x755);
        const int64_t mtime = Number(g, "mtime", 0);
        // Prepared once and reset for each level. Parameter 4 is used twice, so mtime and ctime
        // are equal.
        db::Statement version(w.conn->get(), "INSERT INTO version (node_id, sync_id, flags, mtime, ctime, uid, gid,"
                                             " mode) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7);");
        // The root becomes an empty string so that adding "/" and the name does not double the
        // slash. From "/" with the name "d" the levels are "/d", "/d/d" and "/d/d/d".
        std::string path = parent_path == "/" ? "" : parent_path;
        for (int64_t i = 0; i < depth; ++i) {
            path += "/" + name;
            uint64_t id = 0;
            if (!InsertNode(w, 0, parent, db::kNodeDirectory, mtime, 0, name, path, uid, gid, mode, "", id))
                return false;
            // The new folder becomes the parent of the next level, and after the loop this is the
            // deepest one.
            parent = id;
            version.Reset();
            version.BindU64(1, id);
            version.BindU64(2, w.next_sync_id++);
            version.BindU64(3, db::kVersionDirectory);
            version.Bind(4, mtime);
            version.Bind(5, uid);
            version.Bind(6, gid);
            version.Bind(7, mode);
            if (version.Run() != SQLITE_DONE)
                return Fail(std::string("cannot add a version: ") + sqlite3_errmsg(w.conn->get()));
        }
        if (!g.isMember("leaf"))
            return true;
        Json::Value leaf = g["leaf"];
        leaf["path"] = path + "/" + Text(leaf, "path");
        // Node looks up its parent by path. Without this entry Folder would miss the chain and
        // build a second one level by level. An empty path occurs when the depth is 0 and the
        // parent is the root.
        w.folders[path.empty() ? "/" : path] = parent;
        Json::Value ignored;
        return Node(w, leaf, ignored);
    }

    // Many plain nodes at once: "count" children of "parent" named by
    // "name" with "{i}" replaced by the index (zero-padded to "width");
    // or, with "depth", a chain of folders (GenerateChain).
    bool Generate(ViewWriter& w, const Json::Value& g)
    {
        std::string parent_path = Text(g, "parent", "/");
        uint64_t parent = 0;
        // The root is let through separately because ValidNodePath refuses it.
        if (parent_path != "/" && !ValidNodePath(parent_path))
            return Fail("bad parent '" + parent_path + "'");
        if (!Folder(w, parent_path, parent))
            return false;
        if (g.isMember("depth"))
            return GenerateChain(w, g, parent, parent_path);
        // These nodes get no versions, their ids are not reported, and folders among them are not
        // entered in w.folders.
        int64_t count = Number(g, "count", 0);
        std::string pattern = Text(g, "name", "n{i}");
        int width = static_cast<int>(Number(g, "width", 0));
        bool dir = g["dir"].asBool();
        uint64_t flags = (dir ? db::kNodeDirectory : 0) | (g["removed"].asBool() ? db::kNodeRemoved : 0);
        int64_t mtime = Number(g, "mtime", 0), step = Number(g, "mtime_step", 1);
        uint64_t size = static_cast<uint64_t>(Number(g, "size", 0));
        std::string prefix = parent_path == "/" ? "/" : parent_path + "/";
        db::Statement q(w.conn->get(), "INSERT INTO node (parent_id, flags, mtime, size, name, path, mode)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);");
        for (int64_t i = 0; i < count; ++i) {
            std::string index = std::to_string(i);
            // With a width of 3 the index 7 becomes "007", while 1234 is longer and stays whole.
            if (static_cast<int>(index.size()) < width)
                index.insert(0, width - index.size(), '0');
            std::string name = pattern;
            // Replaces each occurrence: "{i}-{i}" with index 7 gives "7-7". The search may restart
            // from the beginning because the inserted digits cannot form a new "{i}". A pattern
            // without it gives the same name to each node.
            for (size_t at; (at = name.find("{i}")) != std::string::npos;)
                name.replace(at, 3, index);
            q.Reset();
            q.BindU64(1, parent);
            q.BindU64(2, flags);
            // An mtime of 100 with a step of 10 gives 100, 110, 120 and so on; a step of 0 gives
            // equal times.
            q.Bind(3, mtime + i * step);
            q.BindU64(4, size);
            q.Bind(5, name);
            q.Bind(6, prefix + name);
            q.Bind(7, dir ? 0x755 : 0x644);
            if (q.Run() != SQLITE_DONE)
                return Fail(std::string("cannot add node: ") + sqlite3_errmsg(w.conn->get()));
        }
        return true;
    }

    // Stores objects that no file or version row made here refers to. Running after Views, it
    // picks automatic ids beyond those already taken.
    bool Objects(const Json::Value& objects)
    {
        for (const auto& o : objects) {
            std::string kind = Text(o, "kind", "repo");
            // The kind is used to build the object's path, so it is limited to the three that
            // StoreObject also probes for free ids.
            if (kind != "repo" && kind != "delta" && kind != "node_delta")
                return Fail("bad object kind '" + kind + "'");
            std::string repo;
            // An unknown sync folder leaves `repo` empty, which StoreObject turns into a failure.
            db::Manager::GetRepoPathByUuid(Text(o, "sync_folder"), repo);
            std::string bytes;
            uint64_t id = 0;
            if (!ReadContent(o, base_dir_, bytes, error_) ||
                !StoreObject(repo, kind, bytes, static_cast<uint64_t>(Number(o, "id", 0)), id))
                return Fail("object of sync folder '" + Text(o, "sync_folder") + "'");
        }
        return true;
    }

    bool Logs(const Json::Value& logs, const Json::Value& generators)
    {
        std::shared_ptr<db::Connection> conn;
        if (db::Connection::Open(db::LogDbPath(root_), false, db::kLogSchema, conn) != 0)
            return Fail("cannot open the activity log");
        db::WriteTransaction txn(conn->get());
        db::Statement q(conn->get(), "INSERT INTO log (type, uid, username, view_id, share_name, share_type, time,"
                                     " s_args, p_args) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);");
        if (!txn.ok() || !q.ok())
            return Fail("cannot write the activity log");
        // Listed and generated entries share this insert and its prepared statement. The time is
        // passed separately because a generator changes it per entry while its other members stay
        // the same.
        auto insert = [&](const Json::Value& e, int64_t time) {
            q.Reset();
            q.Bind(1, Number(e, "type", 0));
            q.Bind(2, Number(e, "uid", 0));
            q.Bind(3, Text(e, "username"));
            q.Bind(4, Number(e, "view_id", 0));
            q.Bind(5, Text(e, "share_name"));
            q.Bind(6, Number(e, "share_type", 0));
            q.Bind(7, time);
            q.Bind(8, db::EncodeTextList(TextList(e["s"])));
            q.Bind(9, db::EncodeTextList(TextList(e["p"])));
            return q.Run() == SQLITE_DONE;
        };
        // Read once, so entries without a "time" get the same value even if the loop takes a
        // while.
        int64_t now = ::time(nullptr);
        for (const auto& e : logs)
            if (!insert(e, Number(e, "time", now)))
                return Fail("cannot add a log entry");
        for (const auto& g : generators) {
            int64_t count = Number(g, "count", 0), t = Number(g, "time", now), step = Number(g, "time_step", 1);
            // A time of 1000 with a count of 3 and a step of 60 gives 1000, 1060 and 1120.
            for (int64_t i = 0; i < count; ++i)
                if (!insert(g, t + i * step))
                    return Fail("cannot add a log entry");
        }
        return txn.Commit() == SQLITE_OK || Fail("cannot write the activity log");
    }

    bool WorkLists(const Json::Value& lists)
    {
        static const std::set<std::string> kKinds = {"rotate_node", "rotate_base", "deref_file",
                                                     "file",        "delta",       "node_delta"};
        for (const auto& l : lists) {
            std::string kind = Text(l, "kind"), name = Text(l, "name");
            // Kind and name both become parts of a path below "rm", so the kind must come from the
            // set and the name must be one plain component.
            if (!kKinds.count(kind))
                return Fail("bad work list kind '" + kind + "'");
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                return Fail("bad work list name '" + name + "'");
            // The records are added directly behind "text", so a text meant to stand on its own
            // line has to end with a newline. The records [5, "a"] and [7] become "(5, a)" and
            // "(7)", one per line.
            std::string text = Text(l, "text");
            for (const auto& r : l["records"]) {
                text += "(";
                for (Json::ArrayIndex i = 0; i < r.size(); ++i)
                    text += (i ? ", " : "") + r[i].asString();
                text += ")\n";
            }
            if (!WriteFileWithParents(root_ + "/rm/" + kind + "/" + name, text, error_))
                return false;
        }
        return true;
    }

    std::string root_;
    std::string base_dir_;
    Json::Value& ids_;
    std::string& error_;
    std::map<std::string, FileStoreWriter> files_;
    // Keyed by repository folder and not by uuid, because several sync folders can share one
    // repository, as they do when they fall back to the data root.
    std::map<std::string, uint64_t> next_object_;
};

}  // namespace

int SeedScenario(const Json::Value& scenario, const SeedOptions& options, Json::Value& ids, std::string& error)
{
    // Needed because Fail keeps a message that is already there: a leftover from an earlier call
    // would hide the new cause.
    error.clear();
    ids = Json::Value(Json::objectValue);
    if (options.root.empty()) {
        error = "no sync data root given";
        return -1;
    }
    Seeder seeder(options, ids, error);
    return seeder.Run(scenario) ? 0 : -1;
}
