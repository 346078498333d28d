// "download_nodes": stored versions rebuilt into a download folder and sent
// to the browser: one file as it is, one folder or several nodes as a zip.
// A successful download is the whole response; the refusals that the page
// shows are JSON replies built on the request's own "nodeinfo" object.
#include <limits.h>
#include <signal.h>

#include <json/reader.h>

#include "adminapi/access_checks.h"
#include "adminapi/downloads.h"
#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/prepare_nodes.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "pkgctl/db/manager.h"

namespace {

// The archive's name when the request gives none.
constexpr const char* kDefaultZipName = "tarnwell.zip";

// Holds SIGTERM back while it lives; one that came meanwhile ends the
// process at the scope's end. The web server ends a request's process with
// SIGTERM as soon as the response it announced (Content-Length) is
// complete, which for one file comes before the download folder is gone.
class SigtermDeferred {
public:
    SigtermDeferred()
    {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, &previous_);
    }
    ~SigtermDeferred() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SigtermDeferred(const SigtermDeferred&) = delete;
    SigtermDeferred& operator=(const SigtermDeferred&) = delete;

private:
    sigset_t previous_;
};

// zip names each entry by its path from zip's working folder, and an entry
// whose path reaches PATH_MAX is left out of the archive without a word
// (its exit status says nothing either): a tree that deep is refused
// before anything is sent.
constexpr size_t kZipEntryPathMax = PATH_MAX - 1;
// Room for the numbered form (" (n)") a clashing top name may take.
constexpr size_t kClashSuffixRoom = 24;

// Admits what `admit` admits (everything when it is empty) and notes a child
// whose entry in the zip would be too long for zip (never admitted).
class ZipPathBound {
public:
    // zip works inside the one named folder (`inside`), or in the folder
    // that holds the named nodes, under their own names.
    ZipPathBound(db::ViewDBInterface& view, const Json::Value& nodes, bool inside, ChildFilter admit)
        : inside_(inside), admit_(std::move(admit))
    {
        for (const Json::Value& object : nodes) {
            db::Node node;
            if (ResolveNodeObject(view, object, node) == 0)
                named_.push_back({node.path, JsonText(object, "name").size()});
        }
    }
    ChildFilter Filter()
    {
        return [this](const db::Node& child) {
            if (EntryLength(child) > kZipEntryPathMax) {
                too_long_ = true;
                return false;
            }
            return !admit_ || admit_(child);
        };
    }
    bool TooLong() const { return too_long_; }

private:
    struct Named {
        std::string path;
        size_t name_length;
    };
    // The longest the child's entry may be, from the named node it lies in.
    size_t EntryLength(const db::Node& child) const
    {
        for (const Named& n : named_) {
            if (child.path.size() <= n.path.size() || child.path.compare(0, n.path.size(), n.path) != 0 ||
                (n.path != "/" && child.path[n.path.size()] != '/'))
                continue;
            const size_t below = child.path.size() - n.path.size();  // from the '/' on
            return inside_ ? below - 1 : n.name_length + kClashSuffixRoom + below;
        }
        return 0;
    }

    bool inside_;
    ChildFilter admit_;
    std::vector<Named> named_;
    bool too_long_ = false;
};

}  // namespace

int TarnwellHandler::DownloadNodes()
{
    Json::Value info;
    Json::Reader reader;
    if (!reader.parse(m_web.In("nodeinfo", ""), info) || !info.isObject()) {
        HandlerSyslog(3486, "Invalid parameters for prepare nodes.\n");
        return -1;
    }
    const Json::Value* listed = JsonMember(info, "nodes");
    const Json::Value nodes = listed && listed->isArray() ? *listed : Json::Value(Json::arrayValue);
    const std::string target = JsonText(info, "target");
    const std::string outname = JsonMember(info, "outname") ? JsonText(info, "outname") : kDefaultZipName;
    const std::string login = m_web.GetLoginUserName();

    if (!IsShareMounted(target)) {
        HandlerSyslog(3497, "Share is not mounted");
        SetError(info, "warning", "error_not_mounted");
        SetSuccess(info, false);
        WriteResponse(info, kJsonContentType);
        return 0;
    }
    UserInfo account;
    Json::Value scratch(Json::objectValue);
    if (CheckUserAccess(target, account, scratch, true) < 0) {
        HandlerSyslog(3504, "Fail to get Tarnwell info: Retreiving target '%s', login as '%s'", target.c_str(),
                      login.c_str());
        return 0;
    }
    db::ViewDBInterface view;
    if (db::Manager::GetViewDB(account.view_id, view) < 0) {
        Logger::Log(3, "default_component", "[ERROR] tarnwell(%d): Failed to open view db with view_id %llu\n",
                    3511, static_cast<unsigned long long>(account.view_id));
        return 0;
    }
    if (!m_web.IsAdmin()) {
        // Judge the nodes that will be rebuilt: each object's node is looked
        // up as PrepareNodes will look it up.
        std::vector<db::Node> named;
        for (const Json::Value& object : nodes) {
            db::Node node;
            if (ResolveListedNode(view, object, node) < 0)
                return 0;
            named.push_back(node);
        }
        if (!CheckNodeAccess(view, account, named, {}, scratch, false)) {
            SetError(info, "warning", "error_privilege_not_enough");
            SetSuccess(info, false);
            WriteResponse(info, kJsonContentType);
            return 0;
        }
    }
    // Below a named folder each node gets the same read check before it is
    // read: what the caller may not read stays out of the zip.
    UserInfo caller;
    ChildFilter readable;
    if (!ReadableChildren(view, account, caller, scratch, "download_nodes", readable))
        return 0;  // CheckNodeAccess passed on the same lookup
    ScratchFolder folder;
    if (CreateDownloadFolder(folder) < 0) {
        HandlerSyslog(3534, "Fail to CreateDownloadFolder");
        return 0;
    }
    ZipPathBound zippable(view, nodes, nodes.size() == 1, readable);
    int sent = 0;
    {
        const SigtermDeferred until_removed;
        if (PrepareNodes(view, folder.held(), nodes, 0, nullptr, zippable.Filter()) < 0) {
            HandlerSyslog(3539, "Fail to PrepareNodes");
        } else if (zippable.TooLong()) {
            HandlerSyslog(__LINE__, "download_nodes: a path in the tree is too long for zip");
            sent = -1;
        } else if (nodes.size() == 1) {
            const std::string name = JsonText(nodes[0], "name");
            if (JsonBool(nodes[0], "is_dir", false)) {
                const ScopedFd item(OpenFolderAt(folder.fd(), name));
                sent = SendZip(name + ".zip", item.get());
            } else {
                SendFile(name, folder.fd(), name);
            }
        } else {
            sent = SendZip(outname, folder.fd());
        }
        folder.Remove();
    }
    if (sent < 0) {
        // zip wrote nothing, so the page can still be told.
        SetError(info, "warning", "err_sys");
        SetSuccess(info, false);
        WriteResponse(info, kJsonContentType);
    }
    return 0;
}
