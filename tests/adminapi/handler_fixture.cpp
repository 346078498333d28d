/*
 * Sets up the scratch appliance and runs requests through the handler in the test's own process.
 * LogIn and the form and JSON setters describe the request in CGI environment variables and a body
 * descriptor, which stay until changed; Run captures the output and parses the body. Seed and Sql
 * reach the stores through separate commands.
 */
#include "adminapi/handler_fixture.h"

#include <json/reader.h>
#include <cctype>
#include <fstream>
#include <memory>

#include "adminapi/tarnwell_handler.h"
#include "pkgctl/package_stores.h"
#include "support/command_output.h"

void HandlerTest::SetUp()
{
    // The order of the redirections matters: errors go to the captured output first, then normal
    // output is dropped, so a failed set-up shows its message. Only success without any error text
    // leaves exactly "ok".
    std::string command = "python3 " + SourceDir() + "/appliance/web/sample_root.py " +
                          root_.path() + " --seed " + BuildDir() +
                          "/appliance/seed/tarnwell-seed " + SampleOptions() + " 2>&1 >/dev/null";
    ASSERT_EQ(CommandOutput(command + " && echo ok"), "ok\n");
    // Variables inherited from the calling shell must not influence a request.
    for (const char* name : {"HTTP_ORIGIN", "HTTP_USER_AGENT", "CONTENT_TYPE", "CONTENT_LENGTH",
                             "QUERY_STRING"})
        unsetenv(name);
    setenv("HTTP_HOST", "127.0.0.1", 1);
    LogIn("admin");
    Form("");
}

void HandlerTest::TearDown()
{
    if (body_fd_ >= 0)
        close(body_fd_);
    DestroyDB();
}

void HandlerTest::LogIn(const char* user)
{
    setenv("REMOTE_USER", user, 1);
    setenv("AUTH_TYPE", "Basic", 1);
}

void HandlerTest::Form(const std::string& query)
{
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", query.c_str(), 1);
    // Removes what an earlier POST left in the environment.
    unsetenv("CONTENT_TYPE");
    unsetenv("CONTENT_LENGTH");
}

void HandlerTest::PostForm(const std::string& body)
{
    Post("application/x-www-form-urlencoded", body);
}

void HandlerTest::Json(const std::string& body)
{
    Post("application/json", body);
}

void HandlerTest::Post(const char* content_type, const std::string& body)
{
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("QUERY_STRING", "", 1);
    setenv("CONTENT_TYPE", content_type, 1);
    // The length counts bytes, not characters.
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    if (body_fd_ >= 0)
        close(body_fd_);
    body_fd_ = BodyFd(body);
}

Json::Value HandlerTest::Run()
{
    // The inner block destroys the handler and reply before the text is read, so output written at
    // that point is included.
    CapturedOutput out;
    {
        cgi::CgiReply reply(out.stream());
        TarnwellHandler handler(reply, body_fd_);
        handler.Process();
        EXPECT_FALSE(handler.db_opened());
    }
    reply_text = out.Text();
    std::size_t end = reply_text.find("\r\n\r\n");
    Json::Value doc;
    if (end == std::string::npos)
        return doc;
    return ParseJson(reply_text.substr(end + 4));
}

Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value doc;
    // A failed parse returns a fresh null, not a half-filled document.
    if (!reader->parse(text.data(), text.data() + text.size(), &doc, nullptr))
        return Json::Value();
    return doc;
}

std::string HandlerTest::SyncRoot() const { return root_.path() + "/volume1/@tarnwell/@sync"; }

Json::Value HandlerTest::Seed(const std::string& scenario)
{
    const std::string path = root_.Under("/tmp/test-scenario.json");
    std::ofstream(path) << scenario;
    return ParseJson(CommandOutput(BuildDir() + "/appliance/seed/tarnwell-seed --ids '" + path + "' '" +
                                   SyncRoot() + "'"));
}

std::string HandlerTest::Sql(const std::string& db, const std::string& query) const
{
    // The query stands in double quotes for the shell, so it may use single quotes but no double
    // quotes, "$" or backticks.
    return CommandOutput("sqlite3 -readonly '" + SyncRoot() + "/" + db + "' \"" + query + "\"");
}

std::string HandlerTest::UrlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would index outside kHex: byte E9 gives "%E9", a space
    // "%20".
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
