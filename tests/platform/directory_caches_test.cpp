#include "platform/cache_root.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <list>
#include <string>

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/nxocache_ipc.h"
#include "platform/record_caches.h"
#include "support/log_capture.h"
#include "support/mount_fixture.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"

using appliance::Description;
using appliance::kDomainAccount;
using appliance::kInternalVolume;
using appliance::kLdapAccount;
using appliance::kLocalAccount;
using appliance::kShareEncryption;
using appliance::kShareRecycleBin;
using appliance::kUsbVolume;
using UserGroupCache::User;

namespace {

// An appliance joined to the domain CORP (trusting TRUST) and bound to the
// LDAP directory ldap.example, with accounts of each kind, groups and
// shares on real folders of the scratch root.
class DirectoryCaches : public ::testing::Test {
protected:
    // Describes one account per directory kind plus an expired local one, so a test can pick a
    // name by the source that must answer it. Save comes last, because the platform sees the saved
    // description and not the object.
    void SetUp() override
    {
        WriteScratchMountTable(root_);
        VolumeInfo facts;
        ASSERT_EQ(facts.Init(root_.path(), true), 0);
        std::string v = root_.Under("/volume1");
        d_.users = {{"alice", 1025, 100, "/h/alice", kLocalAccount, 0, false},
                    {"old", 1026, 100, "/h/old", kLocalAccount, 1, false},
                    {"CORP\\bob", 200001, 200000, "/h/bob", kDomainAccount, 0, false},
                    {"ann@ldap.example", 300001, 300000, "/h/ann", kLdapAccount, 0, false}};
        // CORP\bob is a listed member of "staff", while alice belongs to it just through her
        // primary group 100. The two ways of membership are thus told apart.
        d_.groups = {{"staff", 100, kLocalAccount, {"CORP\\bob"}},
                     {"CORP\\admins", 200000, kDomainAccount, {}}};
        d_.volumes = {{facts.GetVolumePath(), kInternalVolume, 0, 0, "ext4", ""},
                      {root_.Under("/usb"), kUsbVolume, 0, 0, "vfat", ""}};
        // The order matters to one test, which reaches "vault" as d_.shares[2]. The list is
        // deliberately unsorted to the eye of the name test, and the two USB shares differ in
        // encryption.
        d_.shares = {{"docs", "", v + "/docs", kShareRecycleBin, "", "", "", "", ""},
                     {"Beta", "", v + "/beta", 0, "", "", "", "", ""},
                     {"vault", "", v + "/vault", kShareEncryption, "", "", "", kKey, ""},
                     {"usbplain", "", root_.Under("/usb/plain"), 0, "", "", "", "", ""},
                     {"usbvault", "", root_.Under("/usb/vault"), kShareEncryption, "", "", "", kKey, ""}};
        for (const appliance::Share& s : d_.shares)
            std::filesystem::create_directories(s.path);
        d_.directory.domain_joined = true;
        d_.directory.domain_name = "CORP";
        d_.directory.trusted_domains = {"TRUST"};
        d_.directory.ldap_bound = true;
        d_.directory.ldap_domain = "ldap.example";
        ASSERT_EQ(d_.Save(), 0);
    }

    // Changes the account in the saved description without telling a cache, so the uid in a later
    // answer shows when that record was loaded. An unknown name changes nothing.
    void SetUid(const std::string& name, uint32_t uid)
    {
        for (appliance::User& user : d_.users)
            if (user.name == name)
                user.uid = uid;
        ASSERT_EQ(d_.Save(), 0);
    }

    // 16 characters, so the 64-byte key answers hold 48 NUL bytes after it.
    static constexpr const char* kKey = "0123456789abcdef";
    ScratchRoot root_;
    Description d_;
};

// A user source whose records carry a chosen cache time.
class AgedUsers : public Cache<User> {
public:
    explicit AgedUsers(int cache_time) : Cache<User>(true, 10), cache_time_(cache_time) {}
    // Uid 1 marks a record made here. The platform would give alice 1025, so one number tells
    // which of the two answered.
    int Load(const std::string& name, User& out) override
    {
        out.name = name;
        out.uid = 1;
        out.cache_time = cache_time_;
        return 0;
    }
    // Keeps this source from discarding its own old record, so that it can be copied into the
    // cache under test.
    bool IsExpired(const User&) const override { return false; }

private:
    int cache_time_;
};

// Returns 0 when the name is not found. No account in these tests has uid 0, so the value cannot
// be mistaken for an answer.
uint32_t UidOf(UserGroupCache::UserCache& cache, const std::string& name)
{
    auto found = cache.Get(name);
    return found == cache.End() ? 0 : found->record.uid;
}

} // namespace

// Alice's uid goes from 1025 to 2025, 3025 and 4025, and each lookup shows which of these loads
// the cache is answering from. Dropping the record, renaming to it and reloading everything must
// each lead to a new load.
TEST_F(DirectoryCaches, UserRecordsStayUntilDroppedExpiredOrRenamed)
{
    NXOCache::Local local;
    ASSERT_EQ(0, local.Reload());
    // Kept untouched to the end, where it shows that a caller holds a copy and not a view into the
    // cache.
    User alice;
    ASSERT_EQ(0, local.GetUser("alice", alice));
    EXPECT_EQ(1025u, alice.uid);
    EXPECT_EQ("/h/alice", alice.home);

    SetUid("alice", 2025);
    SetUid("old", 2026);
    User seen;
    ASSERT_EQ(0, local.GetUser("ALICE", seen));
    EXPECT_EQ(1025u, seen.uid) << "answered from the cache, letter case aside";
    ASSERT_EQ(0, local.GetUser("old", seen));
    EXPECT_EQ(2026u, seen.uid) << "an expired account is loaded on every lookup";

    local.InvalidateUser("alice");
    ASSERT_EQ(0, local.GetUser("alice", seen));
    EXPECT_EQ(2025u, seen.uid);

    SetUid("alice", 3025);
    // The old name was never cached and is not an account, yet the rename succeeds. What counts is
    // that alice's record is dropped.
    ASSERT_EQ(0, local.ReloadUser("nobody", "alice"));
    ASSERT_EQ(0, local.GetUser("alice", seen));
    EXPECT_EQ(3025u, seen.uid) << "the new name of a rename loads afresh";

    SetUid("alice", 4025);
    ASSERT_EQ(0, local.Reload());
    ASSERT_EQ(0, local.GetUser("alice", seen));
    EXPECT_EQ(4025u, seen.uid);
    EXPECT_EQ(1025u, alice.uid) << "copies handed out earlier stay as they were";

    LogCapture log(root_, "nxocache_debug");
    User untouched;
    untouched.name = "kept";
    // A failed lookup returns -1 and must leave the caller's record as it was, so the name set
    // just before has to survive.
    EXPECT_EQ(-1, local.GetUser("nobody", untouched));
    EXPECT_EQ("kept", untouched.name);
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Failed to get user: nobody, err=[0x1D00]")) << text;
    EXPECT_NE(std::string::npos, text.find("Failed to get user 'nobody'")) << text;
}

// Twelve hours are 43200 seconds. A record of exactly that age still answers with uid 1, and one
// second more makes the cache load alice from the platform with uid 1025.
TEST_F(DirectoryCaches, UserRecordLivesTwelveHours)
{
    struct Case {
        int age;
        bool reloaded;
    } cases[] = {{43200, false}, {43201, true}};
    for (const Case& c : cases) {
        // Retried when the clock's second turns between setting the age
        // and the lookup (the age would then be one more).
        for (int attempt = 0; attempt < 5; ++attempt) {
            time_t before = time(nullptr);
            // Dates the record back: with an age of 43201, its cache time lies 43201 seconds
            // before the second noted above.
            AgedUsers aged(static_cast<int>(before) - c.age);
            UserGroupCache::UserCache cache;
            // The lookup is what creates the aged record. CopyFrom then hands it to the user
            // cache, whose own expiry rule is the one being tested.
            aged.Get("alice");
            cache.CopyFrom(aged);
            uint32_t uid = UidOf(cache, "alice");
            // The clock moved on during the attempt, so the age at lookup is uncertain and the
            // result is thrown away.
            if (time(nullptr) != before)
                continue;
            // Expects the platform's uid after a reload and the aged source's uid 1 otherwise.
            EXPECT_EQ(c.reloaded ? 1025u : 1u, uid) << c.age;
            break;
        }
    }
}

// The user cache with its own limit, over a source that numbers its loads
// (a thousand platform lookups would only make the test slow).
class NumberedUsers : public UserGroupCache::UserCache {
public:
    // The uid is the running number of the load, starting at 1, so an answer tells when its record
    // was loaded. The current time as cache time keeps the age limit out of this test.
    int Load(const std::string& name, User& out) override
    {
        out.name = name;
        out.uid = ++loads;
        out.cache_time = static_cast<int>(time(nullptr));
        return 0;
    }
    uint32_t loads = 0;
};

// Fills the cache one record past its limit and then uses the load numbers to tell which records
// were dropped. Alice goes in first and is not asked for again, so she is the first to go.
TEST_F(DirectoryCaches, ThousandAndFirstUserEvictsTheLeastRecentlyUsed)
{
    NumberedUsers cache;
    EXPECT_EQ(1u, UidOf(cache, "alice"));
    // Alice took load 1, so u0 gets 2, u1 gets 3 and so on. The last of these additions exceeds
    // the limit and pushes alice out.
    for (uint32_t i = 0; i < UserGroupCache::kRecordCapacity; ++i)
        ASSERT_EQ(i + 2, UidOf(cache, "u" + std::to_string(i)));
    EXPECT_EQ(UserGroupCache::kRecordCapacity, cache.Size());

    // With a limit of 1000 this is 1001: alice and a thousand others. Alice then reloads as 1002,
    // u1 still answers 3, and u0 reloads as 1003.
    uint32_t loads = cache.loads;
    EXPECT_EQ(loads + 1, UidOf(cache, "alice")) << "alice was evicted: loaded again";
    EXPECT_EQ(3u, UidOf(cache, "u1")) << "u1 stayed cached (u0 went for alice)";
    EXPECT_EQ(loads + 2, UidOf(cache, "u0"));
    EXPECT_EQ(UserGroupCache::kRecordCapacity, cache.Size());
}

// Covers group membership from both sources and the name lists by account kind, first with a
// working platform and then with failing calls.
TEST_F(DirectoryCaches, GroupsAndNameLists)
{
    UserGroupCache::GroupCache groups;
    auto staff = groups.Get("staff");
    ASSERT_NE(groups.End(), staff);
    EXPECT_EQ(100u, staff->record.GetId());
    // Listed as CORP\bob, so the comparison must ignore letter case in the domain and in the name.
    EXPECT_TRUE(staff->record.HasMember("corp\\BOB")) << "a listed member";
    EXPECT_TRUE(staff->record.HasMember("alice")) << "primary group";
    EXPECT_FALSE(staff->record.HasMember("ann@ldap.example"));

    LocalCache local;
    // The old entry must be gone afterwards, since a successful listing replaces the list and does
    // not append to it.
    std::list<std::string> names{"stale"};
    ASSERT_EQ(0, local.ListUsers(kDomainAccount, names));
    EXPECT_EQ((std::list<std::string>{"CORP\\bob"}), names);
    ASSERT_EQ(0, local.ListGroups(kLocalAccount, names));
    EXPECT_EQ((std::list<std::string>{"staff"}), names);

    d_.failures = {{"QOVAGroupListMember", VLIB_ERR_IO}, {"QOVAUserEnum", VLIB_ERR_IO}};
    ASSERT_EQ(d_.Save(), 0);
    LogCapture log(root_, "nxocache_debug");
    // A new cache is needed here, because the first one holds "staff" already and could answer
    // without calling the platform.
    UserGroupCache::GroupCache fresh;
    EXPECT_EQ(fresh.End(), fresh.Get("staff"));
    // The list still holds "staff" from the call before, and a failed listing must not empty it.
    EXPECT_EQ(-1, local.ListUsers(kLocalAccount, names));
    EXPECT_EQ((std::list<std::string>{"staff"}), names) << "untouched";
    std::string text = log.Text();
    // 0x900 is 2304 in decimal. The code is padded with a blank to four places, so the space
    // belongs to the expected text.
    EXPECT_NE(std::string::npos, text.find("Failed to get group: staff, err=[0x 900]")) << text;
    EXPECT_NE(std::string::npos, text.find("Failed to list user")) << text;
}

// The cache daemon stand-in answers from the same description: both
// readings of the appliance must agree.
TEST_F(DirectoryCaches, RootFindsEachFormOfNameInItsSourceLikeTheCacheDaemon)
{
    // Must be running before NXOCacheIPC is asked for the records to compare with.
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    NXOCache::Root root;
    ASSERT_EQ(0, root.Reload());
    EXPECT_EQ("ldap.example", root.GetLdap().GetDomainName());
    std::list<std::string> domains;
    root.GetDomain().ListDomainNames(domains);
    // The joined domain comes first, followed by the trusted one.
    EXPECT_EQ((std::list<std::string>{"CORP", "TRUST"}), domains);
    EXPECT_TRUE(root.GetDomain().HasDomain("corp"));

    // A plain name, a DOMAIN\name and a name@domain, so the local, domain and LDAP sources each
    // get to answer once.
    for (const char* name : {"alice", "CORP\\bob", "ann@ldap.example"}) {
        User ours, daemons;
        ASSERT_EQ(0, root.GetUser(name, ours)) << name;
        ASSERT_EQ(0, NXOCacheIPC::GetInstance().GetUser(name, daemons)) << name;
        EXPECT_EQ(daemons.name, ours.name);
        EXPECT_EQ(daemons.uid, ours.uid) << name;
        EXPECT_EQ(daemons.gid, ours.gid) << name;
        EXPECT_EQ(daemons.home, ours.home) << name;
        EXPECT_EQ(daemons.type, ours.type) << name;
    }

    User out;
    // TRUST is a known domain without such an account, OTHER is no known domain. Both end in -1,
    // although they fail at different points.
    EXPECT_EQ(-1, root.GetUser("TRUST\\bob", out)) << "no such user in TRUST";
    EXPECT_EQ(-1, root.GetUser("OTHER\\bob", out));

    // The domain is left behind the cache's back. The domain source has to be reloaded before its
    // names disappear.
    d_.directory.domain_joined = false;
    ASSERT_EQ(d_.Save(), 0);
    LogCapture log(root_, "nxocache_debug");
    EXPECT_EQ(0, root.GetDomain().Reload());
    // The list still holds CORP and TRUST from above, so finding it empty shows that old entries
    // are cleared even when there is nothing to add.
    root.GetDomain().ListDomainNames(domains);
    EXPECT_TRUE(domains.empty());
    EXPECT_EQ(-1, root.GetUser("CORP\\bob", out));
    // A name without a domain part, given straight to the domain source, which must refuse it with
    // a log line of its own.
    EXPECT_EQ(-1, root.GetDomain().GetUser("bob", out));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("[INFO] nxocache-domain(")) << text;
    EXPECT_NE(std::string::npos, text.find("No such domain: CORP\\bob")) << text;
    EXPECT_NE(std::string::npos, text.find("Not a domain user: bob")) << text;
}

// Reload makes the share names known, while the records are loaded when first asked for. The test
// follows this from the name list over records and keys to removing and renaming a share.
TEST_F(DirectoryCaches, SharesBecomeKnownByNameAndLoadLikeTheCacheDaemonsRecords)
{
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    NXOCache::ShareAgent shares;
    ASSERT_EQ(0, shares.Reload());
    // Sorted by name, whereas the description has "docs" before "Beta".
    EXPECT_EQ((std::list<std::string>{"Beta", "docs", "usbplain", "usbvault", "vault"}), shares.ListShareNames());
    EXPECT_TRUE(shares.HasShare("DOCS")) << "known before any record was loaded";

    for (const char* name : {"docs", "vault", "usbvault"}) {
        NXOCache::Share ours, daemons;
        ASSERT_EQ(0, shares.GetShare(name, ours)) << name;
        ASSERT_EQ(0, NXOCacheIPC::GetInstance().GetShare(name, daemons)) << name;
        EXPECT_EQ(daemons.GetPath(), ours.GetPath()) << name;
        EXPECT_EQ(daemons.GetStatus(), ours.GetStatus()) << name;
        EXPECT_EQ(daemons.GetType(), ours.GetType()) << name;
        EXPECT_EQ(daemons.GetVolumePath(), ours.GetVolumePath()) << name;
    }

    // The key is read once and kept with the cached record.
    std::string key;
    ASSERT_EQ(0, shares.GetShareKey("vault", key));
    EXPECT_EQ(std::string(kKey) + std::string(64 - 16, '\0'), key);
    // Index 2 is "vault". Its key changes in the description, and the next answer must still be
    // the one read before.
    d_.shares[2].default_key = "another key";
    ASSERT_EQ(d_.Save(), 0);
    ASSERT_EQ(0, shares.GetShareKey("vault", key));
    // Compares the first 16 characters, which is the length of the old key.
    EXPECT_EQ(0, key.compare(0, 16, kKey));
    EXPECT_EQ(-1, shares.GetShareKey("docs", key)) << "not an encryption share";

    // A failed listing leaves the cache as it was.
    d_.failures = {{"QOVAShareEnum", VLIB_ERR_IO}};
    ASSERT_EQ(d_.Save(), 0);
    EXPECT_EQ(-1, shares.Reload());
    // The names from the first reload survive a listing that failed.
    EXPECT_TRUE(shares.HasShare("docs"));

    shares.RemoveShare("docs");
    EXPECT_FALSE(shares.HasShare("docs"));
    // No share "gamma" is described. The rename still succeeds, as it makes the name known and
    // does not need a record for it.
    EXPECT_EQ(0, shares.ReloadShare("Beta", "gamma"));
    EXPECT_FALSE(shares.HasShare("beta"));
    EXPECT_TRUE(shares.HasShare("gamma"));
}

// Without a Reload first, a share is known here just through AddShare. The unencrypted share on
// the USB volume is refused, the encrypted one there is taken, and so is the unencrypted one on
// the internal volume.
TEST_F(DirectoryCaches, NewSharesOnOuterDisksCountOnlyWhenEncrypted)
{
    NXOCache::ShareAgent shares;
    struct Case {
        const char* name;
        int result;
    } cases[] = {{"usbplain", -1}, {"usbvault", 0}, {"docs", 0}, {"nosuch", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, shares.AddShare(c.name)) << c.name;
        // A refused share must not stay known by name either, so the result and HasShare have to
        // agree.
        EXPECT_EQ(c.result == 0, shares.HasShare(c.name)) << c.name;
    }
}

// Makes the LDAP step fail and then looks at the shares and domains, which must have been loaded
// all the same. The failure shows up in the overall result of -1.
TEST_F(DirectoryCaches, RootReloadRunsEveryStepAndReportsAFailure)
{
    d_.failures = {{"QOVALDAPDomainName", VLIB_ERR_IO}};
    ASSERT_EQ(d_.Save(), 0);
    NXOCache::Root root;
    LogCapture log(root_, "nxocache_debug");
    EXPECT_EQ(-1, root.Reload());
    EXPECT_TRUE(root.GetShareAgent().HasShare("docs")) << "the shares reloaded after the failed step";
    EXPECT_TRUE(root.GetDomain().HasDomain("TRUST"));
    std::string text = log.Text();
    // Two lines are expected for one failure: one from the failing step and one from the reload
    // that ran it.
    EXPECT_NE(std::string::npos, text.find("Failed to get domain name")) << text;
    EXPECT_NE(std::string::npos, text.find("Failed to reload ldap cache")) << text;
}
