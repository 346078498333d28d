#include "pkgctl/user_change_notices.h"

#include "foundation/ipc_sender.h"
#include "foundation/logger.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/session_id_log.h"

namespace {

const char* const kComponent = "service_ctrl_debug";

}  // namespace

PObject MakeUserDbRequest(int action, const std::string& name, int user_type)
{
    PObject request;
    request["action"] = action;
    request["user_name"] = ustring(name);
    request["user_type"] = user_type;
    return request;
}

PObject MakeDropSessionRequest(const std::string& session_id)
{
    PObject request;
    request["action"] = static_cast<int>(kUserDbDropSession);
    request["session_id"] = ustring(session_id);
    return request;
}

int AskSyncServer(const PObject& request, int64_t& result, PObject* reply)
{
    IPCSender sender;
    if (sender.Connect(UserDbSocketPath()) < 0)
        return -1;
    PObject answer;
    const int exchanged = sender.Request(request, true, answer);
    sender.Close();
    // A session id is its client's secret: the log shows only its prefix.
    PObject shown = request;
    if (shown.HasKey("session_id"))
        shown["session_id"] = ustring(SessionIdForLog(shown.Get("session_id").AsString().c_str()));
    Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): mirrord << %s\n", __LINE__, shown.ToString().c_str());
    if (exchanged < 0)
        return -1;
    Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): mirrord >> %s\n", __LINE__, answer.ToString().c_str());
    if (!answer.Get("result").IsInteger()) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): mirrord answered without a result\n", __LINE__);
        return -1;
    }
    result = answer.Get("result").AsInt64();
    if (reply)
        *reply = std::move(answer);
    return 0;
}

PObject MakeReloadEntry(const std::string& name, int user_type, bool enable)
{
    PObject entry;
    entry["user_name"] = ustring(name);
    entry["type"] = user_type == kShareUserType ? "share" : "normal";
    entry["action"] = enable ? "enable" : "disable";
    return entry;
}

PObject MakeReloadMessage(const std::vector<PObject>& entries)
{
    PObject message;
    message["action"] = "reload_list";
    message["user_list"] = PObject::ArrayType(entries.begin(), entries.end());
    return message;
}

PObject MakeStopMessage()
{
    PObject message;
    message["action"] = "stop";
    return message;
}

int SendToClientDaemon(const PObject& message)
{
    IPCSender sender;
    if (sender.Connect(ClientControlSocketPath()) < 0)
        return kClientDaemonUnreachable;
    const int sent = sender.Send(message);
    sender.Close();
    return sent < 0 ? -2 : 0;
}

int NotifyUserChange(const std::string& name, int user_type, bool enable)
{
    const bool share = user_type == kShareUserType;
    const int action = enable ? (share ? kUserDbEnableShare : kUserDbEnableUser)
                              : (share ? kUserDbDisableShare : kUserDbDisableUser);
    int64_t result = 0;
    if (AskSyncServer(MakeUserDbRequest(action, name, user_type), result) < 0)
        return -1;
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): mirrord refused action %d for '%s' (%lld)\n",
                    __LINE__, action, name.c_str(), static_cast<long long>(result));
        return -1;
    }
    const PObject reload = MakeReloadMessage({MakeReloadEntry(name, user_type, enable)});
    if (SendToClientDaemon(reload) < 0)
        return -1;
    Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): peerlinkd << %s\n", __LINE__, reload.ToString().c_str());
    return 0;
}
