// Whether the caller may read or write a node of a view, or a place in it
// (a path to create or replace). Two chains of owners, modes and ACLs
// judge a node, and the caller is granted only what both grant:
// - The disk, from the object up to the view's root: each level that
//   exists on disk (links followed) as it is there; a level gone from disk
//   as its live node in the store; a level that is neither is a gap, and
//   the object is then judged from the nearest level above the last gap.
//   This keeps versions stored through a link from a user whom the link's
//   target refuses. For a node the levels are the node and its stored
//   folders: a removed one among them is a gap whatever stands at its name
//   now, as that is another object (put there since it went).
// - The store: the owner, mode and ACL the view keeps on the node (those
//   of its newest version) and on each of its stored folders up to the
//   root, judged at the node itself. Whatever is on disk at a name now may
//   be another object put there (a link, a file or folder renamed into
//   place) by a user who may write a folder above it; the store's facts
//   belong to the object whose versions are handed out. So the disk can
//   narrow what the store grants, never widen it.
//   Only the node asked for is judged: the other nodes of its path (a
//   removed one beside the live one, or the live one beside a removed one)
//   are other objects, perhaps another user's, and neither widen nor
//   narrow what she gets of hers.
// A place (a path to create or replace: a restore's destination) hands out
// no versions, so the disk's chain alone judges it: what is there now to
// be replaced or written into, never what was there once.
// The view's root row carries no facts of its own, so the root level of
// every stored chain is the account's folder as the disk has it (no user of
// the view can replace that folder itself); the root row stands in only
// when that folder is gone. A stored chain that does not reach the root or
// does not follow the node's path (damaged store) refuses.
// In the caller's own view both roots get the full-control entry of the
// view's owner, which counts only at a root with ACL text.
#include <sys/stat.h>

#include <optional>

#include "adminapi/handler_log.h"
#include "adminapi/request_nodes.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "platform/acl_chain.h"
#include "platform/sdk_acl.h"
#include "platform/sdk_user.h"
#include "pkgctl/db/errors.h"

namespace {

constexpr const char* kComponent = "default_component";
// QueryNode's lookup mode for the walk.
constexpr int kWalkQueryMode = 5;
// The full-control entry the owner of a view gets at its root: every
// permission bit, inherited by files and folders.
constexpr uint32_t kFullControl = 0x1FFF;
constexpr uint32_t kInheritFilesAndFolders = SDK::kInheritFiles | SDK::kInheritFolders;

bool IsRemoved(const db::Node& node) { return (node.flags & db::kNodeRemoved) != 0; }

// The path one step up: "/a/b" -> "/a", "/a" -> "/", "/" -> "".
std::string ParentOf(const std::string& path)
{
    if (path == "/")
        return "";
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The level of one node as the store keeps it.
ACLLevel StoredLevel(const db::Node& node, uint32_t level)
{
    return ACLLevel{node.acl, node.path, node.uid, node.gid, node.mode, level,
                    (node.flags & db::kNodeDirectory) != 0};
}

// The disk's chain of one object, built from the object upward (see the
// top of the file), and the level the object is judged at.
class DiskWalk {
public:
    explicit DiskWalk(const std::string& watch_path) : watch_path_(watch_path) {}

    // The object at `path` as the disk has it, else as `live` (its live
    // node in the store, or null) has it, else a gap.
    void AddObject(const std::string& path, const db::Node* live)
    {
        const std::string disk_path = watch_path_ + (path == "/" ? "" : path);
        struct stat st;
        if (stat(disk_path.c_str(), &st) == 0) {
            SDK::ACL acl;
            acl.Clear();
            acl.Get(disk_path);  // an ACL that cannot be read leaves no text: the mode decides
            Add(ACLLevel{acl.ToString(), path, st.st_uid, st.st_gid, ConvertUnixMode(st.st_mode), next_,
                         S_ISDIR(st.st_mode)});
            if (path == "/")
                root_ = chain_.levels().back();
        } else if (live) {
            Add(StoredLevel(*live, next_));
        } else {
            pending_gap_ = true;
        }
    }
    void AddGap() { pending_gap_ = true; }

    ACLChain& chain() { return chain_; }
    uint32_t judged_level() const { return from_; }
    // The account's folder as the disk has it, when it is there.
    const std::optional<ACLLevel>& disk_root() const { return root_; }

private:
    void Add(const ACLLevel& level)
    {
        chain_.AddLevel(level);
        if (pending_gap_) {
            from_ = next_;
            pending_gap_ = false;
        }
        ++next_;
    }

    const std::string& watch_path_;
    ACLChain chain_;
    uint32_t next_ = 0;
    uint32_t from_ = 0;
    bool pending_gap_ = false;
    std::optional<ACLLevel> root_;
};

// The folders of a node (QueryParentNodes: root first) reach the view's
// root and follow the node's path, as only an undamaged store has them.
bool LeadsToRoot(const std::vector<db::Node>& nodes, uint64_t root_id)
{
    if (nodes.empty() || nodes.front().id != root_id || nodes.front().path != "/")
        return false;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (ParentOf(nodes[i].path) != nodes[i - 1].path)
            return false;
    return true;
}

// The store's chain of a node from its folders (LeadsToRoot), the root
// level taken from `disk_root` when the disk has it.
ACLChain StoredChain(const std::vector<db::Node>& nodes, uint64_t root_id, const std::optional<ACLLevel>& disk_root)
{
    ACLChain chain;
    for (uint32_t level = 0; level < nodes.size(); ++level) {
        const db::Node& node = nodes[nodes.size() - 1 - level];
        if (node.id == root_id && disk_root) {
            ACLLevel root = *disk_root;
            root.level = level;
            chain.AddLevel(root);
        } else {
            chain.AddLevel(StoredLevel(node, level));
        }
    }
    return chain;
}

// The folders of the node `id` when they lead to the root (LeadsToRoot);
// false (logged) otherwise.
bool StoredFolders(db::ViewDBInterface& view, uint64_t id, std::vector<db::Node>& folders)
{
    const int rc = view.QueryParentNodes(id, folders);
    if (rc != 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): CheckPrivilege: folders of node %llu: %s\n", __LINE__,
                    static_cast<unsigned long long>(id), db::GetErrMsg(rc));
        return false;
    }
    if (!LeadsToRoot(folders, view.getRootNodeId())) {
        HandlerSyslog(__LINE__, "CheckPrivilege: the stored folders of node %llu do not lead to the root",
                      static_cast<unsigned long long>(id));
        return false;
    }
    return true;
}

// May `user` read (or write) the object at levels[from] of `chain`, with the
// owner's entry at the root when given?
bool ChainGrants(ACLChain& chain, const ACLUser& user, uint32_t from, bool write, const SDK::ACE* owner_entry)
{
    if (owner_entry)
        chain.AddEntry("/", *owner_entry);
    if (!chain.CheckAccess(user, from))
        return false;
    return !write || chain.CheckPermission(user, kWriteMask, from);
}

// The subject of the chains: the caller as the platform knows her, and in
// her own view the full-control entry at its root. false (logged) when
// she cannot be loaded.
bool LoadSubject(const UserInfo& target, const UserInfo& caller, ACLUser& subject, std::optional<SDK::ACE>& owner)
{
    SDK::User user;
    if (user.Load(caller.name) != 0) {
        HandlerSyslog(__LINE__, "CheckPrivilege: cannot load user '%s'", caller.name.c_str());
        return false;
    }
    subject.uid = user.GetUid();
    user.GetGroupIds(subject.gids);
    if (target.view_id == caller.view_id) {
        owner.emplace();
        owner->type = SDK::kAceUser;
        owner->id = subject.uid;
        owner->perm = kFullControl;
        owner->inherit = kInheritFilesAndFolders;
        owner->is_allow = true;
        owner->level = 0;
    }
    return true;
}

// The live node of `path`: 0 with `live` set when there is one, 0 with it
// empty when the path has none, else the store's failure code (logged).
int LiveNodeOf(db::ViewDBInterface& view, const std::string& path, std::optional<db::Node>& live)
{
    db::Node node;
    const int rc = view.QueryNode(path, node, kWalkQueryMode);
    if (rc != 0 && rc != db::kErrNoEntry) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): CheckPrivilege: QueryNode(%s): %s\n", 4881, path.c_str(),
                    db::GetErrMsg(rc));
        return rc;
    }
    live.reset();
    if (rc == 0 && !IsRemoved(node))
        live = node;
    return 0;
}

// The chains of `node` for the caller: true when both grant.
bool NodeGranted(db::ViewDBInterface& view, const std::string& watch_path, const db::Node& node,
                 const ACLUser& subject, const SDK::ACE* owner_entry, bool write)
{
    std::vector<db::Node> folders;
    if (!StoredFolders(view, node.id, folders))
        return false;
    DiskWalk disk(watch_path);
    for (auto level = folders.rbegin(); level != folders.rend(); ++level) {
        if (IsRemoved(*level))
            disk.AddGap();
        else
            disk.AddObject(level->path, &*level);
    }
    ACLChain stored = StoredChain(folders, view.getRootNodeId(), disk.disk_root());
    return ChainGrants(disk.chain(), subject, disk.judged_level(), write, owner_entry) &&
           ChainGrants(stored, subject, 0, write, owner_entry);
}

// The disk's chain of the place `path` for the caller: true when it grants.
bool PlaceGranted(db::ViewDBInterface& view, const std::string& watch_path, const std::string& path,
                  const ACLUser& subject, const SDK::ACE* owner_entry, bool write)
{
    DiskWalk disk(watch_path);
    for (std::string p = path; !p.empty(); p = ParentOf(p)) {
        std::optional<db::Node> live;
        if (LiveNodeOf(view, p, live) != 0)
            return false;
        disk.AddObject(p, live ? &*live : nullptr);
    }
    return ChainGrants(disk.chain(), subject, disk.judged_level(), write, owner_entry);
}

}  // namespace

bool TarnwellHandler::CheckPrivilege(db::ViewDBInterface& view, const UserInfo& target, const UserInfo& caller,
                                     const db::Node& node, bool write)
{
    if (m_web.IsAdmin())
        return true;
    // Only a plain node path may reach the disk, and only below a known root.
    if (!IsNodePath(node.path) || target.watch_path.empty())
        return false;
    ACLUser subject;
    std::optional<SDK::ACE> owner;
    if (!LoadSubject(target, caller, subject, owner))
        return false;
    if (NodeGranted(view, target.watch_path, node, subject, owner ? &*owner : nullptr, write))
        return true;
    HandlerSyslog(__LINE__, "CheckPrivilege: node %llu ('%s') refused to '%s'",
                  static_cast<unsigned long long>(node.id), node.path.c_str(), caller.name.c_str());
    return false;
}

bool TarnwellHandler::CheckPlacePrivilege(db::ViewDBInterface& view, const UserInfo& target, const UserInfo& caller,
                                          const std::string& path, bool write)
{
    if (m_web.IsAdmin())
        return true;
    if (!IsNodePath(path) || target.watch_path.empty())
        return false;
    ACLUser subject;
    std::optional<SDK::ACE> owner;
    if (!LoadSubject(target, caller, subject, owner))
        return false;
    return PlaceGranted(view, target.watch_path, path, subject, owner ? &*owner : nullptr, write);
}

bool TarnwellHandler::CheckPrivilege(db::ViewDBInterface& view, const UserInfo& target, const UserInfo& caller,
                                     const std::string& path, bool write)
{
    if (m_web.IsAdmin())
        return true;
    db::Node node;
    const int rc = ResolveRequestedNode(view, path, 0, node);
    if (rc == 0)
        return CheckPrivilege(view, target, caller, node, write);
    if (rc != db::kErrNoEntry)
        return false;  // not a node path, or the store failed
    return CheckPlacePrivilege(view, target, caller, path, write);
}

bool TarnwellHandler::CheckNodeAccess(db::ViewDBInterface& view, const UserInfo& target,
                                      const std::vector<db::Node>& nodes, const std::vector<std::string>& places,
                                      Json::Value& result, bool write)
{
    if (m_web.IsAdmin())
        return true;
    UserInfo caller;
    if (CheckUserAccess("", caller, result, true) < 0) {
        HandlerSyslog(4831, "Fail to get login user info: login as '%s'",
                      m_web.GetLoginUserName().c_str());
        return false;
    }
    for (const db::Node& node : nodes)
        if (!CheckPrivilege(view, target, caller, node, write))
            return false;
    for (const std::string& place : places)
        if (!CheckPlacePrivilege(view, target, caller, place, write))
            return false;
    return true;
}
