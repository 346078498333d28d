#include <gtest/gtest.h>

#include <memory>

#include "adminapi/handler_fixture.h"
#include "support/standin_daemon.h"

namespace {

// The tests seed nothing themselves: the node ids in their queries, such as 10, 15 and 31, are
// those of the sample built with this option.
class NodeListingTest : public HandlerTest {
protected:
    std::string SampleOptions() const override { return "--trees"; }
};

// The items' names, in order.
std::string Names(const Json::Value& reply)
{
    // Joins the names with single spaces in reply order, so one comparison covers both the choice
    // of items and their sorting. An empty list gives "".
    std::string names;
    for (const Json::Value& item : reply["items"])
        names += (names.empty() ? "" : " ") + item["name"].asString();
    return names;
}

}  // namespace

TEST_F(NodeListingTest, ChildrenPageByPage)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    // alice's /docs (node 10): nine children; a removed file with only its
    // removal record (once.txt) and a file without a version (new.txt) are
    // not shown, yet counted.
    const std::string docs = "broken.txt ghost.txt huge.iso old.txt report.txt secret.txt shared.txt";
    // An empty or unknown sort direction means ascending, and "DeSc" shows that letter case does
    // not matter there. It does for `recursive`: "TRUE" does not search below the root, so
    // plan.txt is not found.
    const struct {
        const char* caller;
        const char* query;
        std::string names;
        // Counted before paging and before the hidden files are dropped: /docs shows seven names
        // but reports 9, also with `limit=2`. A pattern does narrow it, as `s*` gives 2.
        unsigned total;
    } cases[] = {
        {"alice", "target=alice&node_id=10&sort_by=name&sort_direction=asc", docs, 9},
        {"alice", "target=alice&path=/docs&sort_by=name&sort_direction=", docs, 9},
        {"alice", "target=alice&path=docs/&sort_by=name&sort_direction=up", docs, 9},
        {"alice", "target=alice&node_id=10&sort_by=name&sort_direction=DeSc",
         "shared.txt secret.txt report.txt old.txt huge.iso ghost.txt broken.txt", 9},
        {"alice", "target=alice&node_id=10&sort_by=name&sort_direction=asc&limit=2&offset=1",
         "ghost.txt huge.iso", 9},
        {"alice", "target=alice&node_id=10&sort_by=name&sort_direction=asc&pattern=s*",
         "secret.txt shared.txt", 2},
        // A path the store does not know lists the root.
        {"alice", "target=alice&path=/unknown&sort_by=name&sort_direction=asc", "docs lost private", 3},
        {"alice", "target=alice&sort_by=name&sort_direction=asc", "docs lost private", 3},
        {"alice", "target=alice&sort_by=name&sort_direction=asc&recursive=true&pattern=*plan*", "plan.txt", 1},
        {"alice", "target=alice&sort_by=name&sort_direction=asc&recursive=TRUE&pattern=*plan*", "", 0},
        {"admin", "target=@docs&sort_by=name&sort_direction=asc", "board readme.txt", 2},
        {"bob", "target=bob", "notes.txt", 1},
    };
    for (const auto& c : cases) {
        LogIn(c.caller);
        Form(std::string("action=list_node&") + c.query);
        Json::Value reply = Run();
        ASSERT_TRUE(reply["success"].asBool()) << c.query << reply;
        EXPECT_EQ(Names(reply), c.names) << c.query;
        EXPECT_EQ(reply["total"].asUInt(), c.total) << c.query;
    }
    LogIn("alice");
    Form("action=list_node&target=alice&path=/docs&sort_by=name&sort_direction=asc&pattern=old*");
    // A removed file is still listed, with its version count as a number. The id is text, and the
    // path has no leading slash.
    EXPECT_EQ(Run()["items"][0], ParseJson(R"({"node_id":"15","name":"old.txt","path":"docs/old.txt",)"
                                       R"("mtime":1699999600,"v_file_size":7,"is_dir":false,)"
                                       R"("is_removed":true,"ver_cnt":2})"));
    Form("action=list_node&target=alice&pattern=docs");
    Json::Value folder = Run()["items"][0];
    // The two members are taken out because the comparison covers the whole object and this test
    // fixes no values for them. For a folder the version count is the text "-".
    folder.removeMember("mtime");
    folder.removeMember("v_file_size");
    EXPECT_EQ(folder, ParseJson(R"({"node_id":"10","name":"docs","path":"docs","is_dir":true,)"
                            R"("is_removed":false,"ver_cnt":"-"})"));
}

TEST_F(NodeListingTest, ParentsOfANode)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    LogIn("alice");
    Form("action=list_parent_node&target=alice&node_id=31");
    Json::Value reply = Run();
    // The chain runs from the root down to the asked node itself. The root item has a display
    // name: "Tarnwell" for alice's home, "docs" for the shared folder below.
    EXPECT_EQ(Names(reply), "Tarnwell lost found.txt");
    // The total stays 0 although three items are returned, so a client cannot use it to count
    // them.
    EXPECT_EQ(reply["total"], 0);
    // Unlike the paths from "list_node", those in this reply begin with a slash.
    EXPECT_EQ(reply["items"][1]["path"], "/lost");
    EXPECT_EQ(reply["items"][1]["is_removed"], true);
    LogIn("admin");
    Form("action=list_parent_node&target=@docs&node_id=12");
    EXPECT_EQ(Names(Run()), "docs board todo.txt");
}

TEST_F(NodeListingTest, RefusedRequests)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    // Shared by the malformed requests. An unknown path lists the root, but an empty one or one
    // with ".." is refused, and so is a sort column that is not a known name.
    const std::string err_sys = R"({"success":false,"errinfo":{"sec":"warning","key":"err_sys"}})";
    const struct {
        const char* caller;
        const char* query;
        std::string reply;
    } cases[] = {
        {"alice", "action=list_node", R"({"success":false,"errinfo":{"sec":"warning","key":"error_not_mounted"}})"},
        {"alice", "action=list_parent_node&target=", R"({"success":false,"errinfo":{"sec":"warning","key":"error_not_mounted"}})"},
        {"alice", "action=list_node&target=@docs",
         R"({"success":false,"errinfo":{"sec":"warning","key":"err_admin_only","msg":"docs is not admin"}})"},
        {"alice", "action=list_node&target=alice&path=/docs/../private", err_sys},
        {"alice", "action=list_node&target=alice&path=", err_sys},
        {"alice", "action=list_node&target=alice&sort_by=name;DROP", err_sys},
        {"alice", "action=list_parent_node&target=alice&node_id=999", err_sys},
    };
    for (const auto& c : cases) {
        LogIn(c.caller);
        Form(c.query);
        // The whole reply is compared, so a refusal that also carried items or a total would fail.
        EXPECT_EQ(Run(), ParseJson(c.reply)) << c.query;
    }
}
