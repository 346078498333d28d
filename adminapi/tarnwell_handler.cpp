/*
 * Takes a request through its gates to an action and provides the helpers that build and write the
 * JSON replies. Process stops at the first gate that fails, and after the last one a JSON body
 * goes to one dispatcher and a form to the other. The Set helpers only change the caller's result
 * object, so they have to run before WriteResponse sends it.
 */
#include "adminapi/tarnwell_handler.h"

#include <cstring>

#include "adminapi/handler_log.h"
#include "pkgctl/package_stores.h"

TarnwellHandler::TarnwellHandler(cgi::CgiReply& reply, int input_fd)
    : ServerFormHandler(nullptr, reply, input_fd), m_outputter(reply)
{
    std::memset(&m_browser, 0, sizeof m_browser);
}

TarnwellHandler::~TarnwellHandler() = default;

bool TarnwellHandler::IsAuthorized() { return m_web.IsAuthorized(nullptr, 3, 1); }

void TarnwellHandler::Process()
{
    if (!IsAuthorized())
        return;

    std::memset(&m_browser, 0, sizeof m_browser);
    if (m_web.GetBrowserInfo(&m_browser) < 0) {
        // A failed lookup does not end the request; it goes on as if the browser were MSIE 7.
        m_browser.type = kBrowserMsie;
        std::strcpy(m_browser.version, "7");
        HandlerSyslog(__LINE__, "Failed to get browser type ");
    }

    // Tested before either dispatcher, so no action starts while the repo is being moved.
    if (IsRepoMoving()) {
        HandlerSyslog(__LINE__, "Repo of Tarnwell is moving and you shall not do any action!");
        ReplyError("error_repomove", 4718);
        return;
    }

    if (Json::Value* body = m_web.In())
        DispatchJson(*body);
    else
        DispatchForm();
}

void TarnwellHandler::SetSuccess(Json::Value& result, bool success) { result["success"] = success; }

void TarnwellHandler::SetErrorLine(Json::Value& result, const char* sec, const char* key, int line)
{
    SetError(result, sec, key);
    // Adds to the "errinfo" object that SetError has just filled, so "sec" and "key" stay beside
    // "line".
    result["errinfo"]["line"] = line;
}

void TarnwellHandler::SetError(Json::Value& result, const char* sec, const char* key)
{
    // operator[] creates "errinfo" when it is missing and otherwise returns the present one, so
    // members not set here keep their values.
    Json::Value& errinfo = result["errinfo"];
    errinfo["sec"] = sec;
    errinfo["key"] = key;
}

bool TarnwellHandler::RefusedUnlessAdmin()
{
    // After true the caller must return without writing, or the request would get a second reply.
    if (m_web.IsAdmin())
        return false;
    Json::Value result(Json::objectValue);
    SetError(result, "warning", "err_admin_only");
    SetSuccess(result, false);
    WriteResponse(result, kJsonContentType);
    return true;
}

void TarnwellHandler::SetErrorMsg(Json::Value& result, const std::string& sec,
                                  const std::string& key, const std::string& msg)
{
    Json::Value& errinfo = result["errinfo"];
    errinfo["sec"] = sec;
    errinfo["key"] = key;
    // An empty message leaves "msg" out of the reply instead of sending an empty text.
    if (!msg.empty())
        errinfo["msg"] = msg;
}

void TarnwellHandler::WriteResponse(const Json::Value& result, const char* content_type)
{
    m_web.WriteHeader(content_type);
    m_web.WriteBody(result);
}

void TarnwellHandler::ReplyError(const char* key, int line)
{
    Json::Value result(Json::objectValue);
    SetSuccess(result, false);
    SetErrorLine(result, "warning", key, line);
    WriteResponse(result, kJsonContentType);
}

void TarnwellHandler::ReplyMethodNotAllowed()
{
    cgi::CgiReply& reply = m_web.reply();
    reply.HeaderLine("Status: 405 Method Not Allowed");
    reply.HeaderLine("Allow: POST");
    reply.HeaderLine(std::string("Content-Type: ") + kJsonContentType);
    Json::Value result(Json::objectValue);
    SetSuccess(result, false);
    SetError(result, "warning", "err_sys");
    // Calls WriteBody directly, because WriteResponse would write the content type header again.
    m_web.WriteBody(result);
}
