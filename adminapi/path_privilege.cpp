// Whether the caller may read or write given paths of a view: the ACLs and
// Unix modes from the object up to the view's root, judged by ACLChain.
#include <sys/stat.h>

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
                chain.AddLevel(ACLLevel{node.acl, p, node.uid, node.gid, node.mode, next_level,
                                        (node.flags & db::kNodeDirectory) != 0});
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
    if (target.view_id == caller.view_id) {
        SDK::ACE owner;
        owner.type = SDK::kAceUser;
        owner.id = subject.uid;
        owner.perm = kFullControl;
        owner.inherit = kInheritFilesAndFolders;
        owner.is_allow = true;
        owner.level = 0;
        chain.AddEntry("/", owner);
    }
    if (!chain.CheckAccess(subject, level_from))
        return false;
    return !write || chain.CheckPermission(subject, kWriteMask, level_from);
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
