#include "platform/cache_share_impl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "foundation/volume_info.h"
#include "platform/sdk_mutex.h"
#include "support/mount_fixture.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"
#include "share_answers.h"

using namespace appliance;

namespace {

// 32 characters long. Key answers are expected in a 64-byte buffer, so this key comes back
// followed by 32 NUL bytes.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// A scratch appliance on the real file system: the scratch root's mount
// point (whatever it is) is listed as ext4 and is the described internal
// volume, so the platform's volume answers and the volume facts of the
// cached record agree. Shares of other volume types live in sub-folders.
class CachedShares : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written before the volume facts are asked for, because the mount point they report goes
        // into the description below.
        WriteScratchMountTable(root_);
        VolumeInfo facts;
        ASSERT_EQ(facts.Init(root_.path(), true), 0);
        // May be a parent of the scratch root and not the root itself, so later checks compare
        // with this value and not with root_.path().
        mount_point_ = facts.GetVolumePath();

        std::string v = root_.Under("/volume1");
        // Alice is the sole account. Any other name, such as carol below, is unknown to the
        // platform.
        d_.users = {{"alice", 1025, 100, "/h/alice", kLocalAccount, 0, false}};
        d_.volumes = {{mount_point_, kInternalVolume, 0, 0, "ext4", ""},
                      {root_.Under("/sata"), kEsataVolume, 0, 0, "ext4", ""},
                      {root_.Under("/usb"), kUsbVolume, 0, 0, "vfat", ""},
                      {root_.Under("/glue"), kGlusterVolume, 0, 0, "ext4", ""}};
        // "docs", "plain" and "admins" name alice in three different list fields, so the
        // comparison of rights covers a different source of her right in each. The last three
        // shares lie on volumes of other kinds.
        d_.shares = {
            {"docs", "", v + "/docs", kShareRecycleBin | kShareWindowsPerm | kShareSkipSmbPerm, "alice", "", "",
             "", ""},
            {"plain", "", v + "/plain", 0, "", "alice", "", "", ""},
            {"admins", "", v + "/admins", kShareRecycleBin | kShareRecycleAdminOnly, "", "", "alice", "", ""},
            {"vault", "", v + "/vault", kShareEncryption, "alice", "", "", kKey, v + "/@vault@"},
            {"locked", "", v + "/locked", kShareEncryption | kShareLocked, "", "", "", "", ""},
            {"sata", "", root_.Under("/sata/s"), 0, "", "", "", "", ""},
            {"usb", "", root_.Under("/usb/u"), 0, "", "", "", "", ""},
            {"glue", "", root_.Under("/glue/g"), 0, "", "", "", "", ""},
        };
        // "vault" has a separate encrypted folder, so "/@vault@" is made and its plain path is
        // left out. A share without one, "locked" included, gets its plain path.
        for (const Share& s : d_.shares)
            std::filesystem::create_directories(s.enc_path.empty() ? s.path : s.enc_path);
        ASSERT_EQ(d_.Save(), 0);
    }

    // Declared first, so the scratch root is there before the other members and is removed after
    // them.
    ScratchRoot root_;
    Description d_;
    std::string mount_point_;
};

} // namespace

// Opens the five shares of the internal volume twice, with false for the platform and true for the
// cache, and compares answer by answer. The key results are compared for unencrypted shares too,
// so a refusal has to look the same both ways.
TEST_F(CachedShares, AnswerSlotBySlotLikeThePlatform)
{
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    for (const char* name : {"docs", "plain", "admins", "vault", "locked"}) {
        SDK::Share platform(name, false);
        SDK::Share cached(name, true);
        ASSERT_TRUE(platform.IsOpen() && cached.IsOpen()) << name;
        ExpectSame(Ask(platform), Ask(cached), name);
        std::string platform_key, cached_key;
        EXPECT_EQ(platform.GetDefaultKey(platform_key), cached.GetDefaultKey(cached_key)) << name;
        EXPECT_EQ(platform_key, cached_key) << name;
    }
    // Depth 0 means that the calls above released the SDK mutex as often as they took it.
    EXPECT_EQ(SDK::sdk_mutex.Depth(), 0u);

    // The record came through "get_share", the key through
    // "get_share_unique_key".
    std::string key;
    SDK::Share vault("vault", true);
    // Counted after "vault" was opened, so the "get_share" of that open is at index before - 1 and
    // the key request that follows lands at index before.
    size_t before = daemon.Records().size();
    ASSERT_EQ(vault.GetDefaultKey(key), 1);
    EXPECT_EQ(key, kKey + std::string(64 - kKey.size(), '\0'));
    std::vector<Json::Value> seen = daemon.Records(before + 1);
    EXPECT_EQ(seen[before - 1]["value"]["action"].asString(), "get_share");
    EXPECT_EQ(seen[before]["value"]["action"].asString(), "get_share_unique_key");
    EXPECT_EQ(seen[before]["value"]["name"].asString(), "vault");

    // Emptied first, so the 64 bytes found afterwards must come from this call and not from the
    // one before.
    key.clear();
    EXPECT_TRUE(SDK::GetShareDefaultKey("vault", key, true));
    EXPECT_EQ(key.size(), 64u);
}

// The three folders are sub-folders of one real file system, while the description lists them as
// separate volumes. A right kind therefore has to come from the type in the record, and the volume
// path still names the real mount point.
TEST_F(CachedShares, VolumeKindsComeFromTheRecordsType)
{
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    struct Case {
        const char* name;
        bool esata, usb, gluster;
    };
    for (const Case& c : {Case{"sata", true, false, false}, Case{"usb", false, true, false},
                          Case{"glue", false, false, true}}) {
        SDK::Share cached(c.name, true);
        ASSERT_TRUE(cached.IsOpen()) << c.name;
        EXPECT_EQ(cached.IsOnESata(), c.esata) << c.name;
        EXPECT_EQ(cached.IsOnUsb(), c.usb) << c.name;
        EXPECT_EQ(cached.IsGluster(), c.gluster) << c.name;
        EXPECT_FALSE(cached.IsInternal()) << c.name;
        EXPECT_EQ(cached.GetVolumePath(), mount_point_) << c.name; // facts of the real path
    }
}

// Goes from an unknown share to failing platform calls, a key request without a reply and a
// malformed record. Out-parameters start as "kept" where a failure must leave them alone.
TEST_F(CachedShares, FailuresGiveTheSafeAnswers)
{
    // What a share that failed to open must answer. The values are positional, so their order has
    // to follow the fields of Answers.
    const Answers closed{"", "", "", "", -1, -1, false, false, false, false, false, false,
                         false, false, false, true, 4, 0};
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    {
        SDK::Share share;
        EXPECT_EQ(share.Open("nosuch", true), -1);
        ExpectSame(closed, Ask(share), "unknown share");

        // Invalid implementation: mounted and internal, no right, no key.
        SDK::CacheShareImpl invalid("nosuch");
        EXPECT_FALSE(invalid.IsValid());
        EXPECT_TRUE(invalid.IsMounted());
        EXPECT_TRUE(invalid.IsInternal());
        EXPECT_EQ(invalid.GetUserRight("alice"), 4);
        std::string key = "kept";
        EXPECT_EQ(invalid.GetDefaultKey(key), 0);
        EXPECT_EQ(key, "kept");

        // Not an encryption share: 0 and the key untouched, daemon not asked.
        SDK::Share docs("docs", true);
        // Taken after "docs" was opened. The key question adds no record and building docs_impl
        // adds one, hence before + 1 further down.
        size_t before = daemon.Records().size();
        EXPECT_EQ(docs.GetDefaultKey(key), 0);
        SDK::CacheShareImpl docs_impl("docs");
        EXPECT_EQ(docs_impl.GetDefaultKey(key), 0);
        EXPECT_EQ(key, "kept");
        EXPECT_EQ(daemon.Records().size(), before + 1); // only the second "get_share"

        // Rights ask the platform by the cached name; its failures read 4.
        EXPECT_EQ(docs.GetUserRight("alice"), 2);
        EXPECT_EQ(docs.GetUserRight("carol"), 4);
        // Failures go into a copy, so d_ keeps the working description and saving it again ends
        // the failures.
        Description d = d_;
        d.failures = {{"QOVAShareGet", VLIB_ERR_IO}};
        ASSERT_EQ(d.Save(), 0);
        EXPECT_EQ(docs.GetUserRight("alice"), 4);
        // Replaces the whole map, so the share lookup works again and the rights call alone fails.
        // Each of the two steps must lead to 4 by itself.
        d.failures = {{"QOVAShareUserRightGet", VLIB_ERR_IO}};
        ASSERT_EQ(d.Save(), 0);
        EXPECT_EQ(docs.GetUserRight("alice"), 4);
        EXPECT_EQ(docs.GetPath(), root_.Under("/volume1/docs")); // the record stays
        EXPECT_EQ(SDK::sdk_mutex.Depth(), 0u);
        // Puts the working description back before the next block opens "vault".
        ASSERT_EQ(d_.Save(), 0);
    }
    {
        // The share opens, but the key cannot be had.
        daemon.SetModes({"get_share_unique_key=no-reply"});
        SDK::Share vault("vault", true);
        ASSERT_TRUE(vault.IsOpen());
        std::string key = "kept";
        // -1 tells a key that could not be fetched from the 0 of a share that has none. Both leave
        // the caller's string alone.
        EXPECT_EQ(vault.GetDefaultKey(key), -1);
        EXPECT_EQ(key, "kept");
        EXPECT_FALSE(SDK::GetShareDefaultKey("vault", key, true));
    }
    // "docs" opened without trouble earlier in this test, so the -1 comes from the record with an
    // empty name.
    daemon.SetModes({"get_share=empty-name"});
    SDK::Share share;
    EXPECT_EQ(share.Open("docs", true), -1);
}
