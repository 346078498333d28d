/*
 * Tests the user queries of UserManager: lookup by name or by view, listings, enabled counts and
 * session counts. The tests share seven rows written straight into the table in a fixed order, and
 * the expected lists follow that order. The rows mix the four user types with the disabling bits,
 * and one Share row lacks the "@" that share names carry in the table but not in results. Answers
 * come back through out parameters.
 */
#include "user_manager_fixture.h"

namespace {

class UserLookupsTest : public UserDbFixture {
protected:
    void SetUp() override
    {
        // Has to come first, since AddUserRow writes through the database this opens. Views 2 to 8
        // are given out one per row, so a view id identifies a single row.
        UserDbFixture::SetUp();
        alice_ = AddUserRow("alice", kUserTypeLocal, 2, 0, 1001);
        AddUserRow("@photo", kUserTypeShare, 3, kUserEncryptedShare);
        AddUserRow("carol", kUserTypeLdap, 4, kUserDisabledBySystem);
        AddUserRow("dave", kUserTypeDomain, 5, kUserDisabledByService);
        AddUserRow("erin", kUserTypeLocal, 6, kUserDisabledByAdmin);
        AddUserRow("broken", kUserTypeShare, 7);  // a Share row without "@"
        AddUserRow("@music", kUserTypeShare, 8, kUserDisabledByAdmin);
    }

    static std::vector<std::string> NamesOf(const std::list<UserInfo>& users)
    {
        std::vector<std::string> names;
        for (const auto& u : users)
            names.push_back(u.name);
        return names;
    }

    uint64_t alice_ = 0;
};

using Names = std::vector<std::string>;

TEST_F(UserLookupsTest, GetUserAndGetShareUser)
{
    UserInfo u;
    ASSERT_EQ(0, UserManager::GetUser("ALICE", u));
    EXPECT_EQ("alice", u.name);
    EXPECT_EQ(alice_, u.id);
    EXPECT_EQ(2u, u.view_id);
    EXPECT_EQ(1001, u.uid);
    EXPECT_EQ(100, u.gid);
    EXPECT_EQ("/share/alice", u.watch_path);

    // A miss returns 0 just like a hit, so the return value can't tell them apart; only the
    // untouched name or id of the UserInfo shows that nothing was found.
    UserInfo none;
    EXPECT_EQ(0, UserManager::GetUser("@photo", none)) << "never a Share row";
    EXPECT_EQ("", none.name);
    EXPECT_EQ(0, UserManager::GetUser("nobody", none));
    EXPECT_EQ(0u, none.id);
    EXPECT_EQ(0, UserManager::GetUser("x' OR '1'='1", none));
    EXPECT_EQ("", none.name);
    EXPECT_EQ(0, UserManager::GetUser(std::string(5000, 'a'), none)) << "long names are no problem";

    UserInfo share;
    ASSERT_EQ(0, UserManager::GetShareUser("photo", share));
    EXPECT_EQ("photo", share.name);
    EXPECT_EQ(kUserEncryptedShare, share.attribute);
    UserInfo not_share;
    EXPECT_EQ(0, UserManager::GetShareUser("alice", not_share));
    EXPECT_EQ("", not_share.name);

    UserInfo owner;
    // Unlike GetUser, the lookups by view return 1 for a match and 0 for none.
    EXPECT_EQ(1, UserManager::GetUserByDefaultView(3, owner));
    EXPECT_EQ("photo", owner.name);
    EXPECT_EQ(0, UserManager::GetUserByDefaultView(99, owner));
    EXPECT_EQ(1, UserManager::GetUserByDefaultViewNoLock(2, owner));
    EXPECT_EQ("alice", owner.name);
}

TEST_F(UserLookupsTest, Enumerations)
{
    std::list<UserInfo> users;
    ASSERT_EQ(0, UserManager::EnumUser(users));
    EXPECT_EQ((Names{"alice", "photo", "carol", "dave", "erin", "music"}), NamesOf(users))
        << "the Share row without '@' is left out";
    ASSERT_EQ(0, UserManager::EnumUser(kUserTypeLocal, users));
    EXPECT_EQ((Names{"alice", "erin"}), NamesOf(users));
    ASSERT_EQ(0, UserManager::EnumShareUser(users));
    EXPECT_EQ((Names{"photo", "music"}), NamesOf(users));

    // With true, Share rows are left out before paging, giving alice, carol, dave, erin. The
    // offset moves on by the rows returned: 1 + 2 = 3, then 3 + 1 = 4.
    unsigned offset = 1;
    ASSERT_EQ(0, UserManager::EnumUser(users, 2, offset, true));
    EXPECT_EQ((Names{"carol", "dave"}), NamesOf(users));
    EXPECT_EQ(3u, offset);
    ASSERT_EQ(0, UserManager::EnumUser(users, 10, offset, true));
    EXPECT_EQ((Names{"erin"}), NamesOf(users));
    EXPECT_EQ(4u, offset);
    offset = 0;
    ASSERT_EQ(0, UserManager::EnumUser(users, -1, offset, false));
    EXPECT_EQ(6u, users.size()) << "a negative limit reads as unsigned";
}

TEST_F(UserLookupsTest, EnabledCountsIgnoreExpiryAndServiceBits)
{
    // Of the seven rows, erin and @music are disabled by the admin and "broken" lacks its "@",
    // which leaves 4. Mode 1 drops photo as well, giving 3, and mode 2 keeps photo alone.
    struct Case {
        int mode;
        int expected;
    } cases[] = {
        {0, 4},  // alice, photo, carol (expired), dave (service off)
        {3, 4},
        {1, 3},  // without Share rows
        {2, 1},  // only Share rows
        {4 | 2, 1},
    };
    for (const Case& c : cases) {
        int count = -1;
        ASSERT_EQ(0, UserManager::GetEnabledCount(count, c.mode));
        EXPECT_EQ(c.expected, count) << "mode " << c.mode;
    }
}

TEST_F(UserLookupsTest, CollectUserDataCountsSessionsAndCopesWithEmptyNames)
{
    uint64_t empty_share = AddUserRow("", kUserTypeShare, 9);
    Sql("INSERT INTO session_table (uid, sess_id) VALUES (" + std::to_string(alice_) + ", 's1'), (" +
        std::to_string(alice_) + ", 's2'), (" + std::to_string(empty_share) + ", 's3');");
    std::vector<UserSessionCount> data;
    ASSERT_EQ(0, UserManager::CollectUserData(data));
    // Seven rows plus the empty share: unlike EnumUser, this call also reports the row without
    // "@".
    ASSERT_EQ(8u, data.size());
    EXPECT_EQ("alice", data[0].name);
    EXPECT_EQ(2, data[0].session_count);
    EXPECT_EQ("photo", data[1].name);
    EXPECT_EQ(0, data[1].session_count);
    EXPECT_EQ("roken", data[5].name) << "a Share row's first character goes, whatever it is";
    EXPECT_EQ("", data[7].name);
    EXPECT_EQ(1, data[7].session_count);
}

}  // namespace
