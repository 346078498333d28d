// TarnwellHandler: the request handler of adminapi. One per process, built
// on main's stack; Process() is the request entry.
//
// Every JSON reply holds "success" and, on failure, "errinfo" with "sec",
// "key" and, where given, "line" and "msg"; an action's data stand beside
// "success". An action builds one result, sets "errinfo" on failure, then
// calls SetSuccess and WriteResponse once.
//
// Package stores: the dispatcher opens them before an action that needs them
// and closes them afterwards; WriteAuditLogs closes them earlier (it is the
// last use of the stores in a request). m_db_opened tells whether they are
// open.
#pragma once

#include <json/value.h>
#include <string>
#include <vector>

#include "adminapi/cgi/browser_info.h"
#include "adminapi/cgi/http_file_outputer.h"
#include "adminapi/cgi/server_form_handler.h"
#include "pkgctl/db/records.h"

// The content type of every JSON reply.
inline constexpr const char* kJsonContentType = "text/plain; charset=\"UTF-8\"";

class TarnwellHandler : public ServerFormHandler {
public:
    explicit TarnwellHandler(cgi::CgiReply& reply = cgi::StdoutReply(), int input_fd = 0);
    ~TarnwellHandler() override;

    void Process() override;
    virtual bool IsAuthorized();

    void DispatchForm();
    void DispatchJson(Json::Value& body);

    // Reply helpers.
    static void SetSuccess(Json::Value& result, bool success);
    static void SetErrorLine(Json::Value& result, const char* sec, const char* key, int line);
    static void SetError(Json::Value& result, const char* sec, const char* key);
    static void SetErrorMsg(Json::Value& result, const std::string& sec, const std::string& key,
                            const std::string& msg);
    void WriteResponse(Json::Value result, const char* content_type);

    // Stamps each record with the logged-in user, inserts it into the
    // activity log (opening the stores when needed), then closes the stores.
    // Failures are logged only.
    void WriteAuditLogs(std::vector<db::Log>& records);
    // The end of a state-changing action: the audit writer over `records`
    // (also when empty), then "success" and the one reply.
    void ReplyAfterAudit(Json::Value& result, bool success, std::vector<db::Log>& records);

    // Actions ("rotate_cnt_set", "rotate_cnt_reset").
    void RotateCntSet(const Json::Value& body);
    void RotateCntReset(const Json::Value& body);

    bool db_opened() const { return m_db_opened; }

private:
    // Opens the stores when `action` needs them; false after replying
    // "err_sys" with `failure_line` when they cannot be opened.
    bool OpenStoresFor(const std::string& action, int failure_line);
    // Closes the stores when open; m_db_opened stays true when that fails.
    void CloseStores();
    // The "success": false reply with "errinfo" {"warning", key, line}.
    void ReplyError(const char* key, int line);

    _tag_qova_browser_info_ m_browser;
    HTTPFileOutputer m_outputter;
    bool m_db_opened = false;
};
