/*
 * Sends version_enum requests to the admin handler and compares its JSON replies with the versions
 * held in the sample data. Each test starts its own StandInDaemon, then walks a table: log in as
 * the row's caller, fill the form with the row's query, run the handler and compare. Accepted
 * requests are compared through a one-line summary of the items, and the newest item of one file
 * in full. Refused requests are compared by the whole reply.
 */
#include <gtest/gtest.h>

#include <memory>

#include "adminapi/handler_fixture.h"
#include "support/standin_daemon.h"

namespace {

class VersionsTest : public HandlerTest {
protected:
    std::string SampleOptions() const override { return "--trees"; }
};

// "version_idx" and "version_updater" of each item, in order.
std::string Summary(const Json::Value& reply)
{
    std::string text;
    // A reply without "items" gives a null value here, and looping over null does nothing, so the
    // text is then empty.
    for (const Json::Value& item : reply["items"])
        text += std::to_string(item["version_idx"].asUInt()) + ":" + item["version_updater"].asString() +
                ":" + item["size"].asString() + " ";
    return text;
}

}  // namespace

TEST_F(VersionsTest, VersionsNewestFirst)
{
    // A local of the whole test, so it is still there for the last Run below.
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    const struct {
        const char* caller;
        const char* query;
        const char* summary;  // items as Summary gives them
        bool removed;
    } cases[] = {
        {"admin", "target=@docs&path=/readme.txt", "1:alice:6 2:admin:9 ", false},
        {"alice", "target=alice&path=docs/report.txt", "1:admin:5 2:alice:12 3:alice:11 ", false},
        {"alice", "target=alice&path=/docs/report.txt&node_id=11", "1:admin:5 2:alice:12 3:alice:11 ", false},
        // The newest record is the removal: listed from 2 on.
        {"alice", "target=alice&path=/docs/old.txt", "2:alice:7 3:alice:7 ", true},
        {"alice", "target=alice&path=/docs/old.txt&node_id=15", "2:alice:7 3:alice:7 ", true},
        {"alice", "target=alice&path=/docs/once.txt", "", true},
        {"alice", "target=alice&path=/docs/huge.iso", "1:alice:5000000000 ", false},  // beyond 32 bits
        {"alice", "target=@docs&path=/readme.txt", "1:alice:6 2:admin:9 ", false},
    };
    for (const auto& c : cases) {
        LogIn(c.caller);
        Form(std::string("action=version_enum&") + c.query);
        Json::Value reply = Run();
        EXPECT_TRUE(reply["success"].asBool()) << c.query << reply;
        EXPECT_EQ(Summary(reply), c.summary) << c.query;
        EXPECT_EQ(reply["is_removed"].asBool(), c.removed) << c.query;
        // An empty summary stands for a reply with no "items" member at all, not for an empty
        // list. once.txt is such a row: removed, with no earlier version to list.
        EXPECT_EQ(reply.isMember("items"), *c.summary != '\0') << c.query;
    }
    LogIn("alice");
    Form("action=version_enum&target=alice&path=/docs/report.txt");
    // Copied out of the temporary reply, so a member can be taken off below.
    Json::Value newest = Run()["items"][0];
    // The first item must be the row with the highest sync_id of node 11. Sql gives text that ends
    // in a line break, hence the one added here.
    EXPECT_EQ(std::to_string(newest["syncid"].asUInt64()) + "\n",
              Sql("view/2/view-db.sqlite", "SELECT max(sync_id) FROM version WHERE node_id = 11"));
    // Already compared with the database. What is left must match exactly, so a member added to
    // the items fails here.
    newest.removeMember("syncid");
    EXPECT_EQ(newest, ParseJson(R"({"path":"/docs/report.txt","hash":"2a1585a864d9e67627c6ae04c807a2c5",)"
                            R"("size":5,"version_idx":1,"version_updater":"admin",)"
                            R"("create_time":1699999900,"modify_time":1699999900})"));
}

TEST_F(VersionsTest, RefusedRequests)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    // A refusal without a reason. Malformed requests, unknown paths and ids that belong to another
    // node all get it.
    const std::string none = R"({"success":false})";
    // In the row with %00 the escape decodes to a NUL. Read as a C string that path would end
    // after report.txt and look valid, so the refusal needs the whole text.
    const struct {
        const char* caller;
        const char* query;
        std::string reply;
    } cases[] = {
        {"alice", "path=/docs/report.txt", none},  // no target
        {"alice", "target=alice&node_id=11", none},  // no path
        {"alice", "target=alice&path=/docs/../private/plan.txt", none},
        {"alice", "target=alice&path=/docs/report.txt%00/../../x", none},
        {"alice", "target=@nosuch&path=/a", R"({"success":false,"errinfo":{"sec":"warning","key":"error_not_mounted"}})"},
        {"admin", "target=@media&path=/a",
         R"({"success":false,"errinfo":{"sec":"warning","key":"err_nq_service_disabled","msg":"share media is not enabled"}})"},
        {"bob", "target=@docs&path=/readme.txt",
         R"({"success":false,"errinfo":{"sec":"warning","key":"error_privilege_not_enough","msg":"bob has no right on share docs"}})"},
        {"alice", "target=alice&path=/docs/secret.txt",
         R"({"success":false,"errinfo":{"sec":"warning","key":"error_privilege_not_enough"}})"},
        // An id is taken only for the node of the path checked.
        {"alice", "target=alice&path=/docs/report.txt&node_id=12", none},
        {"admin", "target=@docs&path=/readme.txt&node_id=12", none},
        {"alice", "target=alice&path=/docs/nothing", none},
    };
    for (const auto& c : cases) {
        LogIn(c.caller);
        Form(std::string("action=version_enum&") + c.query);
        // Whole replies are compared, so a refusal that carried more than the expected members
        // would fail too.
        EXPECT_EQ(Run(), ParseJson(c.reply)) << c.caller << " " << c.query;
    }
}
