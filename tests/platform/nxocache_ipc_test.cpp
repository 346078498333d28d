#include "platform/nxocache_ipc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "appliance/sdk/description.h"
#include "platform/cache_record_maps.h"
#include "support/mount_fixture.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"

using namespace appliance;

namespace {

const std::string kKey = "kz0123456789"; // its hex has letters; zero-padded to 64 bytes

// An appliance whose share paths exist (their volume facts come from the
// fixture mount table).
Description Appliance(const ScratchRoot& root)
{
    // The tests below repeat these values as literals, so a change here must be made there too:
    // alice's 1025 and 100, the order of the shares, and the domain names.
    Description d;
    d.users = {{"alice", 1025, 100, "/volume1/homes/alice", kLocalAccount, 0, false},
               {"admin", 1024, 101, "/volume1/homes/admin", kLocalAccount, 1, false}};
    d.shares = {{"docs", "", root.Under("/volume1/docs"), kShareRecycleBin, "", "", "", "", ""},
                {"vault", "", root.Under("/volume1/vault"), kShareEncryption, "", "", "", kKey, ""}};
    // Both shares lie on this volume, and its eSATA kind is what makes IsOnESata true for docs.
    d.volumes = {{root.Under("/volume1"), kEsataVolume, 0, 0, "ext4", ""}};
    // The domain list is expected to start with the joined domain and go on with the trusted ones:
    // CORP, EAST, WEST.
    d.directory.domain_joined = true;
    d.directory.domain_name = "CORP";
    d.directory.domain_sid = "S-1-5-21-1-2-3";
    d.directory.trusted_domains = {"EAST", "WEST"};
    for (const Share& s : d.shares)
        std::filesystem::create_directories(s.path);
    return d;
}

// Holds the scratch root and the client under test. The root is new for each test, but the client
// is one instance for the whole process, so whatever it keeps carries over from test to test.
// SetUp writes the mount table and the description first, so that both exist before a test body
// starts a daemon.
class CacheClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteScratchMountTable(root_);
        ASSERT_EQ(Appliance(root_).Save(), 0);
    }
    NXOCacheIPC& ipc = NXOCacheIPC::GetInstance();
    ScratchRoot root_;
};

} // namespace

// Asks the seven questions in a fixed order and then compares the daemon's log with that order. A
// question added, dropped or moved here also changes the count of 7, both arrays and the indexes
// into seen.
TEST_F(CacheClient, AnswersAndTheExactRequestBytes)
{
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());

    UserGroupCache::User user;
    ASSERT_EQ(ipc.GetUser("alice", user), 0);
    EXPECT_EQ(user.GetName(), "alice");
    EXPECT_EQ(user.GetUid(), 1025u);
    EXPECT_EQ(user.GetGid(), 100u);
    EXPECT_EQ(user.GetHome(), "/volume1/homes/alice");
    EXPECT_TRUE(user.IsLocal());
    EXPECT_GT(user.GetCacheTime(), 0);

    NXOCache::Share share;
    ASSERT_EQ(ipc.GetShare("docs", share), 0);
    EXPECT_EQ(share.GetPath(), root_.Under("/volume1/docs"));
    EXPECT_EQ(share.GetStatus(), kShareRecycleBin);
    EXPECT_TRUE(share.IsOnESata());
    EXPECT_FALSE(share.GetVolumePath().empty()); // from the fixture mount table

    // The old entry must be gone afterwards: a list answer replaces the caller's list and is not
    // appended to it. The domain question reuses the same list, so it checks this again with the
    // share names.
    std::list<std::string> names = {"stale"};
    ASSERT_EQ(ipc.ListShareName(names), 0);
    EXPECT_EQ(names, (std::list<std::string>{"docs", "vault"}));
    ASSERT_EQ(ipc.ListDomainName(names), 0);
    EXPECT_EQ(names, (std::list<std::string>{"CORP", "EAST", "WEST"}));

    std::string key;
    ASSERT_EQ(ipc.GetShareUniqueKey("vault", key), 0);
    // The key has 12 characters, so 52 zero bytes follow to make 64. The count constructor is
    // needed because a literal holding zero bytes would end at the first of them.
    EXPECT_EQ(key, kKey + std::string(64 - kKey.size(), '\0'));
    std::string sid;
    ASSERT_EQ(ipc.GetDomainSid(sid), 0);
    EXPECT_EQ(sid, "S-1-5-21-1-2-3");
    EXPECT_EQ(ipc.Reload(), 0);

    // What the daemon received: the word 2, then one map, keys in order.
    std::vector<Json::Value> seen = daemon.Records(7);
    ASSERT_EQ(seen.size(), 7u);
    // Reads as the word 2, then 42 to open the map. Each string is 10, a two-byte length and its
    // bytes: 0006 for action, 0008 for get_user, 0004 for name, 0005 for alice. A 40 closes the
    // map.
    EXPECT_EQ(seen[0]["hex"].asString(), "00000002"
                                         "42" "1000066163" "74696f6e" "1000086765745f75736572"
                                         "1000046e616d65" "100005616c696365" "40");
    const char* actions[] = {"get_user", "get_share", "list_share_name", "list_domain_name",
                             "get_share_unique_key", "get_domain_sid", "reload"};
    // Runs parallel to actions. A null marks a question that sends no name, and the whole-object
    // comparison below then fails if a name key turns up anyway.
    const char* named[] = {"alice", "docs", nullptr, nullptr, "vault", nullptr, nullptr};
    for (size_t i = 0; i < 7; ++i) {
        const Json::Value& r = seen[i];
        SCOPED_TRACE(actions[i]);
        EXPECT_EQ(r["header"].asInt(), 2);
        EXPECT_EQ(r["hex"].asString().substr(0, 8), "00000002");
        Json::Value want(Json::objectValue);
        want["action"] = actions[i];
        if (named[i])
            want["name"] = named[i];
        EXPECT_EQ(r["value"], want);
    }
    EXPECT_TRUE(seen[6]["reply"].isNull()); // reload gets no reply
}

// Checks that a failed question returns -1 and leaves the caller's output untouched. The outputs
// are shared locals that the question lambdas fill by reference, so one loop can check them all
// after any question.
TEST_F(CacheClient, MisbehavingDaemonNeverYieldsAnAnswer)
{
    using Question = std::function<int(NXOCacheIPC&)>;
    UserGroupCache::User user;
    NXOCache::Share share;
    std::list<std::string> names;
    std::string key, sid;
    // Fresh objects are assigned before the name is set, so no field filled by an earlier question
    // survives. The word kept then shows up any write made on a failing path.
    auto reset = [&] {
        user = UserGroupCache::User();
        user.name = "kept";
        share = NXOCache::Share();
        share.name = "kept";
        names = {"kept"};
        key = sid = "kept";
    };
    const Question get_user = [&](NXOCacheIPC& c) { return c.GetUser("alice", user); };
    const Question get_share = [&](NXOCacheIPC& c) { return c.GetShare("docs", share); };
    const Question list = [&](NXOCacheIPC& c) { return c.ListShareName(names); };
    const Question get_key = [&](NXOCacheIPC& c) { return c.GetShareUniqueKey("vault", key); };
    const Question get_sid = [&](NXOCacheIPC& c) { return c.GetDomainSid(sid); };

    struct Case {
        std::string mode;
        std::vector<Question> questions;
    };
    // Pairs a daemon mode with the questions it is tried on. The two key modes concern the hex
    // text of the key, so they go with get_key alone, while a cut or refused reply is tried on all
    // five.
    const std::vector<Case> cases = {
        {"ack-minus-one", {get_user, get_share, list, get_key, get_sid}},
        {"no-record", {get_user, get_share, get_key}},
        {"empty-name", {get_user, get_share}},
        {"upper-case-key", {get_key}},
        {"odd-length-key", {get_key}},
        {"no-reply", {get_user, get_share, list, get_key, get_sid}},
        {"cut-reply", {get_user, get_share, list, get_key, get_sid}},
        {"refuse", {get_user, get_share, list, get_key, get_sid}},
        {"stall", {get_user, get_key}},
    };
    // A stalled conversation ends when the daemon lets go after 1 s.
    StandInDaemon daemon("memokeepd", {}, {"--stall-seconds", "1"});
    ASSERT_TRUE(daemon.Ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        daemon.SetModes({c.mode});
        for (size_t i = 0; i < c.questions.size(); ++i) {
            // Runs before each question and not once per mode, so an output overwritten by one
            // question cannot make the next one fail as well.
            reset();
            EXPECT_EQ(c.questions[i](ipc), -1) << "question " << i;
            // All five outputs are compared, including those the question has no business with.
            EXPECT_EQ(user.name, "kept");
            EXPECT_EQ(share.name, "kept");
            EXPECT_EQ(names, std::list<std::string>{"kept"});
            EXPECT_EQ(key, "kept");
            EXPECT_EQ(sid, "kept");
        }
    }

    // A mode the daemon does not have: refused, and the record says why.
    daemon.SetModes({"no-such-mode"});
    EXPECT_EQ(get_user(ipc), -1);
    // The log still holds the records of the earlier modes, so the refusal is looked for in the
    // last one.
    std::vector<Json::Value> seen = daemon.Records();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back()["refused"].asBool());
    EXPECT_NE(seen.back()["mode_error"].asString().find("no mode 'no-such-mode'"), std::string::npos);
    // A zero exit shows that the unknown mode was refused without bringing the daemon down. From
    // here on nothing is listening.
    EXPECT_EQ(daemon.Stop(), 0);

    // No daemon at all: the connect fails, with the transport's line and
    // the question's.
    reset();
    // Capture begins after the daemon has stopped and ends before Reload, so the text searched
    // belongs to this one GetUser call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ipc.GetUser("alice", user), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[ERROR] nxocache-ipc("), std::string::npos) << said;
    EXPECT_NE(said.find("): connect to cached failed\n"), std::string::npos) << said;
    EXPECT_NE(said.find("): Failed to get user: alice\n"), std::string::npos) << said;
    // Reload waits for no answer, yet it must still report that the connection could not be made.
    EXPECT_EQ(ipc.Reload(), -1);
}

// Covers replies that are out of the ordinary but usable, and a fault limited to one action. One
// daemon serves all three blocks, so its log runs on through them: user, name list, key, share.
TEST_F(CacheClient, LenientRepliesThatStillCarryTheAnswer)
{
    StandInDaemon daemon("memokeepd", {"no-ack"});
    ASSERT_TRUE(daemon.Ready());
    {
        // No "ack" counts as success.
        UserGroupCache::User user;
        ASSERT_EQ(ipc.GetUser("alice", user), 0);
        EXPECT_EQ(user.GetUid(), 1025u);
    }
    {
        daemon.SetModes({"integer-in-name-list"});
        std::list<std::string> names;
        ASSERT_EQ(ipc.ListShareName(names), 0);
        // The integer sent between the two names is turned into text and keeps its place, where
        // dropping it or failing the whole list would also have been possible.
        EXPECT_EQ(names, (std::list<std::string>{"docs", "7", "vault"}));
    }
    {
        // Only the key's answer is refused; the rest of the daemon works.
        daemon.SetModes({"get_share_unique_key=upper-case-key"});
        // The mode is written as action=mode, so it applies to the key question and leaves
        // get_share to be answered normally, as the fourth record confirms.
        std::string key = "kept";
        testing::internal::CaptureStderr();
        EXPECT_EQ(ipc.GetShareUniqueKey("vault", key), -1);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("): Failed to decode key: vault\n"), std::string::npos) << said;
        EXPECT_EQ(key, "kept");
        NXOCache::Share share;
        EXPECT_EQ(ipc.GetShare("vault", share), 0);
        std::vector<Json::Value> seen = daemon.Records(4);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0]["mode"].asString(), "no-ack");
        EXPECT_EQ(seen[2]["mode"].asString(), "upper-case-key");
        EXPECT_EQ(seen[3]["mode"].asString(), "normal");
    }
}

// Converts records to maps and back without a daemon, including values at the edge of their width
// and entries that are missing or have the wrong type.
TEST(CacheRecordMaps, BothWays)
{
    UserGroupCache::User user;
    user.name = "alice";
    user.uid = 0xFFFFFFF0u;
    user.gid = 100;
    user.home = "/h";
    user.type = 8;
    user.expire = -1;
    user.cache_time = 1700000000;
    // Starts as a string to show that the conversion replaces whatever the target held with a map.
    PObject map = PObject("junk");
    UserToPObject(user, map);
    // Had uid been widened as a signed number, this would read 0xFFFFFFFFFFFFFFF0. The next line
    // shows that expire is widened the signed way, so -1 becomes 64 one bits.
    EXPECT_EQ(map.Get("uid").AsUInt64(), 0xFFFFFFF0u);                // unsigned
    EXPECT_EQ(map.Get("expire").AsUInt64(), 0xFFFFFFFFFFFFFFFFull);  // sign-extended
    UserGroupCache::User back;
    PObjectToUser(map, back);
    EXPECT_EQ(back.name, "alice");
    EXPECT_EQ(back.uid, user.uid);
    EXPECT_EQ(back.expire, -1);
    EXPECT_EQ(back.cache_time, user.cache_time);
    EXPECT_TRUE(back.IsLdap());

    // Missing and wrongly typed entries read as empty; wide integers as
    // their low 32 bits.
    PObject odd;
    odd["name"] = 7;
    odd["uid"] = "1025";
    // One bit above the low 32 is set: 0x100000065 is cut to 0x65, which is 101.
    odd["gid"] = 0x100000065ull;
    PObjectToUser(odd, back);
    EXPECT_EQ(back.name, "7");
    EXPECT_EQ(back.uid, 0u);
    EXPECT_EQ(back.gid, 0x65u);
    // back still held /h from the first conversion, so a missing entry clears the field and does
    // not leave the old value.
    EXPECT_EQ(back.home, "");

    UserGroupCache::Group group;
    group.name = "staff";
    group.id = 101;
    group.type = 1;
    group.members.insert("alice");
    GroupToPObject(group, map);
    // Members are not carried in the map. Reading a group back therefore empties the member set,
    // and bob, put there beforehand, must disappear.
    EXPECT_FALSE(map.HasKey("members"));
    UserGroupCache::Group group_back;
    group_back.members.insert("bob");
    PObjectToGroup(map, group_back);
    EXPECT_EQ(group_back.GetId(), 101u);
    EXPECT_EQ(group_back.GetName(), "staff");
    EXPECT_TRUE(group_back.members.empty());

    NXOCache::Share share;
    share.name = "docs";
    share.path = "/nonexistent/docs";
    share.status = 0x902;
    share.type = 8;
    ShareToPObject(share, map);
    NXOCache::Share share_back;
    // The name, path, status and type are stored before the volume lookup fails, so a caller that
    // gets -1 still holds a partly filled share.
    EXPECT_EQ(PObjectToShare(map, share_back), -1); // no volume facts for that path
    EXPECT_EQ(share_back.GetName(), "docs");         // the four values stay
    EXPECT_EQ(share_back.GetStatus(), 0x902u);
    EXPECT_TRUE(share_back.IsOnESata());
}
