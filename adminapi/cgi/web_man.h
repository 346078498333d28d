// The request object of the CGI framework: request input, the caller,
// browser facts and the JSON reply.
//
// The request is read on first use, once (see cgi_request.h). The caller is
// the REMOTE_USER that the web server sets after its own login, never a form
// field, body member or header. IsAuthorized must be asked first; when it
// answers false it has written the refusal itself ("Status: 403", or "413"
// for an oversized body, "400" for a broken length or a body shorter than
// it) and the handler must write nothing.
//
// Reply: WriteHeader writes the header block once; WriteBody writes a JSON
// document after it. Whatever the handler did, the destructor ends the
// reply (a request that wrote nothing gets "Status: 204").
#pragma once

#include <json/value.h>
#include <optional>
#include <string>

#include "adminapi/cgi/account_facts.h"
#include "adminapi/cgi/browser_info.h"
#include "adminapi/cgi/cgi_reply.h"
#include "adminapi/cgi/cgi_request.h"
#include "adminapi/cgi/form_fields.h"

class WebMan {
public:
    // Reads the request from `input_fd` and replies through `reply`.
    explicit WebMan(cgi::CgiReply& reply = cgi::StdoutReply(), int input_fd = 0);
    ~WebMan();
    WebMan(const WebMan&) = delete;
    WebMan& operator=(const WebMan&) = delete;

    // True when the request may be served: the body was readable and within
    // limits, the caller is a well-formed, known, unexpired appliance user
    // named by the web server's login, and an Origin header (when sent)
    // names this host. The arguments are kept for the call form
    // (null, 3, 1); every authorised user may call the program.
    bool IsAuthorized(const char* app, int level, int position);

    // Browser facts from User-Agent: 0, or -1 when none was sent.
    int GetBrowserInfo(_tag_qova_browser_info_* info);

    // The JSON body of a POST sent as application/json (an empty object when
    // it is not a well-formed JSON object), or null for any other request.
    Json::Value* In();
    // The form field's text (query string first, then a urlencoded body), or
    // `fallback` when absent. Valid for the life of this object.
    const char* In(const char* field, const char* fallback);
    // The same field's whole text, NUL bytes included (In's text ends at the
    // first), or `fallback` when absent: for fields that must be refused
    // when they hold one.
    std::string InText(const char* field, const std::string& fallback);

    // The request came as POST.
    bool IsPostRequest();

    bool IsAdmin();
    std::string GetLoginUserName();

    void WriteHeader(const char* content_type);
    void WriteBody(const Json::Value& document);

    // The caller's interface language ("enu" by default).
    const char* GetUILanguage();
    // The caller's personal settings document; 0, or -1 when it has none.
    int loadUserJsonSettings(Json::Value& settings);

    cgi::CgiReply& reply() { return reply_; }

private:
    void Load();
    const cgi::AccountFacts& Facts();

    cgi::CgiReply& reply_;
    int input_fd_;
    bool loaded_ = false;
    cgi::ReadStatus read_status_ = cgi::ReadStatus::Ok;
    cgi::CgiRequest request_;
    cgi::FormFields fields_;
    bool has_json_ = false;
    Json::Value json_;
    std::optional<cgi::AccountFacts> facts_;
    std::string language_;
};
