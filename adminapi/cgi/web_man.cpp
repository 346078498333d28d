/*
 * Reads one CGI request lazily and answers questions about its input and its caller, then formats
 * the reply. Load fills the shared request state once, and the accessors go through it before
 * touching that state. Account facts and the interface language are cached on first use as well.
 */
#include "adminapi/cgi/web_man.h"

#include <json/writer.h>
#include <memory>
#include <sstream>

#include "adminapi/cgi/json_body.h"
#include "adminapi/cgi/request_checks.h"

WebMan::WebMan(cgi::CgiReply& reply, int input_fd) : reply_(reply), input_fd_(input_fd) {}

WebMan::~WebMan() { reply_.Finish(); }

void WebMan::Load()
{
    if (loaded_)
        return;
    // Set before reading, so a failed read is not tried again on input already consumed.
    loaded_ = true;
    read_status_ = cgi::ReadCgiRequest(request_, input_fd_);
    // The fields stay empty after a failed read; IsAuthorized turns the kept status into a
    // refusal.
    if (read_status_ != cgi::ReadStatus::Ok)
        return;
    fields_.AddEncoded(request_.query);
    if (request_.method != "POST")
        return;
    if (cgi::IsJsonContentType(request_.content_type)) {
        // Set whatever the parse gives, so In() returns an empty object for a malformed body and
        // null only when the request was no JSON POST.
        has_json_ = true;
        json_ = cgi::ParseJsonObject(request_.body);
    } else if (cgi::IsFormContentType(request_.content_type)) {
        fields_.AddEncoded(request_.body);
    }
}

const cgi::AccountFacts& WebMan::Facts()
{
    if (!facts_) {
        Load();
        // An ill-formed name never reaches the account lookup and gets default facts.
        facts_ = cgi::IsWellFormedUserName(request_.remote_user)
                     ? cgi::LookUpAccount(request_.remote_user)
                     : cgi::AccountFacts();
    }
    return *facts_;
}

bool WebMan::IsAuthorized(const char*, int, int)
{
    Load();
    // Read failures are answered before the caller is looked at, so they keep their own status
    // instead of a 403.
    if (read_status_ == cgi::ReadStatus::TooLarge) {
        reply_.Refuse(413, "Payload Too Large");
        return false;
    }
    if (read_status_ == cgi::ReadStatus::BadLength || read_status_ == cgi::ReadStatus::ShortBody) {
        reply_.Refuse(400, "Bad Request");
        return false;
    }
    // The order saves work: without a login type the account is not looked up. A request without
    // an Origin header passes the last test.
    bool allowed = !request_.auth_type.empty() && Facts().known && !Facts().expired &&
                   !(request_.has_origin && cgi::IsCrossSiteOrigin(request_.origin, request_.host));
    if (!allowed)
        reply_.Refuse(403, "Forbidden");
    return allowed;
}

int WebMan::GetBrowserInfo(_tag_qova_browser_info_* info)
{
    Load();
    return cgi::ParseBrowserInfo(request_.user_agent, info);
}

Json::Value* WebMan::In()
{
    Load();
    return has_json_ ? &json_ : nullptr;
}

const char* WebMan::In(const char* field, const char* fallback)
{
    Load();
    const std::string* value = field ? fields_.Find(field) : nullptr;
    return value ? value->c_str() : fallback;
}

std::string WebMan::InText(const char* field, const std::string& fallback)
{
    Load();
    const std::string* value = field ? fields_.Find(field) : nullptr;
    return value ? *value : fallback;
}

bool WebMan::IsPostRequest()
{
    Load();
    return request_.method == "POST";
}

bool WebMan::IsAdmin() { return Facts().known && Facts().admin; }

std::string WebMan::GetLoginUserName()
{
    Load();
    return cgi::IsWellFormedUserName(request_.remote_user) ? request_.remote_user : "";
}

void WebMan::WriteHeader(const char* content_type)
{
    // A second call does nothing, so the first content type stands.
    if (reply_.Written())
        return;
    reply_.HeaderLine(std::string("Content-Type: ") + (content_type ? content_type : "text/plain"));
    reply_.EndHeader();
}

void WebMan::WriteBody(const Json::Value& document)
{
    if (!reply_.Written())
        WriteHeader("text/plain; charset=\"UTF-8\"");
    Json::StreamWriterBuilder builder;
    // Empty indentation makes the writer put the document on one line.
    builder["indentation"] = "";
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream text;
    writer->write(document, &text);
    text << '\n';
    reply_.Body(text.str());
}

const char* WebMan::GetUILanguage()
{
    // Empty means not looked up yet. The returned pointer refers to this member, so it must not
    // outlive the object.
    if (language_.empty())
        language_ = cgi::UILanguageOf(GetLoginUserName());
    return language_.c_str();
}

int WebMan::loadUserJsonSettings(Json::Value& settings)
{
    return cgi::LoadPersonalSettings(GetLoginUserName(), settings) ? 0 : -1;
}
