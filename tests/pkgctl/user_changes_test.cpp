/*
 * Checks the UserManager calls that add, disable, rename and remove users, by reading the tables
 * back with SQL after each change. The fixture describes accounts and shared folders for AddUser
 * to look up, and opens the store manager so that new views get files. Other tests insert rows
 * directly and follow attribute bits, sessions and rotate counts through a sequence of calls.
 * Triggers force failures in the middle of a change, to show that it is undone whole.
 */
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "appliance/sdk/description.h"
#include "pkgctl/db/manager.h"
#include "support/log_capture.h"
#include "user_manager_fixture.h"

namespace {

// An appliance whose homes and shared folders are real folders of the
// scratch root, and a store manager on the sync data root (so new views
// are made).
class UserChangesTest : public UserDbFixture {
protected:
    void SetUp() override
    {
        UserDbFixture::SetUp();
        volume_ = scratch_.path() + "/volume1";
        // mkdir makes one level at a time, so parents come first and the empty entry makes the
        // volume itself. /homes/nohome is left out although an account below names it, which gives
        // AddUser a user without a home.
        for (const char* dir : {"", "/homes", "/homes/alice", "/homes/carol", "/docs", "/vault"})
            ASSERT_EQ(0, mkdir((volume_ + dir).c_str(), 0755));
        appliance::Description d;
        d.users = {{"alice", 1025, 100, volume_ + "/homes/alice", appliance::kLocalAccount, 0, false},
                   {"carol", 1030, 101, volume_ + "/homes/carol", appliance::kLdapAccount, 0, false},
                   {"nohome", 1031, 100, volume_ + "/homes/nohome", appliance::kLocalAccount, 0, false}};
        d.shares = {{"docs", "", volume_ + "/docs", 0, "", "", "", "", ""},
                    {"vault", "", volume_ + "/vault", appliance::kShareEncryption, "", "", "", "", ""}};
        d.volumes = {{volume_, appliance::kInternalVolume, 0, 0, "ext4", ""}};
        std::string error;
        ASSERT_EQ(0, d.Save(&error)) << error;
        ASSERT_EQ(0, db::Manager::Initialize(sync_root_));
    }
    void TearDown() override
    {
        // Closed in the reverse order of SetUp, before the base fixture goes.
        db::Manager::Destroy();
        UserDbFixture::TearDown();
    }

    // One line per row in insertion order: name|attribute|view_id|uid|gid|user_type|watch_path. It
    // reads through the manager's own connection, so that must be open.
    static std::string Rows()
    {
        std::string rows;
        db::Statement q(UserManager::db, "SELECT name, attribute, view_id, uid, gid, user_type, watch_path"
                                         " FROM user_table ORDER BY id;");
        while (q.Step() == SQLITE_ROW)
            rows += q.Text(0) + "|" + std::to_string(q.Int(1)) + "|" + std::to_string(q.Int(2)) + "|" +
                    std::to_string(q.Int(3)) + "|" + std::to_string(q.Int(4)) + "|" + std::to_string(q.Int(5)) +
                    "|" + q.Text(6) + "\n";
        return rows;
    }
    // The view id that the next added user will take.
    static int64_t Counter() { return Scalar("SELECT value FROM config_table WHERE key = 'view_id';"); }
    // Judges by the view's database file on disk, not by any row that mentions the view.
    bool ViewExists(uint64_t view) const
    {
        struct stat st;
        return stat((sync_root_ + "/view/" + std::to_string(view) + "/view-db.sqlite").c_str(), &st) == 0;
    }

    std::string volume_;
};

TEST_F(UserChangesTest, AddUserTakesTheCounterOnlyForANewName)
{
    ASSERT_EQ(1, Counter());
    // The name column is unique without regard to case, so this row with view 9 already occupies
    // "carol".
    AddUserRow("CAROL", kUserTypeLdap, 9);  // the same name in other letters
    EXPECT_EQ(1, UserManager::AddUser("alice", kUserTypeLocal, false));
    EXPECT_EQ(1, UserManager::AddUser("@docs", kUserTypeShare, false));
    EXPECT_EQ(1, UserManager::AddUser("@vault", kUserTypeShare, false));
    // AddUser returns 1 for a new row and 0 for a name already there. Three new names take views
    // 1, 2 and 3, so the counter ends at 4, and the two repeats use up no number.
    EXPECT_EQ(0, UserManager::AddUser("alice", kUserTypeLocal, false));
    EXPECT_EQ(0, UserManager::AddUser("carol", kUserTypeLdap, false)) << "names ignore case";
    EXPECT_EQ(4, Counter());
    // CAROL keeps the values she was inserted with; the described uid 1030 and home do not replace
    // them. A user's watch path is a folder inside the home, a share's is the shared folder
    // itself. The 8 on @vault comes from its encryption flag.
    EXPECT_EQ(Rows(), "CAROL|0|9|1000|100|2|/share/CAROL\n"
                      "alice|0|1|1025|100|0|" + volume_ + "/homes/alice/Tarnwell\n"
                      "@docs|0|2|0|0|1|" + volume_ + "/docs\n"
                      "@vault|8|3|0|0|1|" + volume_ + "/vault\n");
    for (uint64_t view : {1, 2, 3})
        EXPECT_TRUE(ViewExists(view)) << view;
}

TEST_F(UserChangesTest, AddUserRefusalsWriteNothing)
{
    const struct {
        const char* name;
        int type;
    } cases[] = {
        {"nobody", kUserTypeLocal},   // no such account
        {"nohome", kUserTypeLocal},   // its home does not exist: no watch path
        {"@nosuch", kUserTypeShare},  // no such shared folder
        {"docs", kUserTypeShare},     // a Share row must be "@" + a name
        {"@", kUserTypeShare},
        {"", kUserTypeShare},
    };
    for (const auto& c : cases)
        EXPECT_EQ(-1, UserManager::AddUser(c.name, c.type, false)) << c.name;
    // A refusal must not use up a view id either, so the counter is checked along with the rows.
    EXPECT_EQ("", Rows());
    EXPECT_EQ(1, Counter());
}

TEST_F(UserChangesTest, AddUserWhoseRowCannotBeReadBackLeavesNothingBehind)
{
    // The insert counts as one change, but the row is gone before it can be
    // read back: the whole insert is undone and no view is made.
    Sql("CREATE TRIGGER vanish AFTER INSERT ON user_table BEGIN DELETE FROM user_table WHERE id = NEW.id; END;");
    // sqlite's changes() leaves out what a trigger does, so the insert still reports one row and
    // the counter would move on. Only a rollback brings it back to 1.
    LogCapture log(scratch_, "user_mgr_debug");
    EXPECT_EQ(-1, UserManager::AddUser("alice", kUserTypeLocal, false));
    std::string text = log.Text();
    // Shows that the call failed at the sqlite step and was not refused earlier, for example by
    // the account lookup.
    EXPECT_NE(text.find("UserManager::AddUser: sqlite3_step"), std::string::npos) << text;
    EXPECT_EQ(text.find("uses default view"), std::string::npos) << text;
    Sql("DROP TRIGGER vanish;");
    EXPECT_EQ("", Rows());
    EXPECT_EQ(1, Counter());
    EXPECT_FALSE(ViewExists(1));
}

TEST_F(UserChangesTest, AttributeBits)
{
    AddUserRow("alice", kUserTypeLocal, 2, 0);
    AddUserRow("@docs", kUserTypeShare, 3, 0);
    AddUserRow("carol", kUserTypeLdap, 4, 0);
    AddUserRow("dave", kUserTypeDomain, 5, 0);
    // The name comparison follows the column's collation and ignores case.
    auto attribute = [](const char* name) {
        return Scalar(std::string("SELECT attribute FROM user_table WHERE name = '") + name + "';");
    };
    // The steps run in order on the same rows, so each expected value builds on the one before.
    // For alice, 0 becomes 1 (administrator), then 3 (expired, bit 2, added), then 2 when bit 1 is
    // cleared. The calls without a flag handle bit 4, which only LDAP and domain users take: @docs
    // stays at 1 and alice at 2. SetUserAttribute replaces the whole value, here 4 by 9. A name
    // without a row still returns 0 and changes nothing.
    const struct {
        const char* what;
        std::function<int()> change;
        const char* name;
        int64_t want;
    } steps[] = {
        {"by the administrator", [] { return UserManager::DisableUser("ALICE", false); }, "alice", 1},
        {"expired too", [] { return UserManager::DisableUser("alice", true); }, "alice", 3},
        {"enabled again", [] { return UserManager::EnableUser("alice", false); }, "alice", 2},
        {"share", [] { return UserManager::DisableShareUser("docs", false); }, "@docs", 1},
        {"service bit not on a share", [] { return UserManager::DisableUser("@docs"); }, "@docs", 1},
        {"service bit not on a local user", [] { return UserManager::DisableUser("alice"); }, "alice", 2},
        {"service bit on LDAP", [] { return UserManager::DisableUser("carol"); }, "carol", 4},
        {"service bit on domain", [] { return UserManager::DisableUser("Dave"); }, "dave", 4},
        {"service bit cleared", [] { return UserManager::EnableUser("carol"); }, "carol", 0},
        {"share enabled", [] { return UserManager::EnableShareUser("docs", false); }, "@docs", 0},
        {"overwritten", [] { return UserManager::SetUserAttribute("dave", 9); }, "dave", 9},
        {"no such row", [] { return UserManager::DisableUser("nobody", false); }, "dave", 9},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(0, s.change()) << s.what;
        EXPECT_EQ(s.want, attribute(s.name)) << s.what;
    }
    // The 4 is a view id, not a row id: carol, the third row, has view 4, while dave is the fourth
    // row and has view 5.
    EXPECT_EQ(0, UserManager::UpdateUserAttrAndGid(4, 6, 777));
    EXPECT_EQ(0, UserManager::UpdateWatchPath(4, "/elsewhere"));
    UserInfo carol;
    // This lookup returns 1 when it finds a row, unlike GetUser, which returns 0.
    ASSERT_EQ(1, UserManager::GetUserByDefaultView(4, carol));
    EXPECT_EQ("carol", carol.name);
    EXPECT_EQ(6, carol.attribute);
    EXPECT_EQ(777, carol.gid);
    EXPECT_EQ("/elsewhere", carol.watch_path);
}

TEST_F(UserChangesTest, RemovalsRenamesAndTheirSessions)
{
    uint64_t alice = AddUserRow("alice", kUserTypeLocal, 2);
    AddUserRow("@alice", kUserTypeShare, 3);
    uint64_t carol = AddUserRow("carol", kUserTypeLdap, 4);
    uint64_t lena = AddUserRow("lena", kUserTypeLdap, 5);
    AddUserRow("dave", kUserTypeDomain, 6);
    // Sessions refer to users by row id, which is what AddUserRow returns.
    for (uint64_t uid : {alice, carol, lena})
        Sql("INSERT INTO session_table (uid, sess_id) VALUES (" + std::to_string(uid) + ", 's" +
            std::to_string(uid) + "');");
    // Rotate counts are keyed by view: 3 belongs to @alice and 2 to alice.
    Sql("INSERT INTO customized_rotate_cnt_table (view_id, rotate_cnt) VALUES (3, 5), (2, 7);");
    auto sessions = [] { return Scalar("SELECT count(*) FROM session_table;"); };

    // Sets bit 4 on both LDAP users and ends their sessions, so of three sessions only alice's is
    // left. The domain user dave is untouched.
    EXPECT_EQ(0, UserManager::DisableUserByUserType(kUserTypeLdap));
    EXPECT_EQ(4, Scalar("SELECT attribute FROM user_table WHERE name = 'lena';"));
    EXPECT_EQ(0, Scalar("SELECT attribute FROM user_table WHERE name = 'dave';"));
    EXPECT_EQ(1, sessions());

    // Matches in any case and takes the user's last session along. "@alice" is a different name,
    // so its row must survive.
    EXPECT_EQ(0, UserManager::RemoveUser("ALICE"));
    EXPECT_EQ(0, sessions());
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM user_table WHERE name = '@alice';")) << "the Share row stays";
    EXPECT_EQ(0, UserManager::RemoveShareUser("alice"));
    // Removing the share dropped the count of its view 3. The count of view 2 is still there
    // although alice was removed, so RemoveUser leaves rotate counts alone.
    EXPECT_EQ("2|7", std::to_string(Scalar("SELECT view_id FROM customized_rotate_cnt_table;")) + "|" +
                         std::to_string(Scalar("SELECT rotate_cnt FROM customized_rotate_cnt_table;")));

    EXPECT_EQ(0, UserManager::RenameUser("dave", "david"));
    EXPECT_EQ(0, UserManager::DeleteUserByUserType(kUserTypeLdap));
    EXPECT_EQ("david", Rows().substr(0, 5));
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM user_table;"));

    AddUserRow("@old", kUserTypeShare, 7);
    // Share calls take the name without its "@", which the stored row carries. The renamed row
    // keeps view 7, so the share does not lose its view.
    EXPECT_EQ(0, UserManager::RenameShareUser("old", "new"));
    UserInfo renamed;
    ASSERT_EQ(0, UserManager::GetShareUser("new", renamed));
    EXPECT_EQ(7u, renamed.view_id);

    UserInfo david;
    ASSERT_EQ(0, UserManager::GetUser("david", david));
    // Works from a UserInfo already read, so the row is fetched first. Only the renamed share
    // remains afterwards.
    EXPECT_EQ(0, UserManager::RemoveUserNoTransaction(david));
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM user_table;"));
}

TEST_F(UserChangesTest, AFailingStepUndoesTheWholeChange)
{
    uint64_t alice = AddUserRow("alice", kUserTypeLocal, 2);
    uint64_t carol = AddUserRow("carol", kUserTypeLdap, 4);
    Sql("INSERT INTO session_table (uid, sess_id) VALUES (" + std::to_string(alice) + ", 'a'), (" +
        std::to_string(carol) + ", 'c');");
    Sql("INSERT INTO customized_rotate_cnt_table (view_id, rotate_cnt) VALUES (3, 5);");
    // View 3 ties this share to the rotate count above, so removing it touches two tables.
    AddUserRow("@docs", kUserTypeShare, 3);
    // The second statement of each change is refused.
    Sql("CREATE TRIGGER refuse_user BEFORE DELETE ON user_table BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_session BEFORE DELETE ON session_table WHEN OLD.sess_id = 'c'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open, so the
    // manager itself must roll back the earlier one. Deleting session 'a' is allowed, for example,
    // but deleting alice's row is not, so the session has to come back.
    const std::string before = Rows();
    const struct {
        const char* what;
        std::function<int()> change;
    } cases[] = {
        {"remove by name", [] { return UserManager::RemoveUser("alice"); }},
        {"remove by type", [] { return UserManager::DeleteUserByUserType(kUserTypeLocal); }},
        {"disable by type", [] { return UserManager::DisableUserByUserType(kUserTypeLdap); }},
        {"remove share", [] { return UserManager::RemoveShareUser("docs"); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(-1, c.change()) << c.what;
        EXPECT_EQ(before, Rows()) << c.what;
        // Unchanged user rows alone would not show a lost session or rotate count, so those tables
        // are counted too.
        EXPECT_EQ(2, Scalar("SELECT count(*) FROM session_table;")) << c.what;
        EXPECT_EQ(1, Scalar("SELECT count(*) FROM customized_rotate_cnt_table;")) << c.what;
    }
    // sqlite refuses BEGIN inside a transaction, so success here proves that each failed change
    // ended its own.
    EXPECT_EQ(0, UserManager::BeginTransaction()) << "no change leaves a transaction open";
    EXPECT_EQ(0, UserManager::RollbackTransaction());
}

TEST_F(UserChangesTest, EveryChangeFailsOnAClosedDatabase)
{
    UserManager::Destroy();
    UserInfo user;
    user.name = "alice";
    // A closed database must give -1, because 0 is also what a change that matches no row returns.
    // RemoveUser is listed twice for its overloads by number and by name.
    const std::function<int()> changes[] = {
        [] { return UserManager::AddUser("alice", kUserTypeLocal, false); },
        [] { return UserManager::DisableUser("alice", false); },
        [] { return UserManager::EnableUser("alice"); },
        [] { return UserManager::SetUserAttribute("alice", 1); },
        [] { return UserManager::UpdateWatchPath(1, "/x"); },
        [] { return UserManager::DisableUserByUserType(2); },
        [] { return UserManager::RemoveUser(2); },
        [] { return UserManager::RemoveUser("alice"); },
        [&] { return UserManager::RemoveUserNoTransaction(user); },
        [] { return UserManager::RemoveShareUser("docs"); },
        [] { return UserManager::RenameUser("a", "b"); },
    };
    for (const auto& change : changes)
        EXPECT_EQ(-1, change());
}

}  // namespace
