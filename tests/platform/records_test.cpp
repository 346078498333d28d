/*
 * Tests share, user and group records and the name order used to compare names. Share tests set
 * status and type directly, or load from platform records backed by a saved description, whose
 * failure list makes chosen platform calls fail. User and group tests build the platform
 * structures by hand, which lets them pass null fields. The last test checks the name order
 * against the rules that sorted containers depend on.
 */
#include "platform/name_collation.h"
#include "platform/share_record.h"
#include "platform/user_group_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/share.h"
#include "support/mount_fixture.h"
#include "support/scratch_root.h"

using namespace appliance;

// Each row gives a status and a type with the answers expected from them. Bit 0x2 marks an
// encryption share, and 0x1 makes it unmounted only in combination with it: 0x3 is not mounted,
// 0x1 alone is. An encryption share is not internal even on type 1.
TEST(ShareRecord, StatusAndVolumeTypeTests)
{
    struct Case {
        uint32_t status;
        int type;
        bool normal, encryption, mounted, internal;
    };
    const Case cases[] = {
        {0x0, 1, true, false, true, true},
        {0x2, 1, false, true, true, false},   // encryption share, mounted
        {0x3, 1, false, true, false, false},  // locked
        {0x1, 1, false, false, true, true},
        {0x0, 8, true, false, true, false},   // eSATA
        {0x0, 4, true, false, true, false},   // USB
        {0x0, 64, true, false, true, false},  // Gluster
        {0x100, 2, true, false, true, true},  // any other type is internal
    };
    for (const Case& c : cases) {
        NXOCache::Share s;
        s.status = c.status;
        s.type = c.type;
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.type));
        EXPECT_EQ(s.IsNormalStatus(), c.normal);
        EXPECT_EQ(s.IsEncryptionShare(), c.encryption);
        EXPECT_EQ(s.IsMounted(), c.mounted);
        EXPECT_EQ(s.IsInternal(), c.internal);
        EXPECT_EQ(s.IsOnESata(), c.type == 8);
        EXPECT_EQ(s.IsOnUsb(), c.type == 4);
        EXPECT_EQ(s.IsGluster(), c.type == 64);
    }
    NXOCache::Share s;
    // Sets several status bits at once, 0x1000, 0x800, 0x200 and 0x100, so the tests must each
    // pick out their own bit. The permission type moves from 4 with no bits to 5 with these.
    s.status = 0x1B00;
    EXPECT_TRUE(s.IsRecycleBinEnabled());
    EXPECT_TRUE(s.IsRecycleBinAdminOnly());
    EXPECT_TRUE(s.IsSkipSmbPerm());
    EXPECT_EQ(s.GetPermissionType(), 5);
    s.status = 0;
    EXPECT_EQ(s.GetPermissionType(), 4);
    EXPECT_EQ(NXOCache::Share().GetType(), 1);
}

// Follows a share from the platform record to its volume facts and key, then makes one platform
// call after another fail. Assigning d.failures replaces the earlier list, so one simulated
// failure is in force at a time, and it takes effect at the next Save.
TEST(ShareRecord, LoadInitAndKeyFromThePlatform)
{
    ScratchRoot root;
    std::string volume = root.Under("/volume1");
    Description d;
    d.volumes = {{volume, kUsbVolume, 0, 0, "ext4", ""}};
    d.shares = {{"docs", "", volume + "/docs", 0, "", "", "", "", ""},
                {"vault", "", volume + "/vault", kShareEncryption, "", "", "", "k", volume + "/@vault@"}};
    ASSERT_EQ(d.Save(), 0);
    // The encrypted share needs both its own directory and the @vault@ directory behind it.
    for (const char* dir : {"/volume1/docs", "/volume1/vault", "/volume1/@vault@"})
        std::filesystem::create_directories(root.Under(dir));
    WriteScratchMountTable(root);

    QOVASHARE* record = nullptr;
    ASSERT_EQ(QOVAShareGet("docs", &record), 0);
    NXOCache::Share docs;
    ASSERT_EQ(docs.Load(record), 0);
    // The record is released before docs is examined, so Load must have copied what it needs.
    QOVAShareFree(record);
    EXPECT_EQ(docs.GetName(), "docs");
    EXPECT_EQ(docs.GetType(), kUsbVolume); // from the volume-path parser
    EXPECT_FALSE(docs.GetVolumePath().empty());
    std::string key = "kept";
    EXPECT_EQ(docs.GetKey(key), -1); // not an encryption share
    EXPECT_EQ(key, "kept");

    ASSERT_EQ(QOVAShareGet("vault", &record), 0);
    NXOCache::Share vault;
    ASSERT_EQ(vault.Load(record), 0);
    QOVAShareFree(record);
    ASSERT_EQ(vault.GetKey(key), 0);
    // The one-character key is filled up with 63 zero bytes to the fixed 64.
    EXPECT_EQ(key, "k" + std::string(63, '\0'));
    // Read once: a platform that now fails does not matter.
    d.failures = {{"QOVAShareEncDefaultKeyFileRead", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    // Emptied so that the 64 bytes checked below can only come from the second call.
    key.clear();
    ASSERT_EQ(vault.GetKey(key), 0);
    EXPECT_EQ(key.size(), 64u);
    // This share has no key stored from an earlier call, so it has to ask the platform and meets
    // the failure. The encryption status is set because GetKey turns away other shares before
    // that.
    NXOCache::Share fresh;
    fresh.status = kShareEncryption;
    fresh.name = "vault";
    EXPECT_EQ(fresh.GetKey(key), -1);

    // Failures: no encryption path, no volume facts, no volume type, no
    // record fields. Init keeps the four values it was given.
    d.failures = {{"VLIBShareEncryptPathGet", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    NXOCache::Share s;
    EXPECT_EQ(s.Init("vault", volume + "/vault", kShareEncryption, 4), -1);
    EXPECT_EQ(s.GetName(), "vault");
    EXPECT_EQ(s.GetType(), 4);
    EXPECT_EQ(s.GetVolumePath(), "");
    // Succeeds although the encryption path call still fails, because a share without encryption
    // does not depend on it. It also gives s volume facts, which the next call must drop.
    ASSERT_EQ(s.Init("docs", volume + "/docs", 0, 1), 0);
    EXPECT_EQ(s.Init("gone", volume + "/gone", 0, 1), -1);
    EXPECT_EQ(s.GetVolumePath(), ""); // the facts of the earlier path are dropped

    d.failures = {{"VolumePathParseEx", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    char name[] = "docs";
    char path[] = "/x";
    // A record built by hand on the stack, so it is not passed to QOVAShareFree. It lets the path
    // be set to null.
    QOVASHARE bare{name, nullptr, path, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(s.Load(&bare), -1);
    bare.path = nullptr;
    EXPECT_EQ(s.Load(&bare), -1);
    EXPECT_EQ(s.Load(nullptr), -1);
}

// Loads users and groups from hand-built platform structures, with their null and empty forms, and
// checks that a refused load leaves the record as it was.
TEST(UserGroupRecords, LoadFromPlatformRecords)
{
    char name[] = "alice";
    char home[] = "/volume1/homes/alice";
    QOVAUSER platform_user{name, 1025, 100, home, 8, 1};
    UserGroupCache::User user;
    ASSERT_EQ(user.Load(&platform_user), 0);
    EXPECT_EQ(user.GetName(), "alice");
    EXPECT_EQ(user.GetUid(), 1025u);
    EXPECT_EQ(user.GetHome(), home);
    EXPECT_TRUE(user.IsLdap());
    EXPECT_TRUE(user.IsExpired()); // expiry 1: long past
    EXPECT_GT(user.GetCacheTime(), 0);
    // A missing home refuses the whole record. The name is still valid here, so finding kept
    // afterwards shows that nothing is stored before the check.
    platform_user.home = nullptr;
    UserGroupCache::User kept;
    kept.name = "kept";
    EXPECT_EQ(kept.Load(&platform_user), -1);
    EXPECT_EQ(kept.GetName(), "kept");
    EXPECT_EQ(kept.Load(nullptr), -1);

    char group_name[] = "staff";
    char member_a[] = "Alice";
    char member_b[] = "bob";
    // The member array ends with a null pointer, which is how its length is known.
    char* members[] = {member_a, member_b, nullptr};
    QOVAGROUP platform_group{group_name, 101, 1, members};
    UserGroupCache::Group group;
    ASSERT_EQ(group.Load(&platform_group), 0);
    EXPECT_EQ(group.GetId(), 101u);
    EXPECT_TRUE(group.HasMember("alice")); // letter case aside
    EXPECT_TRUE(group.HasMember("BOB"));
    EXPECT_FALSE(group.HasMember("carol"));

    // An array holding just the end mark is a valid group without members, whereas a null array
    // pointer is an error.
    char* none[] = {nullptr};
    platform_group.members = none;
    UserGroupCache::Group empty;
    ASSERT_EQ(empty.Load(&platform_group), 0);
    EXPECT_TRUE(empty.members.empty());
    platform_group.members = nullptr;
    EXPECT_EQ(empty.Load(&platform_group), -1);

    PVLIBSZLIST list = VLIBCSzListAlloc(4);
    ASSERT_EQ(VLIBCSzListPush(&list, "carol"), 0);
    ASSERT_EQ(group.LoadMember(list), 0);
    // Freed before the lookups, so the group must own copies of the names.
    VLIBCSzListFree(list);
    EXPECT_TRUE(group.HasMember("Carol"));
    EXPECT_FALSE(group.HasMember("alice")); // replaced
    EXPECT_EQ(group.LoadMember(nullptr), -1);
    // The refused null list did not clear the members loaded before it.
    EXPECT_TRUE(group.HasMember("carol"));
}

// Checks the comparison by its properties and not by a fixed sorted list. A sorted container needs
// a strict order in which being neither before nor after is itself transitive, and without that,
// lookups can miss entries that are present.
TEST(NameCollation, OneStrictOrderForAnyBytes)
{
    NameCollation before;
    EXPECT_TRUE(before("alice", "bob"));
    EXPECT_FALSE(before("Alice", "alice"));
    EXPECT_FALSE(before("alice", "Alice"));          // the same name
    EXPECT_TRUE(before("resume", "r\xc3\xa9sum\xc3\xa9")); // accents count

    // Names of any length are compared whole.
    std::string long_a(10000, 'a');
    // The strings differ at byte 10001 alone, so a comparison that stopped at a fixed length would
    // call them equal.
    EXPECT_TRUE(before(long_a + "x", long_a + "y"));

    // Valid and invalid UTF-8 together: the order stays irreflexive,
    // asymmetric and transitive, and "same name" is an equivalence.
    const std::vector<std::string> names = {
        "alice", "Alice", "bob", "", "\xff", "\xfe", "a\xff", "a\xffz", "\xc3", "\xc3\xa9",
        "\xe2\x82", "z", "Z\x80", "\xf0\x9f\x98\x80", long_a, long_a + "\xff", "a\xfe"};
    // Sorted containers keep their own copy of the comparison object, so a copy has to give the
    // same order as the original.
    NameCollation copy = before;
    for (const std::string& a : names) {
        EXPECT_FALSE(copy(a, a));
        for (const std::string& b : names) {
            EXPECT_FALSE(copy(a, b) && copy(b, a));
            EXPECT_EQ(copy(a, b), before(a, b));
            // Trying every triple of the 17 names costs 4913 rounds, and catches contradictions
            // that no single pair would show.
            for (const std::string& c : names) {
                if (copy(a, b) && copy(b, c)) {
                    EXPECT_TRUE(copy(a, c)) << a << "|" << b << "|" << c;
                }
                // Two names count as the same when neither comes before the other, as with alice
                // and Alice.
                bool same_ab = !copy(a, b) && !copy(b, a);
                bool same_bc = !copy(b, c) && !copy(c, b);
                if (same_ab && same_bc) {
                    EXPECT_TRUE(!copy(a, c) && !copy(c, a)) << a << "|" << b << "|" << c;
                }
            }
        }
    }
    // The set keeps one entry for alice and Alice together, yet count finds 1 for both spellings
    // because it looks up by the same order.
    std::set<std::string, NameCollation> set(names.begin(), names.end());
    for (const std::string& n : names)
        EXPECT_EQ(set.count(n), 1u);
}
