// "download_nodes": stored versions rebuilt into a download folder and sent
// to the browser: one file as it is, one folder or several nodes as a zip.
// A successful download is the whole response; the refusals that the page
// shows are JSON replies built on the request's own "nodeinfo" object.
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
    int sent = 0;
    {
        const SigtermDeferred until_removed;
        if (PrepareNodes(view, folder.held(), nodes, 0, nullptr, readable) < 0) {
            HandlerSyslog(3539, "Fail to PrepareNodes");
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
