// "delfile_forever" and "delfile_by_namefilter" through the handler; the
// sqlite3 shell judges the stores.
#include "adminapi/handler_fixture.h"
#include "pkgctl/package_paths.h"
#include "support/standin_daemon.h"
#include "support/text_file.h"

namespace {

// Alice's view (2): live and removed nodes.
constexpr const char* kTree = R"({"views": [{"view_id": 2, "nodes": [
  {"path": "/live.txt", "versions": [{"content": "live"}]},
  {"path": "/gone.txt", "removed": true,
   "versions": [{"content": "one"}, {"content": "two"}, {"removal": true}]},
  {"path": "/gonedir", "dir": true, "removed": true},
  {"path": "/gonedir/in.txt", "removed": true, "versions": [{"content": "in"}]},
  {"path": "/a.log", "removed": true, "versions": [{"content": "a"}]},
  {"path": "/sub/b.LOG", "removed": true, "versions": [{"content": "b"}]},
  {"path": "/c.log", "versions": [{"content": "c"}]},
  {"path": "/a.log.txt", "removed": true, "versions": [{"content": "x"}]}]}]})";

}  // namespace

// Gives each test a freshly seeded view 2, an enabled package and alice logged in. Requests go
// through the handler, and the results are read back from the view and log databases.
class DeletionTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        ids_ = Seed(kTree);
        // A fatal failure here keeps the test body from running, so no test works with ids that
        // were never made.
        ASSERT_TRUE(ids_.isObject());
        WriteText(EnabledMarkerPath(), "");  // the package is enabled and ready
        WriteText(EnableStatusPath(), "status=\"done\"\n");
        LogIn("alice");
    }
    // Ids are looked up by view, then by path. A path that was not seeded reads as null and yields
    // "0".
    std::string Id(const char* path) const { return std::to_string(ids_["2"][path].asUInt64()); }
    // The view's node paths, sorted, and how many versions it holds.
    std::string Nodes() const
    {
        // The inner query sorts before `group_concat` joins, which gives a stable first line of
        // paths; the second line is the version count.
        return Sql("view/2/view-db.sqlite",
                   "SELECT group_concat(path, ' ') FROM (SELECT path FROM node ORDER BY path);"
                   "SELECT count(*) FROM version");
    }
    std::string Audit() const
    {
        return Sql("log-db.sqlite", "SELECT type, username, view_id, share_name, share_type, s_args, p_args "
                                    "FROM log ORDER BY id");
    }
    // `fileinfo` is pasted in as the array's raw elements, so a caller can pass several objects,
    // separated by commas.
    Json::Value Forever(const std::string& fileinfo, const std::string& target = "alice")
    {
        Json(R"({"action":"delfile_forever","target":")" + target + R"(","fileinfo":[)" + fileinfo + "]}");
        return Run();
    }
    Json::Value ids_;
};

TEST_F(DeletionTest, ForeverDeletesRemovedNodesAndSkipsLiveOnes)
{
    const std::string node = R"({"node_id":")";
    // The live node and the malformed id each stand before a valid one, which shows that skipping
    // them does not end the loop.
    Json::Value reply = Forever(node + Id("/live.txt") + R"("},)" + node + Id("/gone.txt") + R"("},{"node_id":"x1"},)" +
                                node + Id("/gonedir") + R"("},{"node_id":"987654"})");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["errinfo"]["key"], "err_sys") << "a live node and a bad id were skipped";
    // Nine versions were seeded. The three of /gone.txt and the one of /gonedir/in.txt are gone,
    // which leaves five; in.txt went with its folder although the request did not name it.
    EXPECT_EQ(Nodes(), "/ /a.log /a.log.txt /c.log /live.txt /sub /sub/b.LOG\n5\n");
    // Skipped entries leave no row, but the well-formed unknown id 987654 is logged with an empty
    // path. The second value in the last column is "1" for the folder.
    EXPECT_EQ(Audit(), "5|alice|2|alice|0|[\"/gone.txt\"]|[\"" + Id("/gone.txt") + "\",\"0\"]\n" +
                           "5|alice|2|alice|0|[\"/gonedir\"]|[\"" + Id("/gonedir") + "\",\"1\"]\n" +
                           "5|alice|2|alice|0|[\"\"]|[\"987654\",\"0\"]\n");
}

TEST_F(DeletionTest, RefusalsDeleteNothing)
{
    StandInDaemon cache("memokeepd");  // tells whether the shared folder is mounted
    ASSERT_TRUE(cache.Ready());
    struct Case {
        const char* target;
        const char* user;
        const char* key;  // "" for "success" false without "errinfo"
    };
    const Case cases[] = {
        {"", "alice", "error_not_mounted"},
        {"@docs", "alice", "err_admin_only"},  // only administrators name a shared folder
        {"alice", "old", nullptr},             // expired: refused before any action
    };
    // Taken once, before the first request, and compared after the last one, so a deletion by any
    // refused request shows up.
    const std::string before = Nodes();
    for (const Case& c : cases) {
        LogIn(c.user);
        Json::Value reply = Forever(R"({"node_id":")" + Id("/gone.txt") + R"("})", c.target);
        // With a null key the reply is not examined; for that user the test relies on the
        // unchanged nodes and the empty log.
        if (c.key) {
            EXPECT_EQ(reply["success"], false) << c.target << reply;
            EXPECT_EQ(reply["errinfo"]["key"], c.key) << c.target << reply;
        }
        // The same target is tried with the filter `*`, which would match every removed node if
        // the request got through.
        PostForm(std::string("action=delfile_by_namefilter&name_filter=*&target=") + c.target);
        reply = Run();
        if (c.key) {
            EXPECT_EQ(reply["errinfo"]["key"], c.key) << c.target << reply;
        }
    }
    // The package service off: everyone is refused.
    WriteText(EnableStatusPath(), "status=\"disabled\"\n");
    // The loop ended with the user "old" logged in. Alice has to return so that the refusal comes
    // from the disabled service and not from her account.
    LogIn("alice");
    EXPECT_EQ(Forever(R"({"node_id":")" + Id("/gone.txt") + R"("})")["errinfo"]["key"], "err_nq_service_disabled");
    EXPECT_EQ(Nodes(), before);
    EXPECT_EQ(Audit(), "");
}

TEST_F(DeletionTest, NameFilterIsAPatternOnRemovedNodesOnly)
{
    struct Case {
        const char* filter;  // as the form sends it (URL-encoded)
        const char* left;    // the view's paths afterwards
    };
    // The rows share one store and run in order, so each `left` is the starting point of the next.
    // `*.log` takes /a.log and /sub/b.LOG in whatever folder they lie, but not /a.log.txt, as the
    // whole name must match. `gone*` takes /gonedir together with in.txt.
    const Case cases[] = {
        // Nothing matches: SQL text in the filter is only text.
        {"x'%20OR%201=1%20--", "/ /a.log /a.log.txt /c.log /gone.txt /gonedir /gonedir/in.txt /live.txt /sub /sub/b.LOG"},
        {"", "/ /a.log /a.log.txt /c.log /gone.txt /gonedir /gonedir/in.txt /live.txt /sub /sub/b.LOG"},
        // Letter case is ignored; live c.log stays.
        {"*.log", "/ /a.log.txt /c.log /gone.txt /gonedir /gonedir/in.txt /live.txt /sub"},
        {"gone*", "/ /a.log.txt /c.log /live.txt /sub"},
    };
    for (const Case& c : cases) {
        PostForm(std::string("action=delfile_by_namefilter&target=alice&name_filter=") + c.filter);
        Json::Value reply = Run();
        EXPECT_EQ(reply, ParseJson(R"({"success":true})")) << c.filter;
        // Only the line of paths is compared; the version count after the line break is cut off.
        EXPECT_EQ(Nodes().substr(0, Nodes().find('\n')), c.left) << c.filter;
    }
    // Each request leaves one row with the decoded filter, even when it matched nothing, and the
    // deleted nodes are not listed.
    EXPECT_EQ(Audit(), "6|alice|2|alice|0|[\"x' OR 1=1 --\"]|[]\n"
                       "6|alice|2|alice|0|[\"\"]|[]\n"
                       "6|alice|2|alice|0|[\"*.log\"]|[]\n"
                       "6|alice|2|alice|0|[\"gone*\"]|[]\n");
    // Asked for with GET it is refused before anything runs.
    Form("action=delfile_by_namefilter&target=alice&name_filter=*");
    EXPECT_EQ(Run()["errinfo"]["key"], "err_sys");
    // `rfind` with position 0 can match only at the start, so the status must be the very first
    // thing in the reply.
    EXPECT_EQ(reply_text.rfind("Status: 405", 0), 0u) << reply_text;
}
