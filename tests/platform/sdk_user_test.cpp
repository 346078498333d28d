#include "platform/sdk_user.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"

using namespace appliance;

namespace {

Description Appliance()
{
    Description d;
    // "old" differs from the others by the 1 near the end of its record, which makes it expired.
    // "alice" is listed in "staff" only; group 100 comes from her own record.
    d.users = {{"alice", 1025, 100, "/volume1/homes/alice", kLocalAccount, 0, false},
               {"admin", 1024, 100, "/volume1/homes/admin", kLocalAccount, 0, false},
               {"old", 1030, 100, "/volume1/homes/old", kLocalAccount, 1, false}};
    d.groups = {{"users", 100, kLocalAccount, {}},
                {"administrators", 101, kLocalAccount, {"admin"}},
                {"staff", 1200, kLocalAccount, {"alice", "admin"}}};
    return d;
}

class SdkUserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Appliance().Save(), 0); }
    ScratchRoot root_;
};

// Every check a caller builds on a handle that is not loaded.
void ExpectNobody(const SDK::User& user, const std::string& why)
{
    SCOPED_TRACE(why);
    EXPECT_FALSE(user.IsLoaded());
    EXPECT_EQ(user.GetName(), "");
    EXPECT_EQ(user.GetHome(), "");
    // Id 0 is root, so an unloaded user that answered 0 could pass a caller's check for root.
    EXPECT_NE(user.GetUid(), 0u);
    EXPECT_NE(user.GetGid(), 0u);
    EXPECT_EQ(user.GetUid(), SDK::User::kUnknownId);
    EXPECT_FALSE(user.IsAdmin());
    EXPECT_FALSE(user.IsExpired());
    std::set<uint32_t> ids = {5};
    // Without a user the call succeeds and adds nothing, unlike a platform failure, which returns
    // -1.
    EXPECT_EQ(user.GetGroupIds(ids), 0);
    EXPECT_EQ(ids, std::set<uint32_t>{5});
}

} // namespace

TEST_F(SdkUserTest, LoadedFromTheCacheDaemon)
{
    // The daemon has to be running before the first User is created, because the constructor
    // already loads the record.
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());

    SDK::User alice("alice");
    ASSERT_TRUE(alice.IsLoaded());
    EXPECT_EQ(alice.GetName(), "alice");
    EXPECT_EQ(alice.GetUid(), 1025u);
    EXPECT_EQ(alice.GetGid(), 100u);
    EXPECT_EQ(alice.GetHome(), "/volume1/homes/alice");
    EXPECT_FALSE(alice.IsAdmin());
    EXPECT_FALSE(alice.IsExpired());

    // Ids are added to what the caller passes in: 7 stays, 100 is the primary group and 1200 is
    // "staff". A second call changes nothing, as a set holds each id once.
    std::set<uint32_t> ids = {7};
    ASSERT_EQ(alice.GetGroupIds(ids), 0);
    EXPECT_EQ(ids, (std::set<uint32_t>{7, 100, 1200}));
    ASSERT_EQ(alice.GetGroupIds(ids), 0);
    EXPECT_EQ(ids, (std::set<uint32_t>{7, 100, 1200}));

    SDK::User admin("admin");
    EXPECT_TRUE(admin.IsAdmin());
    EXPECT_TRUE(SDK::User("old").IsExpired());

    // A second name replaces the record; a failed one leaves nothing.
    ASSERT_EQ(alice.Load("admin"), 0);
    EXPECT_EQ(alice.GetUid(), 1024u);
    EXPECT_EQ(alice.Load("nobody"), -1);
    ExpectNobody(alice, "failed reload");
    // Unload tells whether there was something to drop. The failed Load has already removed the
    // admin record, so the answer is false here and true after the next successful Load.
    EXPECT_FALSE(alice.Unload());
    ASSERT_EQ(alice.Load("alice"), 0);
    EXPECT_TRUE(alice.Unload());
    ExpectNobody(alice, "unloaded");
    EXPECT_EQ(SDK::sdk_mutex.Depth(), 0u);

    std::vector<Json::Value> seen = daemon.Records();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0]["value"]["action"].asString(), "get_user");
    EXPECT_EQ(seen[0]["value"]["name"].asString(), "alice");
}

TEST_F(SdkUserTest, AUserThatCannotBeLoadedIsNobody)
{
    // These two run before the daemon exists; moved below it, the first would load alice and fail.
    ExpectNobody(SDK::User("alice"), "no cache daemon");
    ExpectNobody(SDK::User(), "never loaded");
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    for (const char* mode : {"ack-minus-one", "no-record", "empty-name", "no-reply", "cut-reply"}) {
        daemon.SetModes({mode});
        ExpectNobody(SDK::User("alice"), mode);
    }
    // Back to normal replies, so that "carol" fails for being unknown and not because of the last
    // mode.
    daemon.SetModes({});
    ExpectNobody(SDK::User("carol"), "unknown user");
    // The daemon is still running here, so only the missing description can make the load fail.
    std::remove(DescriptionPath().c_str());
    ExpectNobody(SDK::User("alice"), "no appliance description");
}

TEST_F(SdkUserTest, GroupIdsAndPlatformFailures)
{
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    // Loaded before the failures are saved, so the -1 below belongs to the group list and not to
    // loading.
    SDK::User alice("alice");
    ASSERT_TRUE(alice.IsLoaded());
    Description d = Appliance();
    d.failures = {{"VLIBGroupInfoListGet", VLIB_ERR_IO}, {"VLIBGroupIsAdminGroupMemByUid", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    std::set<uint32_t> ids = {3};
    EXPECT_EQ(alice.GetGroupIds(ids), -1);
    EXPECT_EQ(ids, std::set<uint32_t>{3});
    // A failed membership check must read as "not an admin", even for a user who is one.
    EXPECT_FALSE(SDK::User("admin").IsAdmin());

    // What the platform lists is taken only when it is a plain number.
    struct Case {
        const char* text;
        bool ok;
        uint32_t id;
    };
    // 4294967295 is the largest 32-bit value. 4294967296 must be refused, since cutting it to 32
    // bits would turn it into 0, the group of root. Signs, blanks and trailing letters are refused
    // as well.
    const Case cases[] = {{"100", true, 100},       {"0", true, 0},        {"4294967295", true, 4294967295u},
                          {"", false, 0},           {"abc", false, 0},     {"12abc", false, 0},
                          {"-1", false, 0},         {" 5", false, 0},      {"4294967296", false, 0},
                          {"99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        // 77 is not the id of any case, so it shows that a refused text leaves the output alone.
        uint32_t id = 77;
        EXPECT_EQ(SDK::ParseGroupId(c.text, id), c.ok) << c.text;
        EXPECT_EQ(id, c.ok ? c.id : 77u) << c.text;
    }
}

TEST_F(SdkUserTest, ConvertLoginName)
{
    struct Case {
        const char* name;
        const char* out;
    };
    // "carol" is not in the description, yet the conversion succeeds and returns the name
    // unchanged. Success here therefore does not mean that the user exists.
    const Case cases[] = {{"ALICE", "alice"}, {"alice", "alice"}, {"carol", "carol"}};
    for (const Case& c : cases) {
        std::string out = "old";
        EXPECT_EQ(SDK::ConvertLoginName(c.name, out), 0) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    Description d = Appliance();
    d.failures = {{"QOVAUserLoginNameConvert", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    std::string out = "old";
    EXPECT_EQ(SDK::ConvertLoginName("ALICE", out), -1);
    EXPECT_EQ(out, "old");
    EXPECT_EQ(SDK::sdk_mutex.Depth(), 0u);
}
