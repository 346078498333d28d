// Whether the caller may read or write given paths of a view. Two chains of
// owners, modes and ACLs judge each path, and the caller is granted only
// what both grant:
// - The disk: each level of the path that exists on disk (links followed)
//   as it is there; a level gone from disk as its live node in the store;
//   a level that is neither is a gap, and the object is then judged from
//   the nearest level above the last gap. This keeps versions stored
//   through a link from a user whom the link's target refuses.
// - The store: for every node that holds the path (the live one and each
//   removed one, as a request may name any of them by id), the owner, mode
//   and ACL the view keeps on that node (those of its newest version) and
//   on each of its stored folders up to the root, judged at the node
//   itself. Whatever is on disk at a name now may be another object put
//   there (a link, a file or folder renamed into place) by a user who may
//   write a folder above it; the store's facts belong to the object whose
//   versions are handed out. So the disk can narrow what the store grants,
//   never widen it.
//   A path that no node holds (the new name a restore would create) is
//   judged by its nearest stored ancestor. The view's root row carries no
//   facts of its own, so the root level of every stored chain is the
//   account's folder as the disk has it (no user of the view can replace
//   that folder itself); the root row stands in only when that folder is
//   gone. A chain that does not reach the root (damaged store), or a view
//   without a root row, refuses.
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

// The level of one existing object on disk.
ACLLevel DiskLevel(const std::string& disk_path, const std::string& node_path, const struct stat& st,
                   uint32_t level)
{
    SDK::ACL acl;
    acl.Clear();
    acl.Get(disk_path);  // an ACL that cannot be read leaves no text: the mode decides
    return ACLLevel{acl.ToString(), node_path, st.st_uid, st.st_gid, ConvertUnixMode(st.st_mode),
                    level, S_ISDIR(st.st_mode)};
}

// The path one step up: "/a/b" -> "/a", "/a" -> "" (the root comes next).
std::string ParentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The level of one node as the store keeps it.
ACLLevel StoredLevel(const db::Node& node, uint32_t level)
{
    return ACLLevel{node.acl, node.path, node.uid, node.gid, node.mode, level,
                    (node.flags & db::kNodeDirectory) != 0};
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

// The store's chains for `path` (see the top of the file), the root level
// taken from `disk_root` when the disk has it. 0 with `chains` filled (none
// for a view without a root row), kBrokenChain for a chain that does not
// reach the root, else the store's failure code.
constexpr int kBrokenChain = -1000;
int StoredChains(db::ViewDBInterface& view, const std::string& path, const std::optional<ACLLevel>& disk_root,
                 std::vector<ACLChain>& chains)
{
    std::vector<std::vector<db::Node>> stored;
    std::string p = path;
    while (true) {
        const int rc = view.QueryPathChains(p, stored);
        if (rc != 0)
            return rc;
        if (!stored.empty() || p == "/")
            break;
        p = ParentOf(p);
        if (p.empty())
            p = "/";
    }
    const uint64_t root_id = view.getRootNodeId();
    for (const std::vector<db::Node>& nodes : stored) {
        if (nodes.empty() || nodes.back().id != root_id)
            return kBrokenChain;
        ACLChain chain;
        for (uint32_t level = 0; level < nodes.size(); ++level) {
            if (nodes[level].id == root_id && disk_root) {
                ACLLevel root = *disk_root;
                root.level = level;
                chain.AddLevel(root);
            } else {
                chain.AddLevel(StoredLevel(nodes[level], level));
            }
        }
        chains.push_back(std::move(chain));
    }
    return 0;
}

}  // namespace

bool TarnwellHandler::CheckPrivilege(db::ViewDBInterface& view, const UserInfo& target,
                                     const UserInfo& caller, const std::string& path, bool write)
{
    if (m_web.IsAdmin())
        return true;
    // Only a plain node path may reach the disk, and only below a known root.
    if (!IsNodePath(path) || target.watch_path.empty())
        return false;
    SDK::User user;
    if (user.Load(caller.name) != 0) {
        HandlerSyslog(__LINE__, "CheckPrivilege: cannot load user '%s'", caller.name.c_str());
        return false;
    }
    ACLUser subject;
    subject.uid = user.GetUid();
    user.GetGroupIds(subject.gids);

    ACLChain chain;
    std::optional<ACLLevel> disk_root;
    std::string p = path;
    uint32_t next_level = 0;
    bool pending = false;
    uint32_t level_from = 0;
    while (true) {
        if (p.empty())
            p = "/";
        const std::string disk_path = target.watch_path + (p == "/" ? "" : p);
        bool added = false;
        struct stat st;
        if (stat(disk_path.c_str(), &st) == 0) {
            chain.AddLevel(DiskLevel(disk_path, p, st, next_level));
            if (p == "/")
                disk_root = chain.levels().back();
            added = true;
        } else {
            db::Node node;
            int rc = view.QueryNode(p, node, kWalkQueryMode);
            if (rc != 0 && rc != db::kErrNoEntry) {
                Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): CheckPrivilege: QueryNode(%s): %s\n",
                            4881, p.c_str(), db::GetErrMsg(rc));
                return false;
            }
            if (rc == db::kErrNoEntry || (node.flags & db::kNodeRemoved)) {
                pending = true;
            } else {
                chain.AddLevel(StoredLevel(node, next_level));
                added = true;
            }
        }
        if (added) {
            if (pending) {
                level_from = next_level;
                pending = false;
            }
            ++next_level;
        }
        if (p == "/")
            break;
        p = ParentOf(p);
    }
    std::vector<ACLChain> stored;
    const int rc = StoredChains(view, path, disk_root, stored);
    if (rc != 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): CheckPrivilege: stored chain of %s: %s\n", __LINE__,
                    path.c_str(), rc == kBrokenChain ? "does not reach the root" : db::GetErrMsg(rc));
        return false;
    }
    if (stored.empty()) {
        HandlerSyslog(__LINE__, "CheckPrivilege: view %llu has no root node",
                      static_cast<unsigned long long>(target.view_id));
        return false;
    }
    std::optional<SDK::ACE> owner;
    if (target.view_id == caller.view_id) {
        owner.emplace();
        owner->type = SDK::kAceUser;
        owner->id = subject.uid;
        owner->perm = kFullControl;
        owner->inherit = kInheritFilesAndFolders;
        owner->is_allow = true;
        owner->level = 0;
    }
    const SDK::ACE* owner_entry = owner ? &*owner : nullptr;
    if (!ChainGrants(chain, subject, level_from, write, owner_entry))
        return false;
    for (ACLChain& facts : stored)
        if (!ChainGrants(facts, subject, 0, write, owner_entry)) {
            HandlerSyslog(__LINE__, "CheckPrivilege: '%s' refused to '%s' by the stored facts", path.c_str(),
                          caller.name.c_str());
            return false;
        }
    return true;
}

bool TarnwellHandler::CheckNodeAccess(db::ViewDBInterface& view, const UserInfo& target,
                                      const std::vector<std::string>& paths, Json::Value& result,
                                      bool write)
{
    if (m_web.IsAdmin())
        return true;
    UserInfo caller;
    if (CheckUserAccess("", caller, result, true) < 0) {
        HandlerSyslog(4831, "Fail to get login user info: login as '%s'",
                      m_web.GetLoginUserName().c_str());
        return false;
    }
    for (const std::string& path : paths)
        if (!CheckPrivilege(view, target, caller, path, write))
            return false;
    return true;
}
