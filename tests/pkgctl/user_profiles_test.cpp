/*
 * Tests profiles, their links to users and views, and the rotation counts kept per view. Profile
 * changes go in through CommitProfiles or the single operations it resembles, and are read back
 * through UserManager or by direct SQL. Temporary triggers and a substituted view make chosen
 * statements fail, to check rollback, cleared results and logging. The last test also opens
 * db::Manager, as it needs real view databases to read the resulting counts from.
 */
#include <functional>
#include <regex>
#include <set>

#include "pkgctl/db/manager.h"
#include "user_manager_fixture.h"

namespace {

class UserProfilesTest : public UserDbFixture {
protected:
    // The context embeds the name unescaped, so "new" gives {"k":"new"}; a name with a double
    // quote would not give valid JSON.
    static ModifiedProfile Entry(uint64_t id, const std::string& name, std::vector<uint64_t> users)
    {
        ModifiedProfile p;
        p.id = id;
        p.name = name;
        p.context = "{\"k\":\"" + name + "\"}";
        p.user_ids = std::move(users);
        return p;
    }
    // An unknown id yields a default ProfileInfo, so an empty name means the profile does not
    // exist.
    static ProfileInfo Profile(uint64_t id)
    {
        std::vector<ProfileInfo> all;
        EXPECT_EQ(0, UserManager::GetAllProfiles(all));
        for (const auto& p : all)
            if (p.id == id)
                return p;
        return ProfileInfo();
    }
};

TEST_F(UserProfilesTest, CommitAddsUpdatesAndRemoves)
{
    ASSERT_EQ(0, UserManager::CommitProfiles({Entry(ModifiedProfile::kNewProfile, "new", {5, 6})}, {}));
    // The entry carried only the kNewProfile marker, so the id it was stored under is looked up by
    // name.
    uint64_t id = static_cast<uint64_t>(Scalar("SELECT id FROM profile_table WHERE name = 'new';"));
    EXPECT_EQ("{\"k\":\"new\"}", Profile(id).context);
    EXPECT_EQ(0, Profile(id).attribute);
    std::vector<uint64_t> ids;
    ASSERT_EQ(0, UserManager::GetUserProfileIds(5, ids));
    EXPECT_EQ((std::vector<uint64_t>{id}), ids);

    // An update replaces the whole user list: users 5 and 6 lose the profile and only the pair of
    // user 7 and this id remains. The apostrophe checks that the name is stored as plain data.
    ASSERT_EQ(0, UserManager::CommitProfiles({Entry(id, "renamed's", {7})}, {}));
    EXPECT_EQ("renamed's", Profile(id).name);
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    ASSERT_EQ(0, UserManager::GetProfileApplyPairs(pairs));
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{7, id}}), pairs);

    // The second argument is a bit mask tested against the profile's attribute. The internal
    // profile has 7, and 7 & 2 is not 0, while the new profile's 0 matches no mask. Each call thus
    // adds one row, two in all.
    ASSERT_EQ(0, UserManager::ApplyProfilesToView(40, 2));  // only the internal profile
    ASSERT_EQ(0, UserManager::ApplyProfilesToView(41, ~0));  // attribute 0 never matches
    EXPECT_EQ(2, Scalar("SELECT count(*) FROM profile_apply_view_table;"));
    Sql("INSERT INTO profile_apply_view_table VALUES (" + std::to_string(id) + ", 41);");
    ASSERT_EQ(0, UserManager::CommitProfiles({}, {id}));
    EXPECT_EQ(3, Scalar("SELECT count(*) FROM profile_apply_view_table;")) << "view rows stay";
    EXPECT_EQ("", Profile(id).name);
    EXPECT_EQ(0, Scalar("SELECT count(*) FROM profile_apply_table;"));
    // View 41 has two rows, one from the mask call and one from the direct insert, so removing
    // them leaves only the row of view 40.
    ASSERT_EQ(0, UserManager::RemoveProfileApplyView(41));
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM profile_apply_view_table;"));
}

TEST_F(UserProfilesTest, UpdatingKeepsTheAttribute)
{
    uint64_t internal = static_cast<uint64_t>(Scalar("SELECT id FROM profile_table WHERE attribute = 7;"));
    // Entry sets no attribute, so the stored 7 has to be kept by the update itself; losing it
    // would stop masks such as 2 from matching this profile.
    ASSERT_EQ(0, UserManager::CommitProfiles({Entry(internal, "internal for enc share", {})}, {}));
    EXPECT_EQ(7, Profile(internal).attribute);
    // An explicit id without a row is not an error: the profile is created under that id with
    // attribute 0.
    ASSERT_EQ(0, UserManager::CommitProfiles({Entry(500, "fresh id", {})}, {}));
    EXPECT_EQ(0, Profile(500).attribute);
}

TEST_F(UserProfilesTest, AFailingCommitLeavesNoTraceAndNoOpenTransaction)
{
    // Only the name "boom" is refused, so "first" is written before the commit fails, and the
    // later "after" passes with the trigger still in place.
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON profile_table WHEN NEW.name = 'boom'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(-1, UserManager::CommitProfiles({Entry(ModifiedProfile::kNewProfile, "first", {1}),
                                                Entry(ModifiedProfile::kNewProfile, "boom", {2})},
                                               {}));
    // The one profile left is the internal one that a new database already holds.
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM profile_table;"));
    EXPECT_EQ(0, Scalar("SELECT count(*) FROM profile_apply_table;"));
    // SQLite reports nonzero here when no transaction is open; one left behind would make the next
    // BEGIN on this connection fail.
    EXPECT_NE(0, sqlite3_get_autocommit(UserManager::db)) << "no transaction left open";
    EXPECT_EQ(0, UserManager::CommitProfiles({Entry(ModifiedProfile::kNewProfile, "after", {})}, {}));
}

TEST_F(UserProfilesTest, ProfileMapsJoinUsersAndViews)
{
    uint64_t bob = AddUserRow("bob", kUserTypeLocal, 12);
    AddUserRow("@docs", kUserTypeShare, 13);
    ASSERT_EQ(0, UserManager::CommitProfiles({Entry(ModifiedProfile::kNewProfile, "p", {bob})}, {}));
    uint64_t p = static_cast<uint64_t>(Scalar("SELECT id FROM profile_table WHERE name = 'p';"));
    std::multimap<uint64_t, UserInfo> map;
    ASSERT_EQ(0, UserManager::GetProfileUserMap(map));
    ASSERT_EQ(1u, map.size());
    EXPECT_EQ(p, map.begin()->first);
    EXPECT_EQ("bob", map.begin()->second.name);
    // Mask 2 picks the internal profile and not "p", whose attribute is 0. View 13 belongs to
    // @docs, which is how the map comes to hold that user.
    ASSERT_EQ(0, UserManager::ApplyProfilesToView(13, 2));
    // The map still holds bob's entry, so a size of 1 also shows that the call replaces old
    // contents.
    ASSERT_EQ(0, UserManager::GetProfileViewMap(map));
    ASSERT_EQ(1u, map.size());
    EXPECT_EQ("docs", map.begin()->second.name);
}

TEST_F(UserProfilesTest, RotationCounts)
{
    // 77 is a marker: a view without a row returns 0 and leaves the caller's value alone.
    int count = 77;
    EXPECT_EQ(0, UserManager::GetCustomizedRotateCount(4, count));
    EXPECT_EQ(77, count);
    ASSERT_EQ(0, UserManager::InsertCustomizedRotateTable(4, 5));
    // A second insert for the same view overwrites the first, so 6 is read back and not 5.
    ASSERT_EQ(0, UserManager::InsertCustomizedRotateTable(4, 6));
    ASSERT_EQ(0, UserManager::InsertCustomizedRotateTable(0, -2));
    EXPECT_EQ(1, UserManager::GetCustomizedRotateCount(4, count));
    EXPECT_EQ(6, count);
    std::map<uint64_t, int> all = {{99, 99}};
    ASSERT_EQ(0, UserManager::EnumCustomizedRotateTable(all));
    EXPECT_EQ((std::map<uint64_t, int>{{0, -2}, {4, 6}}), all);
    ASSERT_EQ(0, UserManager::DeleteCustomizedRotateTable(4));
    // Deleting a row that is already gone still succeeds.
    ASSERT_EQ(0, UserManager::DeleteCustomizedRotateTable(4));
    EXPECT_EQ(0, UserManager::GetCustomizedRotateCount(4, count));
}

TEST_F(UserProfilesTest, AStepErrorLeavesTheRotationMapEmpty)
{
    // The table read fails at its third row, after two were read.
    for (int view : {1, 2, 5, 6})
        ASSERT_EQ(0, UserManager::InsertCustomizedRotateTable(view, view * 10));
    // The view takes over the table's name, so the code under test reads it unchanged. For view 5,
    // abs() of the smallest 64-bit integer has no representable result and SQLite raises an
    // overflow error.
    Sql("ALTER TABLE customized_rotate_cnt_table RENAME TO moved;"
        " CREATE VIEW customized_rotate_cnt_table AS SELECT view_id,"
        " CASE WHEN view_id = 5 THEN abs(-9223372036854775808) ELSE rotate_cnt END AS rotate_cnt FROM moved;");
    // The old entry must go too, so a caller can't mistake leftovers for counts that were read.
    std::map<uint64_t, int> counts = {{9, 9}};
    EXPECT_EQ(-1, UserManager::EnumCustomizedRotateTable(counts));
    EXPECT_TRUE(counts.empty()) << counts.size() << " entries left";
}

// Each failing statement of a profile change logs a line of its own.
TEST_F(UserProfilesTest, FailingProfileStatementsLogTheirOwnLines)
{
    uint64_t bob = AddUserRow("bob", kUserTypeLocal, 12);
    ASSERT_EQ(0, UserManager::CommitProfiles({Entry(ModifiedProfile::kNewProfile, "p", {bob})}, {}));
    const uint64_t p = static_cast<uint64_t>(Scalar("SELECT id FROM profile_table WHERE name = 'p';"));
    // Every trigger gets the same name, so a single DROP TRIGGER serves all cases.
    const auto refuse = [](const std::string& when) {
        return "CREATE TRIGGER refuse " + when + " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    };
    const struct {
        const char* what;
        std::string trigger;
        std::function<int()> change;
    } cases[] = {
        {"new profile", refuse("BEFORE INSERT ON profile_table"),
         [] { return UserManager::AddProfile(Entry(ModifiedProfile::kNewProfile, "n", {})); }},
        {"new profile's users", refuse("BEFORE INSERT ON profile_apply_table"),
         [bob] { return UserManager::AddProfile(Entry(ModifiedProfile::kNewProfile, "n", {bob})); }},
        {"updated profile", refuse("BEFORE INSERT ON profile_table"),
         [p] { return UserManager::UpdateProfile(Entry(p, "u", {})); }},
        {"updated profile's old users", refuse("BEFORE DELETE ON profile_apply_table"),
         [p] { return UserManager::UpdateProfile(Entry(p, "u", {})); }},
        {"updated profile's users", refuse("BEFORE INSERT ON profile_apply_table"),
         [p, bob] { return UserManager::UpdateProfile(Entry(p, "u", {bob})); }},
        {"profile applied to a view", refuse("BEFORE INSERT ON profile_apply_view_table"),
         [] { return UserManager::ApplyProfilesToView(13, 2); }},
        {"view's profiles dropped", refuse("BEFORE DELETE ON profile_apply_view_table"),
         [] { return UserManager::RemoveProfileApplyView(13); }},
    };
    // SQLite triggers fire per row, so the refused deletes need rows to act on: this one for view
    // 13, and bob's link to p from the commit above.
    ASSERT_EQ(0, UserManager::ApplyProfilesToView(13, 2));
    std::set<std::string> lines;
    for (const auto& c : cases) {
        Sql(c.trigger);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, c.change()) << c.what;
        const std::string log = testing::internal::GetCapturedStderr();
        // Dropped before the checks, since the next case creates a trigger of the same name.
        Sql("DROP TRIGGER refuse;");
        std::smatch line;
        // The match keeps iterators into log, which is why the captured text is held in a
        // variable.
        ASSERT_TRUE(std::regex_search(log, line, std::regex(R"(user-mgr\((\d+)\))"))) << c.what << ": " << log;
        // Inserting a number already in the set gives false, which means two failing statements
        // logged from the same place.
        EXPECT_TRUE(lines.insert(line[1]).second) << c.what << " logs line " << line[1] << " like another case";
    }
}

TEST_F(UserProfilesTest, NewViewsStartWithTheRightCount)
{
    ASSERT_EQ(0, db::Manager::Initialize(sync_root_));
    ASSERT_EQ(0, db::Manager::SetDefaultRotateCount(20));
    // View id 0 holds the count for homes and not that of a real view.
    ASSERT_EQ(0, UserManager::InsertCustomizedRotateTable(0, 8));
    struct Case {
        std::string name;
        int type;
        uint64_t view;
        int expected;
    } cases[] = {
        {"alice", kUserTypeLocal, 21, 8},         // the homes' count
        {"photo", kUserTypeShare, 22, 20},        // shares take the default
        {"surveillance", kUserTypeLocal, 23, 0},  // even with a homes' count
    };
    for (const Case& c : cases) {
        // The view database has to exist first, because the count is written into it and read back
        // from there.
        ASSERT_EQ(0, db::Manager::CreateView(c.view));
        UserInfo user;
        user.name = c.name;
        user.user_type = c.type;
        user.view_id = c.view;
        EXPECT_EQ(0, UserManager::UpdateRotateCountForNewView(user));
        db::ViewDBInterface view;
        ASSERT_EQ(0, db::Manager::GetViewDB(c.view, view));
        int count = -1;
        ASSERT_EQ(0, view.GetRotateCount(count));
        EXPECT_EQ(c.expected, count) << c.name;
    }
    int count = -1;
    // The 0 for "surveillance" is also stored as a customized row, so the lookup returns 1 for
    // found.
    EXPECT_EQ(1, UserManager::GetCustomizedRotateCount(23, count));
    EXPECT_EQ(0, count);
    UserInfo missing;
    missing.name = "ghost";
    missing.view_id = 999;
    EXPECT_EQ(0, UserManager::UpdateRotateCountForNewView(missing)) << "no view: logged, still 0";
    db::Manager::Destroy(true);
}

}  // namespace
