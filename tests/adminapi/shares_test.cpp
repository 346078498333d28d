/*
 * Sends the handler's share actions against running peer processes and checks both the reply and
 * what each request left outside it. A test sets the request with Form or Json, calls Run, then
 * reads back what the sync server and the client daemon logged, what the service task recorded and
 * which audit rows were written. The peers have to be up before Run, so the fixture starts them
 * first, and some tests stop or replace one before sending the request. The last request stays
 * set, so a test can change a table row or the login and simply Run again.
 */
#include <filesystem>
#include <functional>
#include <sstream>

#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "pkgctl/package_paths.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/standin_daemon.h"
#include "support/text_file.h"

namespace {

// The sample appliance (shared folders homes, docs offered as view 3, media
// not offered) with the cache daemon, the sync server, the client daemon
// and the service task running.
class SharesTest : public HandlerTest {
protected:
    // Waits for each peer to be ready before the next step, so no request meets a socket that
    // nobody listens on yet. A failed ASSERT ends SetUp, and googletest then skips the test body.
    void SetUp() override
    {
        HandlerTest::SetUp();
        cache_ = std::make_unique<StandInDaemon>("memokeepd");
        ASSERT_TRUE(cache_->Ready());
        service_ = std::make_unique<StandInDaemon>("vesk_service");
        ASSERT_TRUE(service_->Ready());
        // Answers result 0, an acceptance, to whatever it is asked. Tests that need a refusal or a
        // side effect put another peer on this socket.
        sync_ = std::make_unique<PeerProcess>(std::vector<std::string>{
            "--socket", UserDbSocketPath(), "--mode", "reply", "--reply", R"({"result": 0})", "--log", sync_log_});
        ASSERT_TRUE(sync_->Ready());
        client_daemon_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{"--socket", ClientControlSocketPath(), "--mode", "oneway", "--log", client_log_});
        ASSERT_TRUE(client_daemon_->Ready());
    }

    // Edits a copy of the current description and saves it. A failed save ends only this helper;
    // the calling test goes on with the failure recorded.
    void ChangeDescription(const std::function<void(appliance::Description&)>& change)
    {
        appliance::Description d = *appliance::CurrentDescription();
        change(d);
        ASSERT_EQ(0, d.Save());
    }
    void WriteSql(const std::string& sql)
    {
        // With 2>&1 an sqlite3 error message becomes output too, so empty output means that the
        // statement ran. The SQL stands in double quotes on a shell command line and so must hold
        // no double quote, dollar sign or backquote.
        ASSERT_EQ("", CommandOutput("sqlite3 '" + SyncRoot() + "/user-db.sqlite' \"" + sql + "\" 2>&1"));
    }
    // The requests a peer recorded, as compact JSON, one per line; waits
    // for `at_least` of them (the client daemon's notice is one-way).
    static std::string Requests(const std::string& log, std::size_t at_least = 0)
    {
        std::string out;
        std::istringstream lines(ReadTextOfLines(log, at_least));
        for (std::string line; std::getline(lines, line);) {
            Json::Value record;
            // Keeps only the record's "value", the message itself. Written again by jsoncpp with
            // no indentation, it has no spaces and its members are sorted by name, so expected
            // texts must list them that way: action, user_name, user_type.
            std::istringstream(line) >> record;
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            out += Json::writeString(writer, record["value"]) + "\n";
        }
        return out;
    }
    // Runs the request: it fails after the sync server saw `sync_requests`,
    // and no folder is reported to the client daemon or audited.
    void ExpectFailedWithoutNotice(const std::string& sync_requests)
    {
        // Compares the whole reply, so an added errinfo would fail here as well.
        EXPECT_EQ(Run(), ParseJson(R"({"success": false})")) << reply_text;
        EXPECT_EQ(sync_requests, Requests(sync_log_));
        // A notice goes out even when no folder changed, with an empty user_list. Waiting for that
        // one line is what makes the check meaningful: an empty log might only mean that the
        // notice had not arrived yet.
        EXPECT_EQ(R"({"action":"reload_list","user_list":[]})"
                  "\n",
                  Requests(client_log_, 1));
        EXPECT_EQ("", Audit());
    }
    // Gives one line for each row as type|s_args|p_args, in the order of writing; rows of other
    // types are left out.
    std::string Audit() { return Sql("log-db.sqlite", "SELECT type, s_args, p_args FROM log WHERE type = 2 ORDER BY id"); }
    // An item without the key gives an empty text rather than being skipped, so the result has as
    // many entries as the page has items.
    static std::vector<std::string> ItemTexts(const Json::Value& reply, const char* key)
    {
        std::vector<std::string> names;
        for (const Json::Value& item : reply["items"])
            names.push_back(item[key].asString());
        return names;
    }

    // Held by pointer so that a test can stop a single peer with reset() while the others keep
    // running.
    std::unique_ptr<StandInDaemon> cache_;
    std::unique_ptr<StandInDaemon> service_;
    std::unique_ptr<PeerProcess> sync_;
    std::unique_ptr<PeerProcess> client_daemon_;
    // Set before SetUp runs, which passes the paths to the peers. A replacement sync server is
    // given the same path, so Requests(sync_log_) works for it too.
    std::string sync_log_ = root_.Under("/sync-server.jsonl");
    std::string client_log_ = root_.Under("/client-daemon.jsonl");
};

using Names = std::vector<std::string>;

// homes stands outside the paging and the filter: it heads each page, and limit counts the other
// folders only. With start=1&limit=1, docs is skipped and media follows homes. total ignores the
// page but not the query: "do" matches docs, which with homes makes 2, while "none" leaves homes
// alone and 1. Without a limit just homes is listed, yet total is still 3.
TEST_F(SharesTest, EnumListsHomesFirstThenThePageOfFolders)
{
    struct Case {
        const char* query;
        Names names;
        unsigned total;
    } cases[] = {
        {"action=share_enum", {"homes"}, 3},
        {"action=share_enum&limit=10", {"homes", "docs", "media"}, 3},
        {"action=share_enum&start=1&limit=1", {"homes", "media"}, 3},
        {"action=share_enum&limit=10&query=do", {"homes", "docs"}, 2},
        {"action=share_enum&limit=10&query=none", {"homes"}, 1},
    };
    for (const Case& c : cases) {
        Form(c.query);
        Json::Value reply = Run();
        EXPECT_EQ(true, reply["success"]) << c.query << reply;
        EXPECT_EQ(c.names, ItemTexts(reply, "share_name")) << c.query;
        EXPECT_EQ(c.total, reply["total"].asUInt()) << c.query;
    }
    // This request is run three times: as it is, after docs is disabled, and as alice.
    Form("action=share_enum&limit=10");
    Json::Value items = Run()["items"];
    EXPECT_EQ("normal", items[0]["share_status"].asString());
    EXPECT_EQ(true, items[1]["share_enable"]);
    // The word "default" stands for an enabled folder here; one that is not enabled shows "--"
    // instead of a count.
    EXPECT_EQ("default", items[1]["rotate_cnt"].asString());
    EXPECT_EQ(false, items[2]["share_enable"]) << "media is not offered";
    EXPECT_EQ("--", items[2]["rotate_cnt"].asString());

    // A shared folder's row in user_table carries its name with an @ in front. The next Run must
    // pick up the new attribute from the table.
    WriteSql("UPDATE user_table SET attribute = 1 WHERE name = '@docs';");
    items = Run()["items"];
    EXPECT_EQ(false, items[1]["share_enable"]) << "disabled by the administrator";
    EXPECT_EQ("--", items[1]["rotate_cnt"].asString());

    LogIn("alice");
    Json::Value reply = Run();
    EXPECT_EQ("err_admin_only", reply["errinfo"]["key"].asString());
}

// Covers what is passed over as well as what is done. The homes entry causes no message and no
// failure, and of the two docs entries the first one counts: docs is withdrawn and the later
// enabling sends nothing.
TEST_F(SharesTest, SaveOffersAndWithdrawsFolders)
{
    Json(R"({"action":"share_save","share":[{"share_name":"homes","share_enable":false},
            {"share_name":"media","share_enable":true},{"share_name":"docs","share_enable":false},
            {"share_name":"docs","share_enable":true}]})");
    Json::Value reply = Run();
    EXPECT_EQ(true, reply["success"]) << reply;
    // Action 1 enables a folder and action 3 withdraws it, one message per folder in the order of
    // the request.
    EXPECT_EQ(R"({"action":1,"user_name":"media","user_type":1})"
              "\n"
              R"({"action":3,"user_name":"docs","user_type":1})"
              "\n",
              Requests(sync_log_));
    // The client daemon gets a single notice naming both folders, unlike the sync server.
    EXPECT_EQ(R"({"action":"reload_list","user_list":[{"action":"enable","type":"share","user_name":"media"},)"
              R"({"action":"disable","type":"share","user_name":"docs"}]})"
              "\n",
              Requests(client_log_, 1));
    // The audit has a row for each folder: its name, then "1" for enabled or "0" for withdrawn.
    EXPECT_EQ("2|[\"media\"]|[\"1\"]\n2|[\"docs\"]|[\"0\"]\n", Audit());
    EXPECT_TRUE(service_->Records().empty()) << "no encrypted folder: no profile reload";
}

// The client daemon's notice is one-way, but its failure is logged.
TEST_F(SharesTest, SaveLogsAClientDaemonThatCannotBeTold)
{
    // Stopping the peer leaves nobody at the control socket, so both the connect and the send
    // fail.
    client_daemon_.reset();
    Json(R"({"action":"share_save","share":[{"share_name":"media","share_enable":true}]})");
    // Declared outside the block because the capture ends with it; the text must be fetched while
    // the capture still exists.
    std::string log;
    {
        LogCapture capture(root_, "default_component");
        ASSERT_TRUE(capture.Ok());
        EXPECT_EQ(true, Run()["success"]);
        log = capture.Text();
    }
    // The enabling and its audit row stand although the notice was lost.
    EXPECT_EQ(R"({"action":1,"user_name":"media","user_type":1})"
              "\n",
              Requests(sync_log_));
    EXPECT_EQ("2|[\"media\"]|[\"1\"]\n", Audit());
    EXPECT_NE(log.find("[ERROR] tarnwell("), std::string::npos) << log;
    EXPECT_NE(log.find("): connect to peerlinkd failed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("): send to peerlinkd failed\n"), std::string::npos) << log;
}

TEST_F(SharesTest, SaveReportsEveryFolderThatFailed)
{
    // A mount point below media.
    std::filesystem::create_directories(root_.Under("/proc"));
    // Places a mount inside the media folder, which gets media refused.
    WriteText(root_.Under("/proc/mounts"), "/dev/sdz1 " + root_.Under("/volume1/media/usb") + " ext4 rw 0 0\n");
    Json(R"({"action":"share_save","share":[{"share_name":"media","share_enable":true},
            {"share_name":"nosuch","share_enable":true}]})");
    // Both entries are refused before the sync server is asked, which is why its log stays empty.
    // media comes first and nosuch second, so the reply carries the key for nosuch.
    Json::Value reply = Run();
    EXPECT_EQ(false, reply["success"]) << reply;
    EXPECT_EQ("err_shares_noexist", reply["errinfo"]["key"].asString()) << "the last refusal's key";
    EXPECT_EQ("", Requests(sync_log_));
    EXPECT_EQ("", Audit());

    // The mount is still listed, so this key shows that alice is turned away for not being an
    // administrator, not because of the folder.
    LogIn("alice");
    Json(R"({"action":"share_save","share":[{"share_name":"media","share_enable":true}]})");
    reply = Run();
    EXPECT_EQ("err_admin_only", reply["errinfo"]["key"].asString());
}

// A refusal of the sync server fails the request: the folder is neither
// reported to the client daemon nor audited, and the profiles are not
// reloaded for it.
TEST_F(SharesTest, SaveAnswersFalseWhenTheSyncServerRefuses)
{
    // The folder is encrypted so that its success would call for a profile reload; only then does
    // the empty service record below prove something.
    ChangeDescription([&](appliance::Description& d) {
        d.shares.push_back({"vault", "", root_.Under("/volume1/vault"), appliance::kShareEncryption, "", "", "",
                            "key", ""});
    });
    std::filesystem::create_directories(root_.Under("/volume1/vault"));
    // The old peer must be gone before the new one starts. Assigning alone would build the new one
    // first, and two peers would share one socket path.
    sync_.reset();
    sync_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "--socket", UserDbSocketPath(), "--mode", "reply", "--reply", R"({"result": -1})", "--log", sync_log_});
    ASSERT_TRUE(sync_->Ready());
    Json(R"({"action":"share_save","share":[{"share_name":"vault","share_enable":true},
            {"share_name":"docs","share_enable":false}]})");
    // Both messages are expected: the refusal of vault does not keep docs from being tried.
    ExpectFailedWithoutNotice(R"({"action":1,"user_name":"vault","user_type":1})"
                              "\n"
                              R"({"action":3,"user_name":"docs","user_type":1})"
                              "\n");
    EXPECT_TRUE(service_->Records().empty()) << "nothing changed: no profile reload";
}

// The sync server took the folder, but it cannot be opened afterwards: it
// is withdrawn again, and the request fails without a notice or an audit
// entry for it.
TEST_F(SharesTest, SaveWithdrawsAnAcceptedFolderThatCannotBeOpened)
{
    sync_.reset();
    // The cache daemon stops knowing the folder once the sync server
    // answered its enabling.
    sync_ = std::make_unique<PeerProcess>(
        "sync_server_then_write.py",
        std::vector<std::string>{"--socket", UserDbSocketPath(), "--reply", R"({"result": 0})", "--after-action",
                                 "1", "--write", root_.Under("/var/run/tw-standins/memokeepd.modes"), "--text",
                                 R"(["get_share=ack-minus-one"])", "--log", sync_log_});
    ASSERT_TRUE(sync_->Ready());
    Json(R"({"action":"share_save","share":[{"share_name":"media","share_enable":true}]})");
    // The first message is the enabling, answered with 0; the second takes it back once opening
    // the folder has failed.
    ExpectFailedWithoutNotice(R"({"action":1,"user_name":"media","user_type":1})"
                              "\n"
                              R"({"action":3,"user_name":"media","user_type":1})"
                              "\n");
}

TEST_F(SharesTest, EncryptedFoldersReloadTheProfiles)
{
    ChangeDescription([&](appliance::Description& d) {
        d.shares.push_back({"vault", "", root_.Under("/volume1/vault"), appliance::kShareEncryption, "", "", "",
                            "key", ""});
    });
    std::filesystem::create_directories(root_.Under("/volume1/vault"));
    // The sync server accepts here, so this is the counterpart of the refused vault: the service
    // task is told to reload.
    Json(R"({"action":"share_save","share":[{"share_name":"vault","share_enable":true}]})");
    Json::Value reply = Run();
    EXPECT_EQ(true, reply["success"]) << reply;
    std::vector<Json::Value> seen = service_->Records(1);
    EXPECT_EQ("reload_profile", seen[0]["value"]["cgi_action"].asString());
}

// Three actions list the same targets, the caller's own folder first and then the shared ones, but
// they differ in who gets to see docs.
TEST_F(SharesTest, TargetListsForAdministratorsAndUsers)
{
    Form("action=pelqshare_get");
    Json::Value reply = Run();
    EXPECT_EQ((Names{"user", "@docs"}), ItemTexts(reply, "value")) << reply;
    EXPECT_EQ((Names{"Tarnwell", "docs"}), ItemTexts(reply, "display"));
    EXPECT_EQ(2u, reply["total"].asUInt());
    LogIn("alice");
    EXPECT_EQ((Names{"user"}), ItemTexts(Run(), "value")) << "the folders only for administrators";

    // This list goes by the caller's rights, not by the administrator's role: alice gets docs and
    // admin does not.
    Form("action=pelqshare_get3");
    reply = Run();
    EXPECT_EQ((Names{"Tarnwell", "docs"}), ItemTexts(reply, "name")) << reply;
    EXPECT_EQ((Names{"home", "share"}), ItemTexts(reply, "type"));
    LogIn("admin");
    EXPECT_EQ((Names{"Tarnwell"}), ItemTexts(Run(), "name")) << "docs gives admin no right";

    // Still logged in as admin, yet docs is listed here. Unlike share_enum, the paging counts the
    // first entry too: offset 0 with limit 1 gives only Tarnwell and offset 1 gives docs, while
    // total stays 2.
    Form("action=pelqshare_get2&offset=0&limit=1");
    reply = Run();
    EXPECT_EQ((Names{"Tarnwell"}), ItemTexts(reply, "name")) << reply;
    EXPECT_EQ(2u, reply["total"].asUInt());
    EXPECT_EQ(false, reply["items"][0]["is_share"]);
    Form("action=pelqshare_get2&offset=1&limit=1");
    reply = Run();
    EXPECT_EQ((Names{"docs"}), ItemTexts(reply, "name")) << reply;
    EXPECT_EQ("/", reply["items"][0]["path"].asString());
    EXPECT_EQ(true, reply["items"][0]["is_share"]);

    // Attribute 2 marks the folder as expired. It drops out even for admin, who is still logged
    // in.
    WriteSql("UPDATE user_table SET attribute = 2 WHERE name = '@docs';");
    Form("action=pelqshare_get");
    EXPECT_EQ((Names{"user"}), ItemTexts(Run(), "value")) << "an expired folder is no target";
}

}  // namespace
