/*
 * Checks how a CGI request is read and answered: who the caller is, which fields or JSON body it
 * brings, and which headers and text go out. The fixture saves a small appliance description to a
 * scratch root and sets the environment as a web server would for a GET from bob. A test then
 * changes some variables, builds a CgiReply over a captured stream and a WebMan over that reply.
 * Where the output matters, the WebMan is destroyed before the text is compared, while the reply
 * is still alive. The last test reads translated texts from the same scratch root.
 */
#include "adminapi/cgi/web_man.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "adminapi/cgi/string_bundle.h"
#include "adminapi/cgi_test_util.h"
#include "appliance/sdk/description.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

namespace {

// An appliance with an administrator, a user and an expired user, and a
// request from `user` that the test completes.
class WebManTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appliance::Description d;
        for (const char* name : {"admin", "bob", "old"}) {
            appliance::User user;
            user.name = name;
            // Counts the users already added: admin gets 1024, bob 1025 and old 1026.
            user.uid = 1024 + static_cast<uint32_t>(d.users.size());
            // The time is in seconds since 1970, and 0 means that the account does not expire.
            user.expire = std::string(name) == "old" ? 1 : 0;  // long expired
            d.users.push_back(user);
        }
        appliance::Group admins;
        admins.name = "administrators";
        admins.gid = 101;
        admins.members = {"admin"};
        d.groups.push_back(admins);
        // The language that callers get when they have no setting of their own.
        d.kv_files["/etc/qova.conf"] = {{"language", "fre"}};
        ASSERT_EQ(d.Save(), 0);
        // Values inherited from the shell that runs the tests would change the results; a leftover
        // HTTP_ORIGIN, for one, can turn an accepted caller into a refused one.
        for (const char* name : {"HTTP_ORIGIN", "HTTP_USER_AGENT", "CONTENT_TYPE",
                                 "CONTENT_LENGTH", "QUERY_STRING"})
            unsetenv(name);
        setenv("REQUEST_METHOD", "GET", 1);
        // Origins are compared with this host and its port: 8080 is accepted below and 9090
        // refused.
        setenv("HTTP_HOST", "127.0.0.1:8080", 1);
        LogIn("bob");
    }

    static void LogIn(const char* user)
    {
        setenv("REMOTE_USER", user, 1);
        setenv("AUTH_TYPE", "Basic", 1);
    }

    // Turns the request into a POST with this body and its true length. A test that wants another
    // method or length must set it after this call. The old descriptor is overwritten without
    // being closed, so a test that posts again closes it first.
    void Post(const char* content_type, const std::string& body)
    {
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", content_type, 1);
        setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        body_fd_ = BodyFd(body);
    }

    void TearDown() override
    {
        // Still -1 when the test posted nothing. Otherwise this is the descriptor of the last
        // Post.
        if (body_fd_ >= 0)
            close(body_fd_);
    }

    void WriteFile(const std::string& absolute, const std::string& text)
    {
        // The folders come first because ofstream does not make them. The stream is a temporary
        // that closes at the end of its statement, so the text is in the file when this returns.
        std::filesystem::create_directories(std::filesystem::path(root_.Under(absolute)).parent_path());
        std::ofstream(root_.Under(absolute)) << text;
    }

    // Members are built in this order and destroyed in reverse, so this one exists before SetUp
    // touches the environment and goes last.
    SavedProcessState saved_state_;  // the CGI variables a request sets
    ScratchRoot root_;
    CapturedOutput out_;
    int body_fd_ = -1;
};

}  // namespace

TEST_F(WebManTest, KnownUserIsAuthorizedAndNothingIsWritten)
{
    // Declared outside the block so that it outlives the WebMan. The text is compared once the
    // WebMan is gone, and a request that wrote nothing must by then have given a 204.
    cgi::CgiReply reply(out_.stream());
    {
        WebMan web(reply, body_fd_);
        EXPECT_TRUE(web.IsAuthorized(nullptr, 3, 1));
        EXPECT_EQ(web.GetLoginUserName(), "bob");
        EXPECT_FALSE(web.IsAdmin());
    }
    EXPECT_EQ(out_.Text(), "Status: 204 No Content\r\n\r\n");
}

TEST_F(WebManTest, AdministratorIsAdmin)
{
    LogIn("admin");
    cgi::CgiReply reply(out_.stream());
    WebMan web(reply, body_fd_);
    EXPECT_TRUE(web.IsAuthorized(nullptr, 3, 1));
    EXPECT_TRUE(web.IsAdmin());
}

TEST_F(WebManTest, RefusedCallersGet403AndNoName)
{
    struct Case { const char* user; const char* auth_type; const char* origin; };
    const Case cases[] = {
        {"", "Basic", nullptr},                        // no login
        {"bob", "", nullptr},                          // no authentication type
        {"nobody", "Basic", nullptr},                  // unknown to the appliance
        {"old", "Basic", nullptr},                     // expired
        {"@docs", "Basic", nullptr},                   // a share account's form
        {"bob/..", "Basic", nullptr},                  // malformed
        {"bob", "Basic", "http://evil.example"},       // cross-site
        {"bob", "Basic", "http://127.0.0.1:9090"},     // other port
    };
    for (const Case& c : cases) {
        // Set directly because LogIn would put "Basic" in place of the row's type. An empty string
        // leaves the variable set but empty, which must count as no login.
        setenv("REMOTE_USER", c.user, 1);
        setenv("AUTH_TYPE", c.auth_type, 1);
        // The environment lasts from row to row, so a row without an origin has to remove the
        // variable.
        if (c.origin)
            setenv("HTTP_ORIGIN", c.origin, 1);
        else
            unsetenv("HTTP_ORIGIN");
        // New for each row. In a shared capture the first row's 403 would stay at the start and
        // satisfy the check for the later rows.
        CapturedOutput out;
        cgi::CgiReply reply(out.stream());
        {
            WebMan web(reply, -1);
            EXPECT_FALSE(web.IsAuthorized(nullptr, 3, 1)) << c.user << " " << (c.origin ? c.origin : "");
            EXPECT_FALSE(web.IsAdmin());
        }
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(out.Text().rfind("Status: 403 Forbidden\r\n", 0), 0u) << c.user;
    }
}

TEST_F(WebManTest, SameSiteOriginIsAccepted)
{
    setenv("HTTP_ORIGIN", "http://127.0.0.1:8080", 1);
    cgi::CgiReply reply(out_.stream());
    WebMan web(reply, -1);
    EXPECT_TRUE(web.IsAuthorized(nullptr, 3, 1));
}

TEST_F(WebManTest, OversizedBodyIs413WithoutReadingIt)
{
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "application/json", 1);
    // One byte over the limit, the smallest length that must be refused. It is set by hand since
    // no body is made: with -1 as descriptor the refusal has to come from the declared length
    // alone.
    setenv("CONTENT_LENGTH", std::to_string(cgi::kMaxRequestBody + 1).c_str(), 1);
    cgi::CgiReply reply(out_.stream());
    {
        WebMan web(reply, -1);
        EXPECT_FALSE(web.IsAuthorized(nullptr, 3, 1));
    }
    EXPECT_EQ(out_.Text().rfind("Status: 413 ", 0), 0u);
}

TEST_F(WebManTest, BodyShorterThanItsLengthIs400AndGivesNoFields)
{
    setenv("QUERY_STRING", "action=config_set", 1);
    Post("application/x-www-form-urlencoded", "del_cnt=5");
    // Must follow Post, which sets the true length of 9. Three of the 12 declared bytes never
    // come, and "5" alone would still pass for a valid number.
    setenv("CONTENT_LENGTH", "12", 1);  // "del_cnt=5000" was sent
    cgi::CgiReply reply(out_.stream());
    {
        WebMan web(reply, body_fd_);
        EXPECT_FALSE(web.IsAuthorized(nullptr, 3, 1));
        EXPECT_EQ(web.In("del_cnt", nullptr), nullptr);
        // This field came whole in the query, yet it is withheld as well, so a handler cannot act
        // on half a request.
        EXPECT_EQ(web.In("action", nullptr), nullptr);
    }
    EXPECT_EQ(out_.Text().rfind("Status: 400 ", 0), 0u);
}

TEST_F(WebManTest, FormFieldsFromQueryAndUrlencodedBody)
{
    // "path" is given here and in the body with different values; the query's "/q" must win.
    setenv("QUERY_STRING", "action=list_node&path=%2Fq", 1);
    Post("application/x-www-form-urlencoded", "target=%40docs&path=%2Fbody");
    cgi::CgiReply reply(out_.stream());
    WebMan web(reply, body_fd_);
    // Without arguments In gives the JSON body, and a urlencoded form has none.
    EXPECT_EQ(web.In(), nullptr);
    EXPECT_STREQ(web.In("action", "load"), "list_node");
    EXPECT_STREQ(web.In("target", nullptr), "@docs");
    EXPECT_STREQ(web.In("path", nullptr), "/q");
    EXPECT_EQ(web.In("missing", nullptr), nullptr);
    // The default is used only when the field is absent; "action" above ignores its default.
    EXPECT_STREQ(web.In("missing", "load"), "load");
}

TEST_F(WebManTest, WholeFieldTextKeepsNulBytes)
{
    setenv("QUERY_STRING", "path=%2Fa%00%2F..%2Fb&empty=", 1);
    cgi::CgiReply reply(out_.stream());
    WebMan web(reply, body_fd_);
    // A C string ends at the decoded NUL, so this form shows "/a" and hides the rest of the path.
    // Code that checks paths needs InText.
    EXPECT_STREQ(web.In("path", nullptr), "/a");
    // The length 8 counts the NUL and the text after it; without it the expected string would also
    // stop at "/a".
    EXPECT_EQ(web.InText("path", "x"), std::string("/a\0/../b", 8));
    // A field that is present but empty gives empty text, not the default.
    EXPECT_EQ(web.InText("empty", "x"), "");
    EXPECT_EQ(web.InText("missing", "x"), "x");
}

TEST_F(WebManTest, JsonBodyOnlyForPostedJson)
{
    // The charset parameter after the media type must not keep the body from being taken as JSON.
    Post("application/json; charset=UTF-8", R"({"action":"rotate_cnt_set"})");
    {
        cgi::CgiReply reply(out_.stream());
        WebMan web(reply, body_fd_);
        ASSERT_NE(web.In(), nullptr);
        EXPECT_EQ((*web.In())["action"].asString(), "rotate_cnt_set");
    }
    // The next Post overwrites the descriptor, so it is closed here. TearDown closes the last one.
    close(body_fd_);
    Post("application/json", "[\"not an object\"]");
    {
        cgi::CgiReply reply(out_.stream());
        WebMan web(reply, body_fd_);
        // A body that is valid JSON but no object becomes an empty object. Handlers can then look
        // up members by name, which jsoncpp does not allow on an array.
        ASSERT_NE(web.In(), nullptr);
        EXPECT_TRUE(web.In()->isObject());
        EXPECT_EQ(web.In()->size(), 0u);
    }
    close(body_fd_);
    // A JSON content type on a GET is no JSON request.
    Post("application/json", "{\"action\":\"x\"}");
    // After Post, which has just set the method to POST.
    setenv("REQUEST_METHOD", "GET", 1);
    {
        cgi::CgiReply reply(out_.stream());
        WebMan web(reply, body_fd_);
        EXPECT_EQ(web.In(), nullptr);
    }
}

TEST_F(WebManTest, CallerComesOnlyFromRemoteUser)
{
    setenv("QUERY_STRING", "user=admin&REMOTE_USER=admin", 1);
    // The name under which a web server passes on a request header X-Remote-User. The client
    // chooses its value, unlike that of REMOTE_USER.
    setenv("HTTP_X_REMOTE_USER", "admin", 1);
    // By now the query, a header and the body all say "admin", while REMOTE_USER still says "bob".
    Post("application/json", R"({"user":"admin","login":"admin"})");
    cgi::CgiReply reply(out_.stream());
    WebMan web(reply, body_fd_);
    EXPECT_TRUE(web.IsAuthorized(nullptr, 3, 1));
    EXPECT_EQ(web.GetLoginUserName(), "bob");
    EXPECT_FALSE(web.IsAdmin());
}

TEST_F(WebManTest, JsonReplyIsWrittenOnce)
{
    cgi::CgiReply reply(out_.stream());
    {
        WebMan web(reply, -1);
        Json::Value doc;
        doc["success"] = true;
        doc["name"] = "a\"b";
        web.WriteHeader("text/plain; charset=\"UTF-8\"");
        // The header has already been given, so this second type must leave no trace in the
        // output.
        web.WriteHeader("text/html");
        web.WriteBody(doc);
    }
    // jsoncpp keeps members sorted by name, so "name" comes before "success" although it was set
    // later.
    EXPECT_EQ(out_.Text(),
              "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n"
              "{\"name\":\"a\\\"b\",\"success\":true}\n");
}

TEST_F(WebManTest, BrowserInfoFromUserAgent)
{
    cgi::CgiReply reply(out_.stream());
    _tag_qova_browser_info_ info;
    {
        WebMan web(reply, -1);
        // SetUp removed HTTP_USER_AGENT, so there is nothing to read and the call fails.
        EXPECT_EQ(web.GetBrowserInfo(&info), -1);
    }
    // The version is taken from "MSIE 8.0", not from the "Mozilla/4.0" at the front.
    setenv("HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", 1);
    WebMan web(reply, -1);
    EXPECT_EQ(web.GetBrowserInfo(&info), 0);
    EXPECT_EQ(info.type, kBrowserMsie);
    EXPECT_STREQ(info.version, "8.0");
}

TEST_F(WebManTest, LanguageAndPersonalSettings)
{
    cgi::CgiReply reply(out_.stream());
    {
        WebMan web(reply, -1);
        EXPECT_STREQ(web.GetUILanguage(), "fre");  // the appliance's language
        Json::Value settings;
        // bob has no settings file yet. The call fails but still leaves an object, so a caller
        // that ignores the result can look up members.
        EXPECT_EQ(web.loadUserJsonSettings(settings), -1);
        EXPECT_TRUE(settings.isObject());
    }
    // The file lies in a folder named after the user, and its "lang" goes before the appliance's
    // "fre". "codepage" differs from "lang" here, so a mix-up of the two would show.
    WriteFile("/usr/qova/etc/preference/bob/usersettings",
              R"({"QOVA.PMX.App.PersonalSettings.Instance":{"lang":"ger","codepage":"enu"}})");
    WebMan web(reply, -1);
    EXPECT_STREQ(web.GetUILanguage(), "ger");
    Json::Value settings;
    EXPECT_EQ(web.loadUserJsonSettings(settings), 0);
    EXPECT_EQ(settings["QOVA.PMX.App.PersonalSettings.Instance"]["codepage"].asString(), "enu");
}

TEST_F(WebManTest, StringBundleFallsBackToEnglish)
{
    // Holds the forms a line can take: a comment, a quoted value, a bare value with spaces around
    // the equals sign, and a second section.
    WriteFile("/usr/qova/ui/texts/enu/strings",
              "# texts\n[relayservice]\nrelayservice_err_alias_not_found=\"Alias not found\"\n"
              "only_english = plain value\n[other]\nkey=other section\n");
    WriteFile("/usr/qova/ui/texts/ger/strings",
              "[relayservice]\nrelayservice_err_alias_not_found=\"Alias nicht gefunden\"\n");
    StringBundle german("relayservice", "ger");
    EXPECT_STREQ(german.Text("relayservice_err_alias_not_found", nullptr), "Alias nicht gefunden");
    // The fallback works key by key: the German file exists but lacks this text, so the English
    // one is used.
    EXPECT_STREQ(german.Text("only_english", nullptr), "plain value");
    // The key exists, but under [other]; a bundle sees its own section only.
    EXPECT_EQ(german.Text("key", nullptr), nullptr);
    EXPECT_STREQ(german.Text("missing", "fallback"), "fallback");

    // Without a language: the logged-in user's, here the appliance's "fre"
    // which has no file, so English.
    StringBundle login("relayservice");
    EXPECT_STREQ(login.Text("relayservice_err_alias_not_found", nullptr), "Alias not found");
    // A language that is no plain name must end in the English texts, like one without a file.
    StringBundle hostile("relayservice", "../../../etc");
    EXPECT_STREQ(hostile.Text("relayservice_err_alias_not_found", nullptr), "Alias not found");
}
