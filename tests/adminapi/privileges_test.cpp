#include <sys/stat.h>

#include <filesystem>

#include "adminapi/handler_fixture.h"
#include "adminapi/user_facts.h"
#include "pkgctl/package_stores.h"
#include "appliance/sdk/description.h"
#include "support/command_output.h"
#include "support/standin_daemon.h"

namespace fs = std::filesystem;

namespace {

// The sample appliance (admin and alice synced, old expired and not) with
// LDAP and domain users added, and the sync server and client daemon
// running.
class PrivilegesTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        description_ = *appliance::CurrentDescription();
        volume_ = root_.Under("/volume1");
        for (const char* name : {"carol", "lena", "CORP\\dave", "Kim"}) {
            appliance::User user;
            user.name = name;
            // The uid follows the growing list: with three sample users carol gets 2003, lena
            // 2004, CORP\dave 2005 and Kim 2006. ListsEnabledUsersDomainFirst inserts rows with
            // the same uids for carol and dave.
            user.uid = 2000 + static_cast<uint32_t>(description_.users.size());
            user.home = volume_ + "/homes/" + name;
            // The comparison is case sensitive, so CORP\dave becomes the domain account while
            // carol stays an LDAP one.
            user.kind = name[0] == 'C' ? appliance::kDomainAccount : appliance::kLdapAccount;
            description_.users.push_back(user);
            fs::create_directories(user.home);
        }
        // These two have no home. No expected page shows them, yet one of them is counted in the
        // totals.
        description_.users.push_back({"guest", 1029, 100, "", appliance::kLocalAccount, 0, false});
        description_.users.push_back({"KestrovaCMS", 1030, 100, "", appliance::kLocalAccount, 0, false});
        fs::create_directories(volume_ + "/homes/old");
        // Domain homes are the ones switched off: dave is listed as home_disabled and saving him
        // gives domain_home_disabled without more setup.
        description_.home_service = {true, false, true};
        description_.directory.ldap_bound = true;
        Save();
    }
    void Save() { ASSERT_EQ(0, description_.Save()); }

    Json::Value Enum(const std::string& query)
    {
        Form("action=privilege_enum&" + query);
        return Run();
    }
    // "user_name:user_status:user_enable" per item, then "/total".
    static std::string Items(const Json::Value& reply)
    {
        std::string text;
        for (const Json::Value& item : reply["items"])
            text += item["user_name"].asString() + ":" + item["user_status"].asString() + ":" +
                    (item["user_enable"].asBool() ? "1" : "0") + " ";
        // A reply without a total also ends in "/0", since a missing JSON value reads as 0; a case
        // expecting "/0" therefore needs its own check of success to tell an empty result from a
        // refusal.
        return text + "/" + std::to_string(reply["total"].asInt());
    }
    // Unlike Save() above, this runs the privilege_save action. priv is pasted in as raw JSON, so
    // a test can pass malformed elements such as a numeric user_name.
    Json::Value Save(const std::string& usertype, const std::string& priv)
    {
        Json(R"({"action": "privilege_save", "usertype": ")" + usertype + R"(", "priv": )" + priv + "}");
        return Run();
    }
    std::string Users() const
    {
        return Sql("user-db.sqlite", "SELECT name, user_type, watch_path FROM user_table ORDER BY id");
    }
    // The statement stands in double quotes for the shell, so SQL strings must use single quotes;
    // the backslash of CORP\dave survives there. The echo runs only if sqlite3 succeeds, so a
    // failed statement, or one that prints rows, fails the comparison.
    void ChangeUsers(const std::string& sql) const
    {
        ASSERT_EQ(CommandOutput("sqlite3 '" + SyncRoot() + "/user-db.sqlite' \"" + sql + "\" && echo ok"), "ok\n");
    }
    std::string Audit() const { return Sql("log-db.sqlite", "SELECT type, s_args, p_args FROM log ORDER BY id"); }

    appliance::Description description_;
    std::string volume_;
};

void ExpectError(const Json::Value& reply, const char* key)
{
    EXPECT_EQ(reply["success"], false) << reply;
    EXPECT_EQ(reply["errinfo"]["key"], key) << reply;
}

TEST_F(PrivilegesTest, EnumeratesPagesAndFilters)
{
    // The total counts the matches before paging: start=1&limit=1 shows alice alone but still
    // reports 4. For query=e the names alice, guest and KestrovaCMS match, yet the total is 2 and
    // only alice appears. With start=2 and the largest 64-bit limit, adding the two would
    // overflow.
    struct Case {
        const char* query;
        const char* items;
    } cases[] = {
        {"limit=10", "admin:normal:1 alice:normal:1 old:disabled:0 /4"},
        {"", "/4"},  // no limit: an empty page, the full total
        {"start=1&limit=1", "alice:normal:1 /4"},
        {"start=2&limit=9223372036854775807", "old:disabled:0 /4"},  // no overflow
        {"start=9223372036854775807&limit=9223372036854775807", "/4"},
        {"limit=10&query=AL", "alice:normal:1 /1"},  // letter case aside
        {"limit=10&query=e", "alice:normal:1 /2"},   // the hidden account counts, never shows
        {"limit=10&user_type=ldap", "carol:normal:0 lena:normal:0 Kim:normal:0 /3"},
        {"limit=10&user_type=ldap&query=k", "Kim:normal:0 /1"},
        {"limit=10&user_type=domain", "/0"},  // not joined: none
    };
    for (const Case& c : cases) {
        Json::Value reply = Enum(c.query);
        EXPECT_EQ(reply["success"], true) << c.query << reply;
        EXPECT_EQ(Items(reply), c.items) << c.query;
    }
}

TEST_F(PrivilegesTest, EnumerationErrors)
{
    // Negative numbers, a number beyond 64 bits and trailing characters are refused rather than
    // clamped or cut short.
    for (const char* query : {"start=-1&limit=5", "limit=-5", "start=99999999999999999999&limit=1", "limit=1x"})
        ExpectError(Enum(query), "err_sys");
    // One platform call fails per round, as each assignment replaces the previous failure. The
    // request carries a query so that the name filter, with its upper-casing, takes part too.
    for (const char* failing : {"QOVAUserEnum", "VLIBCSzListPush", "VLIBCUnicodeUTF8StrUpper"}) {
        description_.failures = {{failing, 0x0200}};
        Save();
        Json::Value reply = Enum("limit=10&query=a");
        ExpectError(reply, "err_sys");
        EXPECT_FALSE(reply.isMember("items")) << failing;
    }
    // Without this the last injected failure would still be active, and alice's request could fail
    // for the wrong reason.
    description_.failures.clear();
    Save();
    LogIn("alice");
    ExpectError(Enum("limit=10"), "err_admin_only");
}

TEST_F(PrivilegesTest, DomainUsersWithoutTrustedDomainsComeByKind)
{
    description_.directory.domain_joined = true;
    description_.directory.domain_name = "CORP";
    Save();
    EXPECT_EQ(Items(Enum("limit=10&user_type=domain&domain_name=CORP")), "CORP\\dave:home_disabled:0 /1");
    // Once a trusted domain exists, the requested domain_name decides: EAST has no users here, and
    // dave is still found under his own CORP.
    description_.directory.trusted_domains = {"EAST"};
    Save();
    EXPECT_EQ(Items(Enum("limit=10&user_type=domain&domain_name=EAST")), "/0");
    EXPECT_EQ(Items(Enum("limit=10&user_type=domain&domain_name=CORP")), "CORP\\dave:home_disabled:0 /1");
}

TEST_F(PrivilegesTest, SaveEnablesAndDisablesThroughTheSyncServer)
{
    StandInDaemon mirrord("mirrord");
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(mirrord.Ready() && peerlinkd.Ready());

    // admin is already enabled, so that element succeeds without a request, an audit row or a
    // place in the notice.
    Json::Value reply = Save("local", R"([{"user_name": "old", "user_enable": true},
                                          {"user_name": "admin", "user_enable": true},
                                          {"user_name": "alice", "user_enable": false}])");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(Users(), "admin|0|" + volume_ + "/homes/admin\n" + "@docs|1|" + volume_ + "/docs\n" + "old|0|" +
                           volume_ + "/homes/old/Tarnwell\n");
    // SetUp made only /homes/old, so the Tarnwell folder comes from the enabling. lstat looks at
    // the entry itself and would not report the owner of a link's target.
    struct stat st;
    ASSERT_EQ(0, lstat((volume_ + "/homes/old/Tarnwell").c_str(), &st));
    EXPECT_EQ(st.st_uid, 1026u);
    EXPECT_EQ(Audit(), "1|[\"local\",\"old\"]|[\"1\"]\n1|[\"local\",\"alice\"]|[\"0\"]\n");
    EXPECT_EQ(mirrord.RequestValues(2), (std::vector<std::string>{
                                    R"({"action":0,"user_name":"old","user_type":0})",
                                    R"({"action":2,"user_name":"alice","user_type":0})",
                                }));
    // One notice covers the whole save and lists just the accounts that changed.
    EXPECT_EQ(peerlinkd.RequestValues(1), (std::vector<std::string>{
                                      R"({"action":"reload_list","user_list":[)"
                                      R"({"action":"enable","type":"normal","user_name":"old"},)"
                                      R"({"action":"disable","type":"normal","user_name":"alice"}]})"}));

    // LDAP users are stored with their own type.
    reply = Save("ldap", R"([{"user_name": "carol", "user_enable": true}])");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(mirrord.RequestValues(3).back(), R"({"action":0,"user_name":"carol","user_type":2})");
    reply = Save("ldap", R"([{"user_name": "carol", "user_enable": false}])");
    EXPECT_EQ(mirrord.RequestValues(4).back(), R"({"action":2,"user_name":"carol","user_type":2})");

    // Nothing to change: the notice still goes, with no list.
    reply = Save("local", "[]");
    EXPECT_EQ(reply["success"], true) << reply;
    // Recorded requests add up over the test. Four saves gave four notices, while the sync server
    // saw four requests: old, alice, and carol twice. The empty save added none there.
    EXPECT_EQ(peerlinkd.RequestValues(4).back(), R"({"action":"reload_list"})");
    EXPECT_EQ(mirrord.RequestValues().size(), 4u);
}

TEST_F(PrivilegesTest, SaveFailures)
{
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(peerlinkd.Ready());
    const std::string users = Users();
    // No sync server: nothing changes, nothing is announced or audited.
    ExpectError(Save("local", R"([{"user_name": "alice", "user_enable": false}])"), "err_enable_user_fail");
    {
        // The refusing daemon lives in its own block, so it is gone before another one is started
        // under the same name.
        StandInDaemon mirrord("mirrord", {"refusal"});
        ASSERT_TRUE(mirrord.Ready());
        ExpectError(Save("local", R"([{"user_name": "old", "user_enable": true},
                                      {"user_name": "alice", "user_enable": false}])"),
                    "err_enable_user_fail");
    }
    // Both failed saves still sent a notice, but without a user_list because nothing had changed.
    EXPECT_EQ(peerlinkd.RequestValues(2).back(), R"({"action":"reload_list"})");
    EXPECT_EQ(Users(), users);
    EXPECT_EQ(Audit(), "");

    StandInDaemon mirrord("mirrord");
    ASSERT_TRUE(mirrord.Ready());
    // A failing element does not stop the others.
    fs::remove_all(volume_ + "/homes/old");
    Json::Value reply = Save("local", R"([{"user_name": "old", "user_enable": true}, {"user_name": 5},
                                          {"user_name": "nobody", "user_enable": true},
                                          {"user_name": "alice", "user_enable": false}])");
    ExpectError(reply, "err_enable_user_fail");
    // old has no home now, 5 is no name and nobody is unknown; these fail before the sync server
    // is asked, so it sees alice alone. The reply is an error even though her change was made and
    // audited.
    EXPECT_EQ(mirrord.RequestValues(1), (std::vector<std::string>{R"({"action":2,"user_name":"alice","user_type":0})"}));
    EXPECT_EQ(Audit(), "1|[\"local\",\"alice\"]|[\"0\"]\n");

    // A link in place of the sync folder is not followed.
    fs::create_directories(root_.Under("/elsewhere"));
    fs::create_directory_symlink(root_.Under("/elsewhere"), volume_ + "/homes/carol/Tarnwell");
    ExpectError(Save("ldap", R"([{"user_name": "carol", "user_enable": true}])"), "err_enable_user_fail");
    EXPECT_TRUE(fs::is_empty(root_.Under("/elsewhere")));

    description_.home_service.ldap = false;
    Save();
    ExpectError(Save("ldap", R"([{"user_name": "carol", "user_enable": true}])"), "ldap_home_disabled");
    ExpectError(Save("domain", R"([{"user_name": "CORP\\dave", "user_enable": true}])"), "domain_home_disabled");
    LogIn("alice");
    ExpectError(Save("local", R"([{"user_name": "old", "user_enable": true}])"), "err_admin_only");
    // Still just alice's request: the linked folder, both disabled home services and the
    // non-administrator were all refused before reaching the sync server.
    EXPECT_EQ(mirrord.RequestValues().size(), 1u);
}

TEST_F(PrivilegesTest, ListsEnabledUsersDomainFirst)
{
    ChangeUsers("INSERT INTO user_table (name, attribute, view_id, uid, gid, user_type, watch_path)"
                " VALUES ('carol', 0, 7, 2003, 100, 2, '/w'), ('CORP\\dave', 0, 8, 2005, 100, 3, '/w')");
    Form("action=list_enabled_user");
    Json::Value reply = Run();
    EXPECT_EQ(reply["success"], true) << reply;
    std::string list;
    for (const Json::Value& user : reply["user_list"])
        list += user["user_name"].asString() + ":" + std::to_string(user["user_type"].asUInt()) + ":" +
                std::to_string(user["user_id"].asUInt64()) + " ";
    // The order is by type, highest first, then by id. The new rows get ids 4 and 5 because @docs
    // holds 3; being of type 1, it is not listed.
    EXPECT_EQ(list, "CORP\\dave:3:5 carol:2:4 admin:0:1 alice:0:2 ");

    ChangeUsers("DELETE FROM user_table WHERE user_type <> 1");
    // Run repeats the form set above, now with only the type 1 row left. The reply then omits
    // user_list instead of sending an empty array.
    reply = Run();
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_FALSE(reply.isMember("user_list"));

    LogIn("alice");
    ExpectError(Run(), "err_admin_only");
}

TEST_F(PrivilegesTest, UserFacts)
{
    // The lookups are called directly, not through a request, so the test opens the databases
    // itself and closes them at the end.
    ASSERT_EQ(0, InitializeDB());
    EXPECT_TRUE(IsPlatformUserEnabled("alice"));
    EXPECT_FALSE(IsPlatformUserEnabled("old")) << "expired";
    EXPECT_FALSE(IsPlatformUserEnabled("carol")) << "no sync account";
    EXPECT_FALSE(IsPlatformUserEnabled("nobody"));
    // The result is the home without its volume prefix. The second argument is not the user_type
    // of user_table, where alice has 0 and carol is stored with 2.
    EXPECT_EQ(GetUserHomePath("alice", 1), "/homes/alice");
    EXPECT_EQ(GetUserHomePath("carol", 8), "/homes/carol");
    EXPECT_EQ(GetUserHomePath("nobody", 1), "");
    fs::remove(volume_ + "/homes/lena");
    EXPECT_EQ(GetUserHomePath("lena", 8), "") << "a home that cannot be resolved";
    description_.failures = {{"QOVALDAPUserHomePathGetEx", 0x0200}};
    Save();
    EXPECT_EQ(GetUserHomePath("carol", 8), "");
    EXPECT_EQ(0, DestroyDB());
}

TEST_F(PrivilegesTest, AUserDatabaseThatCannotBeReadFailsEveryAction)
{
    StandInDaemon mirrord("mirrord");
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(mirrord.Ready() && peerlinkd.Ready());
    // The user lookups' column is gone: every read of a user fails.
    ChangeUsers("ALTER TABLE user_table RENAME COLUMN watch_path TO elsewhere");
    ExpectError(Save("local", R"([{"user_name": "old", "user_enable": true}])"), "err_enable_user_fail");
    EXPECT_TRUE(mirrord.RequestValues().empty());
    EXPECT_EQ(peerlinkd.RequestValues(1), (std::vector<std::string>{R"({"action":"reload_list"})"}));
    Form("action=list_enabled_user");
    Json::Value reply = Run();
    EXPECT_EQ(reply["success"], false) << reply;
    // This failure carries no errinfo, so ExpectError would not fit here.
    EXPECT_FALSE(reply.isMember("errinfo")) << reply;
    reply = Enum("limit=10");
    // The accounts and their status are still listed; only user_enable drops to 0 for admin and
    // alice.
    EXPECT_EQ(Items(reply), "admin:normal:0 alice:normal:0 old:disabled:0 /4") << "no state can be read";
}

} // namespace
