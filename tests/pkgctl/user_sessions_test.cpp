/*
 * Tests UserManager's session records at the database level: creation, reading, renaming, removal,
 * counting, paging and the two passes that mark or remove stale sessions. Both fixtures add user
 * rows first, because a session can be created just for a name that has one. The tests then act
 * through UserManager and check the outcome with its own read calls or with direct SQL through
 * Scalar. The second fixture also saves an appliance description, against which the passes judge
 * each session. The log form of a session id is tested at the end of the first group, without a
 * database.
 */
#include <map>
#include <memory>
#include <regex>

#include "appliance/sdk/description.h"

#include "pkgctl/session_id_log.h"
#include "support/log_capture.h"
#include "support/standin_daemon.h"
#include "user_manager_fixture.h"

namespace {

class UserSessionsTest : public UserDbFixture {
protected:
    void SetUp() override
    {
        UserDbFixture::SetUp();
        // CreateSession answers kNoSuchUser for a name without a row, so the users come before any
        // session. The share's name is stored with a leading '@'.
        AddUserRow("alice", kUserTypeLocal, 2, 0, 1001);
        AddUserRow("@photo", kUserTypeShare, 3, kUserEncryptedShare);
        AddUserRow("bob", kUserTypeLdap, 4);
    }

    // Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. After a
    // failure the test runs on, and the caller gets whatever id CreateSession left behind.
    static std::string Create(const std::string& user, const std::string& client = "pc", const std::string& ip = "10.0.0.1")
    {
        std::string id;
        EXPECT_EQ(0, UserManager::CreateSession(user, client, ip, id)) << user;
        return id;
    }

    // Keeps the order of the list, so one comparison checks both which sessions a page holds and
    // how they are sorted.
    static std::vector<std::string> ClientsOf(const std::list<SessionInfo>& sessions)
    {
        std::vector<std::string> clients;
        for (const auto& s : sessions)
            clients.push_back(s.client);
        return clients;
    }
};

TEST_F(UserSessionsTest, CreatedSessionsGetFreshIdsAndReadBack)
{
    std::string first = Create("alice", "laptop", "10.0.0.7");
    std::string second = Create("@photo", "desk", "10.0.0.8");
    // regex_match has to cover the whole string, so an id of any length but 32, or with uppercase
    // digits, fails.
    const std::regex id_form("[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(first, id_form)) << first;
    EXPECT_TRUE(std::regex_match(second, id_form)) << second;
    EXPECT_NE(first, second);
    // The static seed holds the id handed out last, here the second one and no longer the first.
    EXPECT_EQ(second, UserManager::seed);
    // A new row starts with group 1 and attribute 0. The creation time may differ from the
    // database clock by less than ten minutes, which leaves room for a slow run.
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM session_table WHERE group_id = 1 AND attribute = 0"
                        " AND abs(ctime - strftime('%s','now')) < 600 AND sess_id = '" + first + "'"));

    SessionInfo s;
    // GetSession returns the number of sessions found, 1 or 0, unlike its neighbours, where 0
    // means success.
    ASSERT_EQ(1, UserManager::GetSession(first, s));
    EXPECT_EQ(first, s.sess_id);
    EXPECT_EQ("laptop", s.client);
    EXPECT_EQ("10.0.0.7", s.ip);
    EXPECT_EQ(1, s.group_id);
    EXPECT_EQ("alice", s.user.name);
    EXPECT_EQ(2u, s.user.view_id);
    EXPECT_EQ(1001, s.user.uid);
    EXPECT_EQ("/share/alice", s.user.watch_path);
    EXPECT_EQ(0u, s.user.id);
    SessionInfo share;
    ASSERT_EQ(1, UserManager::GetSession(second, share));
    EXPECT_EQ("@photo", share.user.name) << "as stored";
    EXPECT_EQ(kUserEncryptedShare, share.user.attribute);
}

TEST_F(UserSessionsTest, UnknownUsersAndSessionsAreReported)
{
    // The preset text shows that a failed call leaves the output id alone, so callers must go by
    // the return value.
    std::string id = "unchanged";
    EXPECT_EQ(UserManager::kNoSuchUser, UserManager::CreateSession("nobody", "pc", "ip", id));
    EXPECT_EQ("unchanged", id);
    EXPECT_EQ(0, Scalar("SELECT count(*) FROM session_table"));

    std::string old_id = Create("alice", "old");
    std::string new_id;
    // Renaming the client also replaces the session id. The old id stops working at once, as the
    // second UpdateClient call and the GetSession call below show.
    ASSERT_EQ(0, UserManager::UpdateClient(old_id, "renamed", new_id));
    EXPECT_NE(old_id, new_id);
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM session_table WHERE client = 'renamed' AND sess_id = '" + new_id + "'"));
    std::string untouched = "untouched";
    EXPECT_EQ(UserManager::kNoSuchSession, UserManager::UpdateClient(old_id, "again", untouched));
    EXPECT_EQ("untouched", untouched);

    ScratchRoot log_root;
    // Capture has to start before the failing lookup, whose message is what the test reads.
    LogCapture log(log_root, "user_mgr_debug");
    ASSERT_TRUE(log.Ok());
    SessionInfo s;
    EXPECT_EQ(0, UserManager::GetSession(old_id, s));
    EXPECT_EQ("", s.sess_id);
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("[INFO] user-mgr(")) << text;
    EXPECT_NE(std::string::npos, text.find("cannot file record for session " + old_id.substr(0, 8) + "...")) << text;
    EXPECT_EQ(std::string::npos, text.find(old_id)) << "never the whole id: " << text;
}

TEST_F(UserSessionsTest, RemovalAndCounts)
{
    std::string a1 = Create("alice");
    Create("alice");
    Create("bob");
    Create("@photo");
    int count = -1;
    ASSERT_EQ(0, UserManager::GetSessionCount(count));
    EXPECT_EQ(4, count);
    // Counting by user takes the name as stored, so a share is asked for with its '@'.
    ASSERT_EQ(0, UserManager::GetSessionCount("alice", count));
    EXPECT_EQ(2, count);
    ASSERT_EQ(0, UserManager::GetSessionCount("@photo", count));
    EXPECT_EQ(1, count);

    EXPECT_EQ(0, UserManager::RemoveSession(a1));
    // Removing an id twice still returns 0, so the result does not tell whether a row was deleted.
    EXPECT_EQ(0, UserManager::RemoveSession(a1)) << "an id no row has";
    EXPECT_EQ(3, Scalar("SELECT count(*) FROM session_table"));
    EXPECT_EQ(0, UserManager::RemoveUserSessions("alice"));
    EXPECT_EQ(2, Scalar("SELECT count(*) FROM session_table"));
    // Without an argument the call clears the sessions of all users, here the remaining ones of
    // bob and @photo.
    EXPECT_EQ(0, UserManager::RemoveSession());
    EXPECT_EQ(0, Scalar("SELECT count(*) FROM session_table"));
}

TEST_F(UserSessionsTest, PagesAppendAndCountOnlyWhatTheyReturn)
{
    // The zero padding makes text order match number order: without it "c10" would sort before
    // "c2".
    for (int i = 0; i < 25; ++i)
        Create("alice", "c" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    Create("@photo", "share-client");

    std::list<SessionInfo> out;
    unsigned offset = 20;
    // Ten sessions are asked for from offset 20, but 25 exist, so five come back and offset moves
    // by five to 25. The last argument selects descending order; false sorts upward.
    ASSERT_EQ(0, UserManager::EnumSession("alice", out, 10, offset, "st.client", false));
    EXPECT_EQ((std::vector<std::string>{"c20", "c21", "c22", "c23", "c24"}), ClientsOf(out));
    EXPECT_EQ(25u, offset);
    EXPECT_EQ("alice", out.front().user.name);

    // Entries already in the list stay and do not count for the offset.
    offset = 0;
    // The five entries from before stay in front, so the first new one sits at index 5, and offset
    // grows by the two added rather than to seven.
    ASSERT_EQ(0, UserManager::EnumSession("alice", out, 2, offset, "st.client", true));
    EXPECT_EQ(7u, out.size());
    EXPECT_EQ("c24", std::next(out.begin(), 5)->client);
    EXPECT_EQ(2u, offset);

    std::list<SessionInfo> all;
    offset = 0;
    // Sorting uses the stored name: '@' comes before 'a' in ASCII, so "@photo" precedes "alice"
    // although the name is returned as "photo".
    ASSERT_EQ(0, UserManager::EnumSession(all, 1, offset, "ut.name", false));
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("photo", all.front().user.name) << "without the '@'";
    EXPECT_EQ("share-client", all.front().client);
}

TEST_F(UserSessionsTest, SortKeysOutsideTheListAreRefused)
{
    Create("alice");
    // A key must match an allowed one as a whole; "st.ctime" with anything after it is refused.
    // "ut.name" is accepted just for the listing over all users.
    struct Case {
        const char* key;
        bool one_user_ok;
        bool all_users_ok;
    } cases[] = {
        {"st.ctime", true, true},
        {"ut.watch_path", true, true},
        {"ut.name", false, true},
        {"uid", false, false},
        {"st.uid", false, false},
        {"", false, false},
        {"st.ctime; DROP TABLE session_table", false, false},
        {"st.ctime DESC, (SELECT 1)", false, false},
    };
    for (const Case& c : cases) {
        // One entry and a nonzero offset go in, so a refusal can be seen to change neither. For
        // accepted keys, offset 3 lies past alice's single session, and that still returns 0.
        std::list<SessionInfo> out(1);
        unsigned offset = 3;
        EXPECT_EQ(c.one_user_ok ? 0 : -1, UserManager::EnumSession("alice", out, 10, offset, c.key, false)) << c.key;
        if (!c.one_user_ok) {
            EXPECT_EQ(1u, out.size()) << c.key;
            EXPECT_EQ(3u, offset) << c.key;
        }
        // The call before may have left 3 here, so the second listing starts again from the
        // beginning.
        offset = 0;
        EXPECT_EQ(c.all_users_ok ? 0 : -1, UserManager::EnumSession(out, 10, offset, c.key, false)) << c.key;
    }
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM session_table"));
}

TEST(SessionIdForLog, ShowsAPrefixAtMost)
{
    // The cases fit half the id, rounded down and capped at eight characters: 32 give 8, 4 give 2,
    // 1 gives none. A short id is thus not shown in full either.
    EXPECT_EQ("0123abcd...", SessionIdForLog("0123abcd0123abcd0123abcd0123abcd"));
    EXPECT_EQ("01...", SessionIdForLog("0123"));
    EXPECT_EQ("...", SessionIdForLog("x"));
    EXPECT_EQ("", SessionIdForLog(""));
}

}  // namespace

namespace {

using namespace appliance;

// Sessions of users the appliance knows, has expired or has forgotten, and
// of shared folders in each state.
class SessionChecksTest : public UserDbFixture {
protected:
    void SetUp() override
    {
        UserDbFixture::SetUp();
        Description d;
        // Carol is left out on purpose, to be unknown to the appliance. The 1 in bob's entry is
        // what sets him apart as expired.
        d.users = {{"alice", 1025, 100, "/volume1/homes/alice", kLocalAccount, 0, false},
                   {"bob", 1026, 100, "/volume1/homes/bob", kLocalAccount, 1, false},
                   // The folder passes ask for the right of the session's user
                   // name, which for a folder's session is the folder's name.
                   {"photo", 1027, 100, "/volume1/homes/photo", kLocalAccount, 0, false}};
        d.shares = {{"photo", "", scratch_.Under("/volume1/photo"), 0, "photo", "", "", "", ""},
                    {"readonly", "", scratch_.Under("/volume1/readonly"), 0, "", "readonly", "", "", ""},
                    {"locked", "", scratch_.Under("/volume1/locked"), kShareLocked | kShareEncryption, "locked",
                     "", "", "", ""}};
        ASSERT_EQ(0, d.Save());
        // Starting attributes are mostly the opposite of what a pass should write: @photo goes
        // from 1 to 0, @readonly and @locked from 0 to 1. Carol's 1 shows that the folder pass
        // leaves ordinary users alone. @gone has a user row but no folder.
        const char* users[][2] = {{"alice", "0"}, {"bob", "0"}, {"carol", "1"}, {"@photo", "1"},
                                  {"@readonly", "0"}, {"@locked", "0"}, {"@gone", "0"}};
        uint64_t view = 2;
        for (const auto& u : users) {
            AddUserRow(u[0], u[0][0] == '@' ? kUserTypeShare : kUserTypeLocal, view++);
            std::string id;
            ASSERT_EQ(0, UserManager::CreateSession(u[0], "pc", "ip", id));
            ids_[u[0]] = id;
            // CreateSession writes attribute 0, so other starting values have to be set by SQL.
            Sql("UPDATE session_table SET attribute = " + std::string(u[1]) + " WHERE sess_id = '" + id + "';");
        }
    }

    // The session's attribute, or -1 when it is gone.
    int64_t AttributeOf(const std::string& user)
    {
        if (Scalar("SELECT count(*) FROM session_table WHERE sess_id = '" + ids_[user] + "'") == 0)
            return -1;
        return Scalar("SELECT attribute FROM session_table WHERE sess_id = '" + ids_[user] + "'");
    }

    // Session ids by user name as stored, '@' included; SetUp fills it.
    std::map<std::string, std::string> ids_;
};

TEST_F(SessionChecksTest, CacheDaemonPassRemovesUnknownUsersAndMarksExpiredOnes)
{
    // The daemon has to be up before the pass: UpdateSession returns -1 without it and changes no
    // session.
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    ASSERT_EQ(0, UserManager::UpdateSession());
    EXPECT_EQ(0, AttributeOf("alice"));
    EXPECT_EQ(1, AttributeOf("bob")) << "expired";
    EXPECT_EQ(-1, AttributeOf("carol")) << "unknown to the appliance";
    EXPECT_EQ(-1, AttributeOf("@readonly")) << "a folder is no appliance user";
}

TEST_F(SessionChecksTest, AnUnreachableCacheDaemonRemovesNothing)
{
    // The empty mode starts no daemon at all. The others start one that misbehaves, and the
    // unique_ptr ends it before the next round.
    for (const char* mode : {"", "no-reply", "cut-reply"}) {
        std::unique_ptr<StandInDaemon> cache;
        if (*mode) {
            cache = std::make_unique<StandInDaemon>("memokeepd", std::vector<std::string>{mode});
            ASSERT_TRUE(cache->Ready());
        }
        EXPECT_EQ(-1, UserManager::UpdateSession()) << mode;
        EXPECT_EQ(7, Scalar("SELECT count(*) FROM session_table")) << mode;
        // Carol is the one a completed pass would remove, so her surviving row shows that a failed
        // query is not taken for "no such user".
        EXPECT_EQ(1, AttributeOf("carol")) << mode;
    }
}

TEST_F(SessionChecksTest, FolderPassFollowsTheFolderState)
{
    // This pass judges folder sessions by the saved shares and needs no cache daemon.
    ASSERT_EQ(0, UserManager::UpdateSessionFromUser());
    EXPECT_EQ(0, AttributeOf("alice")) << "not a folder: untouched";
    EXPECT_EQ(1, AttributeOf("carol")) << "not a folder: untouched";
    EXPECT_EQ(0, AttributeOf("@photo")) << "normal and writable";
    EXPECT_EQ(1, AttributeOf("@readonly"));
    EXPECT_EQ(1, AttributeOf("@locked"));
    EXPECT_EQ(-1, AttributeOf("@gone")) << "the folder cannot be opened";
}

}  // namespace
