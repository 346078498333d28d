/*
 * Runs the client list and unlink actions through the handler fixture and checks the JSON reply,
 * what reached the peers and what was written to the audit log. Set-up puts the same three
 * sessions in the appliance description and in session_table, so that listing and unlinking deal
 * with matching identifiers. A test starts the peers it needs, picks a login, sets one request
 * with Form or PostForm and calls Run. Only then does it read the peers' records, which show what
 * was sent and, just as important, what was held back.
 */
#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "pkgctl/package_paths.h"
#include "support/command_output.h"
#include "support/peer_process.h"
#include "support/standin_daemon.h"
#include "support/text_file.h"

namespace {

// Sessions of the sample accounts: two of alice's, one of admin's, each
// with its row in the user database and its client at the service task.
const char kAlice1[] = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const char kAlice2[] = "a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2";
const char kAdmin1[] = "d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1";

class ClientsTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        appliance::Description d = *appliance::CurrentDescription();
        // By address the clients run c1, c2, c3, but by name they run desk, laptop, server, so a
        // sort by name cannot pass by merely keeping the stored order.
        d.clients = {{"c1", kAlice1, "alice", "10.0.0.1", "laptop", "2026-12-01 10:00", "online", false},
                     {"c2", kAlice2, "alice", "10.0.0.2", "desk", "2026-12-02 10:00", "idle", true},
                     {"c3", kAdmin1, "admin", "10.0.0.3", "server", "2026-12-03 10:00", "online", false}};
        ASSERT_EQ(0, d.Save());
        // The uid comes from a subquery by name, so no user number is fixed here; a name absent
        // from user_table would give NULL.
        for (const auto& [id, user, client] : {std::tuple{kAlice1, "alice", "laptop"},
                                               std::tuple{kAlice2, "alice", "desk"},
                                               std::tuple{kAdmin1, "admin", "server"}})
            WriteSql("INSERT INTO session_table (uid, group_id, client, ip, sess_id) VALUES ((SELECT id FROM "
                     "user_table WHERE name = '" + std::string(user) + "'), 1, '" + client + "', 'ip', '" + id +
                     "');");
        WriteText(EnabledMarkerPath(), "");
        WriteText(EnableStatusPath(), "status=\"done\"\n");
    }

    void WriteSql(const std::string& sql)
    {
        // Errors are folded into the output, so an empty result means the statement ran without
        // complaint. The SQL sits inside shell double quotes: use single quotes for its strings,
        // and no double quote, dollar sign or backtick.
        ASSERT_EQ("", CommandOutput("sqlite3 '" + SyncRoot() + "/user-db.sqlite' \"" + sql + "\" 2>&1"));
    }

    std::string Sessions() { return Sql("user-db.sqlite", "SELECT sess_id FROM session_table ORDER BY sess_id"); }
    std::string Audit() { return Sql("log-db.sqlite", "SELECT type, username, s_args FROM log ORDER BY id"); }

    // The sync server's user-database socket, answering every request with
    // `reply` and recording it.
    std::unique_ptr<PeerProcess> SyncServer(const std::string& reply)
    {
        auto peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            "--socket", UserDbSocketPath(), "--mode", "reply", "--reply", reply, "--log", sync_log_});
        // ASSERT_TRUE cannot be used in a function that returns a value, so a peer that is not
        // ready is recorded as a failure and still returned.
        EXPECT_TRUE(peer->Ready());
        return peer;
    }
    std::string SyncRequests() { return ReadText(sync_log_); }

    static std::vector<std::string> SessionIdsOf(const Json::Value& reply)
    {
        // The order of the items is kept, so comparing the result with an expected list checks
        // sorting too. A reply without items gives an empty list.
        std::vector<std::string> ids;
        for (const Json::Value& item : reply["items"])
            ids.push_back(item["client_session_id"].asString());
        return ids;
    }

    // root_ belongs to the base class and is therefore constructed before this initializer uses
    // it.
    std::string sync_log_ = root_.Under("/sync-server.jsonl");
};

using Ids = std::vector<std::string>;

std::string Compact(const Json::Value& value)
{
    // Empty indentation puts the value on one line. Json::Value keeps object members sorted by
    // key, so expected texts must list their keys alphabetically.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

TEST_F(ClientsTest, ListShowsWhatTheServiceTaskGivesTheCaller)
{
    StandInDaemon service("vesk_service");
    ASSERT_TRUE(service.Ready());
    // In the third case the names in descending order are server, laptop, desk; start=1 with
    // limit=1 leaves laptop, which is kAlice1, while the total stays 3 because it ignores paging.
    struct Case {
        const char* user;
        const char* query;
        Ids ids;
        unsigned total;
    } cases[] = {
        {"admin", "action=client_enum", {kAlice1, kAlice2, kAdmin1}, 3},
        {"alice", "action=client_enum", {kAlice1, kAlice2}, 2},
        {"admin", "action=client_enum&sort=client_name&dir=desc&start=1&limit=1", {kAlice1}, 3},
        {"admin", "action=client_enum&sort=client_ip&dir=DESC", {kAdmin1, kAlice2, kAlice1}, 3},
    };
    for (const Case& c : cases) {
        LogIn(c.user);
        Form(c.query);
        Json::Value reply = Run();
        EXPECT_EQ(true, reply["success"]) << c.query << reply;
        EXPECT_EQ(c.ids, SessionIdsOf(reply)) << c.query << reply;
        EXPECT_EQ(c.total, reply["total"].asUInt()) << c.query;
    }
    // One record per case, in the order of the cases. The first shows the values used when the
    // query gives none: limit 50, start 0 and empty sort fields.
    std::vector<Json::Value> seen = service.Records(4);
    EXPECT_EQ(R"({"cgi_action":"enum_client","is_admin":1,"limit":50,"sort_by":"","sort_order":"","start":0,"user":"admin"})",
              Compact(seen[0]["value"]));
    EXPECT_EQ(0, seen[1]["value"]["is_admin"].asInt());
    EXPECT_EQ("alice", seen[1]["value"]["user"].asString());
    // The query said "desc"; the direction goes out in upper case.
    EXPECT_EQ("DESC", seen[2]["value"]["sort_order"].asString());
    EXPECT_EQ(2u, seen[0]["header"].asUInt());

    // The last case left admin logged in, so the unsorted first item is c1.
    Form("action=client_enum&limit=1");
    Json::Value item = Run()["items"][0];
    EXPECT_EQ("c1", item["client_id"].asString());
    EXPECT_EQ("10.0.0.1", item["client_ip"].asString());
    EXPECT_EQ("laptop", item["client_name"].asString());
    EXPECT_EQ("2026-12-01 10:00", item["login_time"].asString());
    EXPECT_EQ("online", item["client_status"].asString());
    EXPECT_EQ(false, item["client_is_relay"]);
}

TEST_F(ClientsTest, ListWithoutTotalCountsItems)
{
    StandInDaemon service("vesk_service", {"no-total"});
    ASSERT_TRUE(service.Ready());
    Form("action=client_enum&limit=2");
    Json::Value reply = Run();
    // Three sessions exist, but the page holds two, and the total falls back to that number.
    EXPECT_EQ(2u, reply["total"].asUInt()) << reply;
}

TEST_F(ClientsTest, BadFieldsNeverReachTheServiceTask)
{
    StandInDaemon service("vesk_service");
    ASSERT_TRUE(service.Ready());
    // The values cover an unknown or malformed sort field, a direction that is neither asc nor
    // desc, and numbers that are negative, not digits, empty or too large.
    for (const char* query : {"sort=client_ip;drop", "sort=uid", "dir=up", "start=-1", "limit=ten", "start=",
                              "limit=99999999999"}) {
        Form(std::string("action=client_enum&") + query);
        Json::Value reply = Run();
        EXPECT_EQ(false, reply["success"]) << query;
        EXPECT_EQ("err_sys", reply["errinfo"]["key"].asString()) << query;
    }
    EXPECT_TRUE(service.Records().empty());
}

TEST_F(ClientsTest, UnreachableServiceTaskFailsWithoutErrinfo)
{
    // The empty mode starts no daemon at all. The pointer lives inside the loop, so each daemon is
    // gone before the next mode is tried.
    for (const char* mode : {"", "no-reply", "cut-reply"}) {
        std::unique_ptr<StandInDaemon> service;
        if (*mode) {
            service = std::make_unique<StandInDaemon>("vesk_service", std::vector<std::string>{mode});
            ASSERT_TRUE(service->Ready());
        }
        Form("action=client_enum");
        Json::Value reply = Run();
        EXPECT_EQ(false, reply["success"]) << mode << reply;
        EXPECT_FALSE(reply.isMember("errinfo")) << mode;

        // Unlinking depends on the service task as well, so it must fail in the same modes and
        // leave no audit record.
        PostForm(std::string("action=client_unlink&client_session_id=") + kAlice1);
        reply = Run();
        EXPECT_EQ(false, reply["success"]) << mode << reply;
        EXPECT_EQ(Ids{}, SessionIdsOf(reply));
    }
    EXPECT_EQ("", Audit());
}

TEST_F(ClientsTest, UnlinkEndsOnlySessionsTheCallerSees)
{
    StandInDaemon service("vesk_service");
    ASSERT_TRUE(service.Ready());
    auto sync = SyncServer(R"({"result": 0})");
    LogIn("alice");
    // Her own, an empty piece, a foreign one, an unknown one.
    PostForm(std::string("action=client_unlink&user=admin&client_session_id=") + kAlice1 + ",," + kAdmin1 +
             ",ffff");
    Json::Value reply = Run();
    EXPECT_EQ(true, reply["success"]) << reply;
    // The foreign and the unknown identifier are dropped without an error: the reply is a success
    // and neither appears in what the sync server received.
    std::string requests = SyncRequests();
    EXPECT_NE(std::string::npos, requests.find(std::string(R"("session_id": ")") + kAlice1)) << requests;
    EXPECT_EQ(std::string::npos, requests.find(kAdmin1)) << requests;
    EXPECT_EQ(std::string::npos, requests.find("ffff")) << requests;
    EXPECT_EQ("3|alice|[\"alice\",\"laptop\"]\n", Audit());
    // Before unlinking, the action asks the service task for the caller's sessions, with limit 0
    // and no sort fields, unlike the listing's limit of 50.
    std::vector<Json::Value> seen = service.Records(1);
    EXPECT_EQ(0u, seen[0]["value"]["limit"].asUInt());
    EXPECT_EQ("alice", seen[0]["value"]["user"].asString()) << "the login name, never the form's";
    EXPECT_FALSE(seen[0]["value"].isMember("sort_by"));

    // An empty list of sessions is a success with nothing to do, whereas the same action sent as a
    // query is refused by method.
    PostForm("action=client_unlink&client_session_id=");
    EXPECT_EQ(true, Run()["success"]);
    Form(std::string("action=client_unlink&client_session_id=") + kAlice2);
    Run();
    EXPECT_NE(std::string::npos, reply_text.find("Status: 405")) << reply_text;
}

TEST_F(ClientsTest, UnlinkStopsAtTheFirstRefusal)
{
    StandInDaemon service("vesk_service");
    ASSERT_TRUE(service.Ready());
    auto sync = SyncServer(R"({"result": -1})");
    PostForm(std::string("action=client_unlink&client_session_id=") + kAlice1 + "," + kAlice2);
    Json::Value reply = Run();
    EXPECT_EQ(false, reply["success"]) << reply;
    // The refusal of the first identifier ends the loop, and since no session was ended, no audit
    // record is written.
    std::string requests = SyncRequests();
    EXPECT_NE(std::string::npos, requests.find(kAlice1));
    EXPECT_EQ(std::string::npos, requests.find(kAlice2)) << "no further pieces";
    EXPECT_EQ("", Audit());
}

}  // namespace
