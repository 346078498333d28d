/*
 * Checks the activity log from the arguments of a request to the JSON reply. The plain tests cover
 * three steps of a listing on their own: type text to type numbers, page arguments to a limit and
 * offset for the store, and one entry to the item a given reader sees. The fixture tests send
 * whole requests against a sample log of 3000 entries and check the reply or the stored rows. Some
 * of them clear, refill or drop the log table, so the order of steps within a test matters.
 */
#include "adminapi/activity_log.h"

#include <climits>
#include <filesystem>
#include <json/writer.h>
#include <memory>
#include <vector>

#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "support/command_output.h"

namespace {

// The user name and time are fixed, so the items built from these entries share the beginning that
// ItemOfEachKindOfEntry keeps in one constant.
db::Log Entry(int type, uint64_t view, const char* share, int share_type,
              std::vector<std::string> s_args, std::vector<std::string> p_args)
{
    db::Log entry;
    entry.type = type;
    entry.username = "alice";
    entry.view_id = view;
    entry.share_name = share;
    entry.share_type = share_type;
    entry.time = 7;
    entry.s_args = std::move(s_args);
    entry.p_args = std::move(p_args);
    return entry;
}

}  // namespace

TEST(ActivityLog, TypesAskedFor)
{
    // The text is split at commas and keeps its order, with 6 added right behind a 5: "7,5" gives
    // 7, 5, 6. A part that is no number counts as 0, so "," gives two zeros, and letters after a
    // number are dropped.
    const struct {
        const char* text;
        std::vector<int> types;
    } cases[] = {
        {"", {}},           {"5", {5, 6}},         {"5,7", {5, 6, 7}},   {"4,x,16", {4, 0, 16}},
        {"12ab", {12}},     {",", {0, 0}},         {"7,5", {7, 5, 6}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseLogTypes(c.text), c.types) << c.text;
}

TEST(ActivityLog, PageAskedOfTheStore)
{
    // Page mode asks for six pages plus one entry from start on: 6 x 10 + 1 = 61, and a size of -5
    // gives -29. Whole-log mode ignores start and works from count: 2500 entries at 1000 a page
    // leave a remainder of 500, read at offset 0. With no remainder it takes a full page at count
    // minus page size, so 2000 gives offset 1000.
    const struct {
        bool page_mode;
        int page_size, start;
        unsigned count;
        bool ok;
        int limit, offset;
    } cases[] = {
        {true, 10, 20, 0, true, 61, 20},         // six pages ahead plus one
        {true, 0, 5, 0, true, 1, 5},
        {true, INT_MAX, 0, 0, true, INT_MAX, 0},  // held, never wrapped
        {true, -5, 0, 0, true, -29, 0},          // the store refuses it
        {false, 1000, 20, 2500, true, 500, 0},   // the oldest, partial page
        {false, 1000, 0, 2000, true, 1000, 1000},  // the newest page, not every entry
        {false, 1000, 0, 1000, true, 1000, 0},
        {false, 1000, 0, 0, true, 0, 0},
        {false, 0, 0, 2500, false, -7, -7},      // no page size, no remainder
        {false, -3, 0, 2500, false, -7, -7},
    };
    for (const auto& c : cases) {
        // The outputs start at -7 so that the refused rows can show that both were left untouched.
        int limit = -7, offset = -7;
        EXPECT_EQ(LogPageLimits(c.page_mode, c.page_size, c.start, c.count, limit, offset), c.ok)
            << c.page_size << " " << c.count;
        EXPECT_EQ(limit, c.limit) << c.page_size << " " << c.count;
        EXPECT_EQ(offset, c.offset) << c.page_size << " " << c.count;
    }
}

TEST(ActivityLog, ItemOfEachKindOfEntry)
{
    // The first field marks an administrator, the second is the reader's own view. Comparing that
    // view with the entry's decides whether a home is accessible; a reader with view 0 must not
    // match an entry with view 0.
    const LogReader admin{true, 1};
    const LogReader alice{false, 2};
    const LogReader nobody{false, 0};  // not a sync user
    const char* common = R"("username":"alice","time":7,)";
    // In the node rows, p1 keeps its id only if nothing speaks against a link to the node. It is
    // emptied for a plain user on a share, for another's home, for a "1" in p2 and for type 5. The
    // row with type 1 is not about a node, so its p1 passes unchanged and it gets no link fields.
    const struct {
        const char* what;
        db::Log entry;
        // The reader also shapes the link to a local home: a plain user gets "/home/Tarnwell",
        // while the administrator gets bob's home by name, "/homes/bob/Tarnwell".
        LogReader reader;
        // Type 17 carries two paths. If their folders differ, s4 and s5 name them and p4 and p5
        // match accessable: "/a/x" to "/b/x" gives "/a" and "/b". A file in the root gives "/",
        // and a bare "x" stays "x". A rename within one folder has none of these fields.
        const char* expected;  // after "{" + common
    } cases[] = {
        {"not about a node", Entry(1, 0, "", 0, {"local", "bob"}, {"1"}), admin,
         R"("type":1,"target":"user","share_name":"","share_type":0,"s1":"local","s2":"bob","p1":"1"})"},
        {"share, user", Entry(4, 3, "docs", 1, {"/a.txt"}, {"10", "0"}), alice,
         R"("type":4,"target":"@docs","share_name":"docs","share_type":1,"s1":"/a.txt","p1":"",)"
         R"("p2":"0","briarcase_link_prefix":"/docs","accessable":true})"},
        {"share, administrator", Entry(4, 3, "docs", 1, {"/a.txt"}, {"10", "0"}), admin,
         R"("type":4,"target":"@docs","share_name":"docs","share_type":1,"s1":"/a.txt","p1":"10",)"
         R"("p2":"0","briarcase_link_prefix":"/docs","accessable":true})"},
        {"flagged second argument", Entry(13, 3, "docs", 1, {"/a.txt"}, {"10", "1"}), admin,
         R"("type":13,"target":"@docs","share_name":"docs","share_type":1,"s1":"/a.txt","p1":"",)"
         R"("p2":"1","briarcase_link_prefix":"/docs","accessable":true})"},
        {"own home", Entry(16, 2, "alice", 0, {"/r.txt"}, {"11", "0"}), alice,
         R"("type":16,"target":"user","share_name":"alice","share_type":0,"s1":"/r.txt","p1":"11",)"
         R"("p2":"0","briarcase_link_prefix":"/home/Tarnwell","accessable":true})"},
        {"another's home", Entry(16, 4, "bob", 0, {"/r.txt"}, {"11", "0"}), admin,
         R"("type":16,"target":"user","share_name":"bob","share_type":0,"s1":"/r.txt","p1":"",)"
         R"("p2":"0","briarcase_link_prefix":"/homes/bob/Tarnwell","accessable":false})"},
        {"view 0 is nobody's home", Entry(4, 0, "bob", 0, {"/r.txt"}, {"11"}), nobody,
         R"("type":4,"target":"user","share_name":"bob","share_type":0,"s1":"/r.txt","p1":"",)"
         R"("briarcase_link_prefix":"/home/Tarnwell","accessable":false})"},
        {"LDAP user's home", Entry(14, 5, "carol", 2, {}, {}), admin,
         R"("type":14,"target":"user","share_name":"carol","share_type":2,"p1":"",)"
         R"("briarcase_link_prefix":"/ldap/carol/Tarnwell","accessable":false})"},
        {"domain user without a home", Entry(15, 6, "dave", 3, {}, {}), admin,
         R"("type":15,"target":"user","share_name":"dave","share_type":3,"p1":"",)"
         R"("briarcase_link_prefix":"","accessable":false})"},
        {"deleted for good", Entry(5, 2, "alice", 0, {"/r.txt"}, {"11"}), alice,
         R"("type":5,"target":"user","share_name":"alice","share_type":0,"s1":"/r.txt","p1":"",)"
         R"("briarcase_link_prefix":"/home/Tarnwell","accessable":true})"},
        {"moved between folders", Entry(17, 2, "alice", 0, {"/a/x", "/b/x"}, {"1", "0", "2"}), alice,
         R"("type":17,"target":"user","share_name":"alice","share_type":0,"s1":"/a/x","s2":"/b/x",)"
         R"("p1":"1","p2":"0","p3":"2","briarcase_link_prefix":"/home/Tarnwell","accessable":true,)"
         R"("s4":"/a","s5":"/b","p4":true,"p5":true})"},
        {"renamed in its folder", Entry(17, 2, "alice", 0, {"/a/x", "/a/y"}, {"1", "1", "2"}), alice,
         R"("type":17,"target":"user","share_name":"alice","share_type":0,"s1":"/a/x","s2":"/a/y",)"
         R"("p1":"","p2":"1","p3":"","briarcase_link_prefix":"/home/Tarnwell","accessable":true})"},
        {"moved from a bare name", Entry(17, 4, "bob", 0, {"x", "/b/y"}, {"1"}), admin,
         R"("type":17,"target":"user","share_name":"bob","share_type":0,"s1":"x","s2":"/b/y",)"
         R"("p1":"","p3":"","briarcase_link_prefix":"/homes/bob/Tarnwell","accessable":false,)"
         R"("s4":"x","s5":"/b","p4":false,"p5":false})"},
        {"moved from the root", Entry(17, 2, "alice", 0, {"/x", "/b/y"}, {}), alice,
         R"("type":17,"target":"user","share_name":"alice","share_type":0,"s1":"/x","s2":"/b/y",)"
         R"("briarcase_link_prefix":"/home/Tarnwell","accessable":true,"s4":"/","s5":"/b",)"
         R"("p4":true,"p5":true})"},
    };
    for (const auto& c : cases) {
        // Starts empty for each row, so the checks below see only the lookups made for this item.
        std::vector<std::pair<std::string, int>> asked;
        // Knows a home for carol only. The domain user dave gets an empty answer, and his link
        // prefix must then be empty too.
        HomePathLookup homes = [&asked](const std::string& name, int kind) -> std::string {
            asked.emplace_back(name, kind);
            return name == "carol" ? "/ldap/carol" : "";
        };
        // Through its text, as the browser gets it (unsigned and int alike).
        Json::Value item = ParseJson(Json::writeString(Json::StreamWriterBuilder(), LogItem(c.entry, c.reader, homes)));
        EXPECT_EQ(item, ParseJson(std::string("{") + common + c.expected)) << c.what << ": " << item;
        // Only an administrator's links to LDAP (8) and domain (2) homes ask.
        if (c.entry.share_type == 2 || c.entry.share_type == 3)
            EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{
                                 {c.entry.share_name, c.entry.share_type == 2 ? 8 : 2}}))
                << c.what;
        else
            EXPECT_TRUE(asked.empty()) << c.what;
    }
}

class ActivityLogTest : public HandlerTest {
protected:
    std::string SampleOptions() const override { return "--trees"; }
    // The default condition "1" holds for each row and so counts the whole table. The result is
    // text with a newline, hence "3000\n" in the comparisons.
    std::string Entries(const char* where = "1")
    {
        return Sql("log-db.sqlite",
                   std::string("SELECT count(*) FROM log WHERE ") + where);
    }
};

TEST_F(ActivityLogTest, EventsAreAFixedSample)
{
    Form("action=event_enum");
    // Compared whole: neither the paths nor the times of these two items come from the sample log.
    EXPECT_EQ(Run(), ParseJson(R"({"success":true,"total":2,"items":[)"
                           R"({"event_path":"file1","event_time":"2011/01/01 00:00:06 PM","event_status":"Edit"},)"
                           R"({"event_path":"file2","event_time":"2011/01/01 00:00:08 PM","event_status":"Add"}]})"));
}

// Three deletions run against the same log: one refused for the caller, one failing in the store
// and one that works. The first two must leave all 3000 entries in place.
TEST_F(ActivityLogTest, OnlyAnAdministratorClearsTheLog)
{
    LogIn("alice");
    PostForm("action=log_delete");
    Json::Value reply = Run();
    EXPECT_EQ(reply, ParseJson(R"({"success":false,"errinfo":{"sec":"warning","key":"err_admin_only"}})"));
    EXPECT_EQ(Entries(), "3000\n");

    // A store that refuses the deletion: nothing cleared, nothing audited.
    const std::string log_db = SyncRoot() + "/log-db.sqlite";
    // RAISE(ABORT) makes the DELETE fail and undoes what the statement had changed. The "ok" is
    // printed only if sqlite3 succeeded, so a trigger that could not be created ends the test
    // here.
    ASSERT_EQ(CommandOutput("sqlite3 '" + log_db + "' \"CREATE TRIGGER refuse BEFORE DELETE ON log "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;\" && echo ok"),
              "ok\n");
    LogIn("admin");
    PostForm("action=log_delete");
    EXPECT_EQ(Run(), ParseJson(R"({"success":false,"errinfo":{"sec":"warning","key":"err_sys"}})"));
    EXPECT_EQ(Entries(), "3000\n");
    // The trigger has to go first, or the deletion below would be refused as well.
    ASSERT_EQ(CommandOutput("sqlite3 '" + log_db + "' 'DROP TRIGGER refuse;' && echo ok"), "ok\n");

    PostForm("action=log_delete");
    EXPECT_EQ(Run(), ParseJson(R"({"success":true})"));
    // What is left is the one entry that says who cleared it.
    EXPECT_EQ(Sql("log-db.sqlite", "SELECT type, uid, username, view_id, share_name, share_type, "
                                   "s_args, p_args FROM log"),
              "11|1024|admin|0||0|[]|[]\n");
}

TEST_F(ActivityLogTest, PagesOfTheLog)
{
    // Entries: 1000 of type 4 (alice, view 2), 800 of type 5 (admin, docs),
    // 500 of type 17 (bob, view 4), 300 of type 1 (admin, no view), 400 of
    // type 16 (alice, view 2); one a second from 1700000000, in that order.
    const struct {
        const char* caller;
        // Without "limit" a page holds 1000 entries, and without "get_all" the whole-log mode
        // applies. The keyword BOB finds bob's 500 entries, so case is ignored.
        const char* query;
        // In page mode, start=20 with limit=10 finds 61 rows, and 20 + 61 = 81. With start=2990
        // only 10 rows are left, which gives 3000.
        unsigned total;
        // The extra rows fetched in page mode count towards total but are not listed: limit=0
        // still fetches 6 x 0 + 1 = 1 row, so total is 1 with no items.
        unsigned items;
        // Entry n, counted from 0, has the time 1700000000 + n. The newest is therefore
        // 1700002999, and start=20 begins at 1700002979. With limit=7 the page is the oldest four
        // entries, newest first, so it begins at 1700000003.
        int first_time;  // of the first item; 0 when there is none
        int first_type;
    } cases[] = {
        // Whole-log mode: the store's count, newest first.
        {"admin", "share_type=all", 3000, 1000, 1700002999, 16},
        {"admin", "share_type=all&limit=7", 3000, 4, 1700000003, 4},  // 3000 = 428 x 7 + 4
        {"admin", "share_type=all&get_all=true&limit=1000", 3000, 1000, 1700002999, 16},
        // Page mode: "start" + what the store returned (six pages ahead plus one).
        {"admin", "share_type=all&get_all=false&limit=10&start=20", 81, 10, 1700002979, 16},
        {"admin", "share_type=all&get_all=false&limit=10&start=2990", 3000, 10, 1700000009, 4},
        {"admin", "share_type=all&get_all=false&limit=0", 1, 0, 0, 0},
        // Types: 5 brings 6; a type nobody wrote lists nothing.
        {"admin", "share_type=all&log_type=5", 800, 800, 1700001799, 5},
        {"admin", "share_type=all&log_type=17,1", 800, 800, 1700002599, 1},
        {"admin", "share_type=all&log_type=9", 0, 0, 0, 0},
        {"admin", "share_type=all&keyword=BOB", 500, 500, 1700002299, 17},
        {"admin", "share_type=all&datefrom=1700002990&dateto=1700002994", 5, 5, 1700002994, 16},
        // A view: the target's; an administrator whose target fails the
        // check lists every view.
        {"admin", "target=@docs", 800, 800, 1700001799, 5},
        {"admin", "target=@media", 3000, 1000, 1700002999, 16},
        {"admin", "", 0, 0, 0, 0},  // the administrator's own view has no entries
        // A user sees only the own view's entries, whatever the target.
        {"alice", "share_type=all", 1400, 400, 1700000399, 4},  // 1400 = 1000 + 400
        {"alice", "target=@docs&share_type=all&limit=1400", 1400, 1400, 1700002999, 16},
        {"bob", "", 500, 500, 1700002299, 17},
    };
    for (const auto& c : cases) {
        LogIn(c.caller);
        Form(std::string("action=log_enum&") + c.query);
        Json::Value reply = Run();
        const std::string what = std::string(c.caller) + " " + c.query;
        ASSERT_TRUE(reply["success"].asBool()) << what << reply;
        EXPECT_EQ(reply["total"].asUInt(), c.total) << what;
        // Ends the test on a wrong size, so the first item below is read only from a page known to
        // hold one.
        ASSERT_EQ(reply["items"].size(), c.items) << what;
        if (c.items > 0) {
            EXPECT_EQ(reply["items"][0]["time"].asInt(), c.first_time) << what;
            EXPECT_EQ(reply["items"][0]["type"].asInt(), c.first_type) << what;
        }
    }
}

TEST_F(ActivityLogTest, DirectoryUsersLinkIntoTheirHomes)
{
    // carol is an LDAP user whose home is on the volume; lena's home is gone.
    appliance::Description description = *appliance::CurrentDescription();
    // Both users get a home path in the description, but only carol's folder is created further
    // down. That difference decides which of them gets a link.
    for (const char* name : {"carol", "lena"}) {
        appliance::User user;
        user.name = name;
        // The list grows with each user added, so the two uids differ by one.
        user.uid = 2000 + static_cast<uint32_t>(description.users.size());
        user.home = root_.Under("/volume1/homes/") + name;
        user.kind = appliance::kLdapAccount;
        description.users.push_back(user);
    }
    description.home_service = {true, false, true};
    ASSERT_EQ(0, description.Save());
    std::filesystem::create_directories(root_.Under("/volume1/homes/carol"));
    // The old entries go first, so the listing holds just these two rows. Type 14 concerns a node,
    // which makes the item carry a link prefix. The listing is newest first, so carol with time 2
    // comes before lena with time 1.
    ASSERT_EQ(CommandOutput("sqlite3 '" + SyncRoot() + "/log-db.sqlite' <<'SQL'\n"
                            "DELETE FROM log;\n"
                            "INSERT INTO log (type, username, view_id, share_name, share_type, time, s_args, p_args)"
                            " VALUES (14, 'carol', 9, 'carol', 2, 2, '[\"/a\"]', '[\"\"]'),"
                            " (14, 'lena', 10, 'lena', 2, 1, '[\"/a\"]', '[\"\"]');\n"
                            "SQL\necho ok"),
              "ok\n");
    Form("action=log_enum&share_type=all");
    Json::Value reply = Run();
    ASSERT_EQ(reply["items"].size(), 2u) << reply;
    // The volume part of the home path is dropped: "/volume1/homes/carol" becomes "/homes/carol"
    // before the folder name is added.
    EXPECT_EQ(reply["items"][0]["briarcase_link_prefix"], "/homes/carol/Tarnwell");
    EXPECT_EQ(reply["items"][1]["briarcase_link_prefix"], "") << "no home, no prefix";
}

TEST_F(ActivityLogTest, RefusalsAndFailures)
{
    // bob has no right on docs.
    LogIn("bob");
    Form("action=log_enum&target=@docs");
    // This refusal carries no errinfo, unlike the ones below. An administrator whose target fails
    // the check is not refused but sees every view, as PagesOfTheLog shows.
    EXPECT_EQ(Run(), ParseJson(R"({"success":false})"));
    // No page size in whole-log mode: an orderly refusal.
    LogIn("admin");
    // LogPageLimits returns false for a size of 0 or less, before a remainder is taken. The text
    // "x" must end in the same refusal.
    for (const char* limit : {"0", "-3", "x"}) {
        Form(std::string("action=log_enum&share_type=all&limit=") + limit);
        EXPECT_EQ(Run(), ParseJson(R"({"success":false,"errinfo":{"sec":"warning","key":"err_sys"}})"))
            << limit;
    }
    // A store that cannot be read.
    ASSERT_EQ(CommandOutput("sqlite3 '" + SyncRoot() + "/log-db.sqlite' 'DROP TABLE log;' && echo ok"),
              "ok\n");
    // Comes last because the log cannot be read once its table is dropped. Both modes are tried,
    // since they work out the total and the limits in different ways.
    for (const char* get_all : {"true", "false"}) {
        Form(std::string("action=log_enum&share_type=all&get_all=") + get_all);
        EXPECT_EQ(Run(), ParseJson(R"({"success":false,"errinfo":{"sec":"warning","key":"err_sys"}})"))
            << get_all;
    }
}
