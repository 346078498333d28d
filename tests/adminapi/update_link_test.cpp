/*
 * Follows the client's download link from the update server's answer to the handler's reply. Two
 * tests call the parser and the body writer directly; the others send client_link_get to the
 * handler while a local peer plays the update server. Such a test starts UpdateServer, writes the
 * address it reports into the settings with WriteSettings, and only then asks, since the address
 * is not known earlier. Afterwards the queries the peer recorded show what was really sent, or
 * that nothing was.
 */
#include "adminapi/update_link.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "adminapi/handler_fixture.h"
#include "adminapi/tarnwell_handler.h"
#include "pkgctl/package_paths.h"
#include "support/peer_process.h"
#include "support/text_file.h"

namespace {

// The update server peer, and the settings file pointing at it.
class UpdateServer {
public:
    UpdateServer(const ScratchRoot& root, const std::string& mode, bool tls = false)
        : url_file_(root.Under("/tmp/update-url")), record_(root.Under("/tmp/update-requests.jsonl")),
          mode_file_(root.Under("/tmp/update-mode"))
    {
        // The file names are the same for each server under one root, so a second server in a test
        // would otherwise start with its predecessor's queries and mode.
        std::remove(record_.c_str());
        std::remove(mode_file_.c_str());
        // Three slow seconds lie between the two timeouts the tests use: a limit of 1 runs out,
        // the usual 5 does not.
        std::vector<std::string> args = {"--url-file", url_file_, "--record", record_, "--mode", mode,
                                         "--mode-file", mode_file_, "--slow-seconds", "3"};
        if (tls)
            args.insert(args.end(), {"--tls", root.Under("/tmp/update-tls")});
        peer_ = std::make_unique<PeerProcess>("update_server.py", args);
        url_ = ReadText(url_file_);
        // Stays empty without TLS, and WriteSettings then names no authority.
        ca_file_ = tls ? root.Under("/tmp/update-tls/ca.pem") : "";
    }
    // A peer that runs but has reported no address is not ready either, as there would be nothing
    // to put in the settings.
    bool Ready() const { return peer_->Ready() && !url_.empty(); }
    const std::string& url() const { return url_; }
    const std::string& ca_file() const { return ca_file_; }
    // The mode from the next request on.
    void SetMode(const std::string& mode) const { WriteText(mode_file_, mode); }

    // The queries the server received, decoded.
    std::vector<Json::Value> Queries() const
    {
        // No record file gives an empty list, which is how a test sees that no request came. A
        // line that does not parse is left out and so lowers the count.
        std::vector<Json::Value> queries;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            Json::Value record;
            std::istringstream text(line);
            if (Json::parseFromStream(Json::CharReaderBuilder(), text, &record, nullptr))
                queries.push_back(record["query"]);
        }
        return queries;
    }

private:
    std::string url_file_, record_, mode_file_, url_, ca_file_;
    std::unique_ptr<PeerProcess> peer_;
};

// Replaces the whole file, so anything not passed falls back to its default here. Tests call it
// again between requests, and the next request has to follow the new settings.
void WriteSettings(const std::string& server, const std::string& ca_file = "", const char* timeout = "5")
{
    WriteText(UpdateServerConfPath(), "server=\"" + server + "\"\nca_file=\"" + ca_file +
                                              "\"\nconnect_timeout=\"5\"\ntimeout=\"" + timeout + "\"\n");
}

}  // namespace

// Tells an answer without a link from a bad answer. A non-empty JSON value that has no installer
// url gives 0 and an empty link, even when it is a plain text; {}, null, [] and broken JSON give
// -1. A url that is present must be a string, either empty or http(s) in any letter case with
// something after the "://".
TEST(UpdateLink, InstallerLinkFromTheAnswer)
{
    struct Case {
        const char* body;
        int result;
        const char* url;
    } cases[] = {
        {R"({"installer": {"url": "https://dl.example/c.exe"}})", 0, "https://dl.example/c.exe"},
        {R"({"installer": {"url": "HTTP://dl.example/c"}, "x": 1})", 0, "HTTP://dl.example/c"},
        {R"({"installer": {}})", 0, ""},
        {R"({"installer": "x"})", 0, ""},
        {R"({"other": 1})", 0, ""},
        {R"({"installer": {"url": ""}})", 0, ""},
        {R"("a text")", 0, ""},
        {"{}", -1, "kept"},
        {"null", -1, "kept"},
        {"[]", -1, "kept"},
        {"", -1, "kept"},
        {"<html>down</html>", -1, "kept"},
        {R"({"installer": {"url": "https://dl.example/c.exe"})", -1, "kept"},
        {R"({"installer": {"url": "file:///etc/passwd"}})", -1, "kept"},
        {R"json({"installer": {"url": "javascript:alert(1)"}})json", -1, "kept"},
        {R"({"installer": {"url": "https://"}})", -1, "kept"},
        {R"({"installer": {"url": 7}})", -1, "kept"},
    };
    for (const Case& c : cases) {
        // The preset text shows whether the output was touched: success overwrites it, even with
        // an empty link, and failure leaves it as it was.
        std::string url = "kept";
        EXPECT_EQ(c.result, ParseInstallerUrl(c.body, url)) << c.body;
        EXPECT_EQ(c.url, url) << c.body;
    }
}

// A chunk is taken whole or not at all. After kInstallerAnswerMax - 1 bytes, two more would exceed
// the bound by one, so 0 is returned and nothing is stored; a single byte then still fits and
// fills the body exactly.
TEST(UpdateLink, BodyIsBounded)
{
    std::string body;
    std::string chunk(kInstallerAnswerMax - 1, 'x');
    EXPECT_EQ(chunk.size(), TarnwellHandler::WriteToStream(chunk.data(), 1, chunk.size(), &body));
    char two[2] = {'a', 'b'};
    EXPECT_EQ(0u, TarnwellHandler::WriteToStream(two, 1, 2, &body)) << "past the bound: the transfer ends";
    EXPECT_EQ(1u, TarnwellHandler::WriteToStream(two, 1, 1, &body));
    EXPECT_EQ(kInstallerAnswerMax, body.size());
    std::string empty;
    // With a 64-bit size_t this is 2^63 times 2, which wraps to 0 and would pass a check of the
    // product alone. The buffer holds just two bytes, so the call must return without reading it.
    EXPECT_EQ(0u, TarnwellHandler::WriteToStream(two, SIZE_MAX / 2 + 1, 2, &empty)) << "size x count overflows";
    EXPECT_EQ(0u, empty.size());
}

class ClientLinkTest : public HandlerTest {
protected:
    // The query is appended to the action as it stands, so it must be empty or begin with "&".
    Json::Value Ask(const std::string& query)
    {
        Form("action=client_link_get" + query);
        return Run();
    }
    void ExpectFailure(const Json::Value& reply, const std::string& what)
    {
        EXPECT_FALSE(reply["success"].asBool()) << what;
        EXPECT_EQ("err_get_download_link_fail", reply["errinfo"]["key"].asString()) << what;
        EXPECT_EQ("warning", reply["errinfo"]["sec"].asString()) << what;
        // A failure has no link member at all, whereas a successful answer without a link has an
        // empty one.
        EXPECT_FALSE(reply.isMember("download_link")) << what;
    }
};

TEST_F(ClientLinkTest, AsksForTheClientOfTheCallersSystem)
{
    UpdateServer server(root_, "installer");
    ASSERT_TRUE(server.Ready());
    // The address gets a trailing slash here and none in the other tests; both forms must work.
    WriteSettings(server.url() + "/");
    // The system name is passed on in lower case, but the architecture is chosen from the text as
    // given: only "Linux" with "x86_64" yields x86_64, and "linux" already falls back to i686. The
    // Mac case decodes to "Mac&arch=x y", which must reach the server as one os value and not as a
    // second arch.
    struct Case {
        const char* query;
        const char* os;
        const char* arch;
    } cases[] = {
        {"&os_type=Linux&platform=x86_64", "linux", "x86_64"},
        {"&os_type=Linux&platform=i386", "linux", "i686"},
        {"&os_type=linux&platform=x86_64", "linux", "i686"},
        {"&os_type=Windows&platform=x64", "windows", "i686"},
        {"&os_type=Mac%26arch%3Dx%20y&platform=64", "mac&arch=x y", "i686"},
        {"", "", "i686"},
    };
    for (const Case& c : cases) {
        Json::Value reply = Ask(c.query);
        EXPECT_TRUE(reply["success"].asBool()) << c.query << reply;
        EXPECT_EQ(std::string("https://downloads.example/client/") + c.os + "/" + c.arch + "/setup-3497",
                  reply["download_link"].asString())
            << c.query;
    }
    std::vector<Json::Value> queries = server.Queries();
    // Stops the test on a wrong count, because the loop pairs each query with the case of the same
    // index.
    ASSERT_EQ(std::size(cases), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        Json::Value want(Json::objectValue);
        want["c"] = "updates";
        want["m"] = "installer";
        want["server"] = "3497";
        want["os"] = cases[i].os;
        want["arch"] = cases[i].arch;
        // Whole objects are compared, so an extra parameter fails as surely as a missing one.
        EXPECT_EQ(want, queries[i]) << cases[i].query << ": every value escaped, nothing added";
    }
}

TEST_F(ClientLinkTest, AnswersThatAreNotALinkFail)
{
    struct Case {
        const char* mode;
        bool success;
    } cases[] = {{"garbage", false}, {"empty", false}, {"file-link", false}, {"huge", false},
                 {"slow", false},     {"no-url", true},  {"not-object", true}};
    UpdateServer server(root_, "installer");
    ASSERT_TRUE(server.Ready());
    // The timeout of 1 second is what makes the "slow" mode fail.
    WriteSettings(server.url(), "", "1");
    for (const Case& c : cases) {
        // Switching the mode keeps the same server and record, so the count at the end covers all
        // the cases.
        server.SetMode(c.mode);
        Json::Value reply = Ask("&os_type=Windows&platform=x64");
        if (c.success) {
            EXPECT_TRUE(reply["success"].asBool()) << c.mode;
            EXPECT_EQ("", reply["download_link"].asString()) << c.mode;
        } else {
            ExpectFailure(reply, c.mode);
        }
    }
    // A failed answer is not asked for again, not even after a timeout.
    EXPECT_EQ(std::size(cases), server.Queries().size()) << "one request each";
}

TEST_F(ClientLinkTest, HttpsIsCheckedAgainstTheConfiguredAuthority)
{
    UpdateServer server(root_, "installer", true);
    ASSERT_TRUE(server.Ready());
    WriteSettings(server.url(), server.ca_file());
    Json::Value reply = Ask("&os_type=Linux&platform=x86_64");
    EXPECT_TRUE(reply["success"].asBool()) << reply;
    EXPECT_EQ("https://downloads.example/client/linux/x86_64/setup-3497", reply["download_link"].asString());

    // The same server without its authority file: its certificate can no longer be verified.
    WriteSettings(server.url());
    ExpectFailure(Ask("&os_type=Linux&platform=x86_64"), "an authority the system does not know");
    // The one query is from the first request; the second ended before any query was sent.
    EXPECT_EQ(1u, server.Queries().size());
}

TEST_F(ClientLinkTest, ServerAbsentOrNotWebFails)
{
    std::string closed_port_url;
    {
        // Lives only in this block: when it ends the server stops, leaving a well-formed address
        // with no listener.
        UpdateServer gone(root_, "installer");
        ASSERT_TRUE(gone.Ready());
        closed_port_url = gone.url();
    }
    WriteSettings(closed_port_url);
    ExpectFailure(Ask("&os_type=Windows"), "nobody listens");

    UpdateServer server(root_, "installer");
    ASSERT_TRUE(server.Ready());
    std::string host = server.url().substr(server.url().find("://") + 3);
    for (const std::string& address : std::vector<std::string>{"ftp://" + host, "file:///etc/passwd", "dict://" + host, host}) {
        WriteSettings(address);
        ExpectFailure(Ask("&os_type=Windows"), address);
    }
    EXPECT_TRUE(server.Queries().empty()) << "only http and https are spoken";
}
