// Client sessions: "client_enum" lists what the package's service task
// shows the caller, "client_unlink" ends chosen ones through the sync
// server.
#include <syslog.h>

#include <algorithm>
#include <set>
#include <vector>

#include "adminapi/form_numbers.h"
#include "adminapi/handler_log.h"
#include "adminapi/service_request.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "pkgctl/session_id_log.h"
#include "pkgctl/user_change_notices.h"
#include "pkgctl/user_manager.h"

namespace {

constexpr const char* kComponent = "default_component";
// Audit entry type of an ended client session.
constexpr int kLogClientUnlinked = 3;

// What "sort" and "dir" may name: the columns of the list and the two
// directions ("" lets the service task choose). Anything else never reaches
// the service task.
const char* const kSortColumns[] = {"",           "client_id",     "client_session_id", "client_ip",
                                    "client_name", "login_time",   "client_status",     "client_is_relay"};
const char* const kSortDirections[] = {"", "ASC", "DESC"};

// The match is exact and case-sensitive; N comes from the array, so a list can grow without a
// separate count.
template <std::size_t N>
bool Listed(const char* const (&list)[N], const std::string& text)
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* entry) { return text == entry; });
}

// Changes ASCII letters only, independent of the locale. ClientEnum uses it on "dir", so "asc"
// matches the listed "ASC"; "sort" is compared as sent.
std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The listing request of the service task.
PObject EnumClientRequest(const std::string& dir, const std::string& sort, unsigned start, unsigned limit,
                          const std::string& login, bool admin, bool with_sort)
{
    PObject request;
    request["cgi_action"] = "enum_client";
    // Without sorting, both keys are left out of the request rather than sent empty.
    if (with_sort) {
        request["sort_order"] = dir.c_str();
        request["sort_by"] = sort.c_str();
    }
    request["start"] = start;
    request["limit"] = limit;
    request["user"] = login.c_str();
    request["is_admin"] = admin ? 1 : 0;
    return request;
}

// Copies the text into a std::string, which ends at the first NUL byte.
std::string Text(const PObject& value) { return value.AsString().c_str(); }

}  // namespace

// Checks the form fields, asks the service task for one page of clients and copies the known
// columns into the reply. Each path writes exactly one response.
void TarnwellHandler::ClientEnum()
{
    Json::Value result(Json::objectValue);
    const std::string dir = UpperAscii(m_web.In("dir", ""));
    const std::string sort = m_web.In("sort", "");
    unsigned start = 0;
    unsigned limit = 0;
    // Absent numbers default to start 0 and limit 50. One bad field refuses the whole request
    // before the service task is asked.
    if (!Listed(kSortDirections, dir) || !Listed(kSortColumns, sort) ||
        !ParseFormDecimal(m_web.In("start", "0"), start) || !ParseFormDecimal(m_web.In("limit", "50"), limit)) {
        SetError(result, "warning", "err_sys");
        SetSuccess(result, false);
        WriteResponse(result, kJsonContentType);
        return;
    }
    // The name and admin flag come from the login, not from form fields, because the service task
    // chooses what to show by them.
    PObject request = EnumClientRequest(dir, sort, start, limit, m_web.GetLoginUserName(), m_web.IsAdmin(), true);
    PObject reply;
    if (SendServiceRequest(request, reply) != 0) {
        HandlerSyslog(__LINE__, "Fail to send client enum request\n");
        SetSuccess(result, false);
        WriteResponse(result, kJsonContentType);
        return;
    }
    // A reference into the result, so appended items land there directly. With no clients the
    // reply still holds an empty array.
    Json::Value& items = result["items"] = Json::Value(Json::arrayValue);
    for (const PObject& element : reply.Get("client_enum").AsArray()) {
        Json::Value item(Json::objectValue);
        for (const char* key :
             {"client_id", "client_session_id", "client_ip", "client_name", "login_time", "client_status"})
            item[key] = Text(element.Get(key));
        item["client_is_relay"] = element.Get("client_is_relay").AsBool();
        items.append(item);
    }
    const PObject& total = reply.Get("total_count");
    // When the service task sends no total, the number of rows returned stands in: three rows give
    // a total of 3.
    result["total"] = total.IsNull() ? items.size() : total.AsUInt();
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}

// Fetches the sessions the caller can see, then walks the comma-separated ids and drops those
// found among them. Audit records collect along the way and go out with the reply, on failure too.
void TarnwellHandler::ClientUnlink()
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> records;
    const std::string login = m_web.GetLoginUserName();
    // The gate is the caller's own: a form field could name someone else.
    if (!CheckServiceEnabled(result, login)) {
        ReplyAfterAudit(result, false, records);
        return;
    }
    PObject request = EnumClientRequest("", "", 0, 0, login, m_web.IsAdmin(), false);
    PObject reply;
    if (SendServiceRequest(request, reply) != 0) {
        HandlerSyslog(__LINE__, "Fail to send client enum request\n");
        ReplyAfterAudit(result, false, records);
        return;
    }
    // The list of ids this caller may end. An id outside it is skipped without an error, so it
    // does not turn the reply into a failure.
    std::set<std::string> visible;
    for (const PObject& element : reply.Get("client_enum").AsArray())
        visible.insert(Text(element.Get("client_session_id")));

    const std::string field = m_web.In("client_session_id", "");
    std::size_t begin = 0;
    // For "a,b" the first pass takes "a" up to the comma at 1 and moves begin to 2; the second
    // finds no comma, takes "b" and stops. An empty field still makes one pass, with an empty
    // piece.
    while (true) {
        std::size_t comma = field.find(',', begin);
        const std::string piece = field.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        SessionInfo session;
        // Read before the drop, because the audit record needs the session's user and client names
        // afterwards.
        UserManager::GetSession(piece, session);
        if (visible.count(piece)) {
            PObject drop = MakeDropSessionRequest(piece);
            // Built for the log line only, with the id in the form SessionIdForLog gives; the
            // request actually sent is the one above.
            PObject shown = MakeDropSessionRequest(SessionIdForLog(piece));
            Logger::Log(7, kComponent, "[DEBUG] tarnwell(%d): <<< req:%s\n", __LINE__, shown.ToString().c_str());
            // Starts negative, so an answer that sets no count is treated as a failure, like a
            // request that could not be sent.
            int64_t removed = -1;
            PObject answer;
            if (AskSyncServer(drop, removed, &answer) != 0) {
                Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to send session id '%s' request, action:%d\n",
                            __LINE__, SessionIdForLog(piece).c_str(), kUserDbDropSession);
                removed = -1;
            } else {
                Logger::Log(7, kComponent, "[DEBUG] tarnwell(%d): <<< rep:%s\n", __LINE__, answer.ToString().c_str());
            }
            // The first failure ends the walk. With "a,b,c" all visible and "b" failing, "a" stays
            // ended and its record is still passed on, while "c" is not tried.
            if (removed < 0) {
                syslog(LOG_ERR, "remove fail");
                ReplyAfterAudit(result, false, records);
                return;
            }
            // Reached only after a successful drop, so the audit names no session that was left
            // running.
            db::Log record;
            record.type = kLogClientUnlinked;
            record.s_args = {session.user.name, session.client};
            records.push_back(record);
        }
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    // Reports success even when no id matched, with no records to write.
    ReplyAfterAudit(result, true, records);
}
