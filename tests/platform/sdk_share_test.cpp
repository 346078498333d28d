/*
 * Checks share handles and the by-name and by-path helpers against an appliance description that
 * holds one share of each relevant kind. Ask collects the answers of a handle into one Answers
 * record, and ExpectSame compares it with the expected row. The tests go through open handles,
 * closed ones, handles whose platform calls fail, and finally the key lookup by name. A handle
 * reads its share record on opening, while several answers still call the platform later, so the
 * moment a failure is switched on matters.
 */
#include "platform/sdk_share.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "platform/sdk_paths.h"
#include "support/scratch_root.h"
#include "share_answers.h"

#include <gtest/gtest.h>

#include <string>

using namespace appliance;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef"; // 32 bytes, rest of 64 zero

Description Appliance()
{
    Description d;
    d.users = {{"alice", 1025, 100, "/volume1/homes/alice", kLocalAccount, 0, false},
               {"bob", 1026, 100, "/volume1/homes/bob", kLocalAccount, 0, false}};
    d.volumes = {{"/volume1", kInternalVolume, 0, 0, "ext4", ""},
                 {"/volumeUSB1/usbshare1", kUsbVolume, 0, 0, "vfat", ""},
                 {"/volumeSATA1", kEsataVolume, 0, 0, "ext4", ""},
                 {"/volume9", kGlusterVolume, 0, 0, "ext4", "/volume9/@bin", ""}};
    // "usb" is the root of its volume and "usbsub" a folder below it, which leads to different
    // answers. "vault" and "locked" are both encryption shares, but only the first has a key and
    // is mounted.
    d.shares = {
        {"docs", "", "/volume1/docs", kShareRecycleBin | kShareWindowsPerm | kShareSkipSmbPerm,
         "alice", "bob", "", "", ""},
        {"usb", "", "/volumeUSB1/usbshare1", 0, "", "", "", "", ""},
        {"usbsub", "", "/volumeUSB1/usbshare1/sub", 0, "", "", "", "", ""},
        {"sata", "", "/volumeSATA1/sata", kShareRecycleAdminOnly, "", "", "", "", ""},
        {"glue", "", "/volume9/glue", 0, "", "", "", "", ""},
        {"vault", "", "/volume1/vault", kShareEncryption, "alice", "", "", kKey, ""},
        {"locked", "", "/volume1/locked", kShareEncryption | kShareLocked, "", "", "", "", ""},
    };
    return d;
}

} // namespace

TEST(SdkShare, EverySlotOfOpenHandles)
{
    ScratchRoot root;
    ASSERT_EQ(0, Appliance().Save());
    // A few rows are easy to misread. "usbsub" is on a USB volume yet counts as internal, not as
    // USB. "vault" sits on an internal volume but is neither normal nor internal. "glue" keeps its
    // bin under the volume's own path /volume9/@bin. The key result is 1 when a key was read, 0
    // for a share without encryption and -1 when the key cannot be read.
    const Answers table[] = {
        // name, path, volume, share-bin, status, perm type,
        // skip, recycle, admin-only, encryption, mounted, normal, gluster, esata, usb, internal,
        // right of alice, key result
        {"docs", "/volume1/docs", "/volume1", "/volume1", 0x1900, 5,
         true, true, false, false, true, true, false, false, false, true, 2, 0},
        {"usb", "/volumeUSB1/usbshare1", "/volumeUSB1/usbshare1", "/volumeUSB1/usbshare1", 0, 4,
         false, false, false, false, true, true, false, false, true, false, 4, 0},
        {"usbsub", "/volumeUSB1/usbshare1/sub", "/volumeUSB1/usbshare1", "/volumeUSB1/usbshare1", 0, 4,
         false, false, false, false, true, true, false, false, false, true, 4, 0},
        {"sata", "/volumeSATA1/sata", "/volumeSATA1", "/volumeSATA1", 0x200, 4,
         false, false, true, false, true, true, false, true, false, false, 4, 0},
        {"glue", "/volume9/glue", "/volume9", "/volume9/@bin", 0, 4,
         false, false, false, false, true, true, true, false, false, false, 4, 0},
        {"vault", "/volume1/vault", "/volume1", "/volume1", 0x2, 4,
         false, false, false, true, true, false, false, false, false, false, 2, 1},
        {"locked", "/volume1/locked", "/volume1", "/volume1", 0x3, 4,
         false, false, false, true, false, false, false, false, false, false, 4, -1},
    };
    for (const Answers& want : table) {
        SDK::Share share(want.name, false);
        ASSERT_TRUE(share.IsOpen()) << want.name;
        ExpectSame(want, Ask(share), want.name);
    }
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth()); // every slot let go of the lock
}

TEST(SdkShare, ClosedHandlesAndFailedOpens)
{
    ScratchRoot root;
    ASSERT_EQ(0, Appliance().Save());
    // A closed handle still answers "internal" with true, the user right with 4 and the key with
    // 0, just as the open share "usbsub" does. Callers therefore have to ask IsOpen to tell the
    // two apart.
    const Answers closed{"", "", "", "", -1, -1, false, false, false, false, false, false,
                         false, false, false, true, 4, 0};

    SDK::Share never;
    EXPECT_FALSE(never.IsOpen());
    ExpectSame(closed, Ask(never), "never opened");

    SDK::Share share;
    EXPECT_EQ(-1, share.Open("nosuch", false));
    ExpectSame(closed, Ask(share), "unknown share");

    // A failed reopen leaves the handle closed.
    ASSERT_EQ(0, share.Open("docs", false));
    // The handle held "docs" a moment ago. None of its name, path or flags may survive the failed
    // open.
    EXPECT_EQ(-1, share.Open("nosuch", false));
    EXPECT_FALSE(share.IsOpen());
    ExpectSame(closed, Ask(share), "failed reopen");

    ASSERT_EQ(0, share.Open("docs", false));
    share.Close();
    ExpectSame(closed, Ask(share), "closed");

    // Without the cache daemon there is no cached record.
    EXPECT_EQ(-1, share.Open("docs", true));
    ExpectSame(closed, Ask(share), "no cache daemon");
}

TEST(SdkShare, PlatformFailuresGiveTheSafeAnswers)
{
    ScratchRoot root;
    Description d = Appliance();
    ASSERT_EQ(0, d.Save());
    // All three are opened while the platform still works. Opened after the failures are saved,
    // they could not show which answers come from the record and which need a new call.
    SDK::Share vault("vault", false);
    SDK::Share locked("locked", false);
    SDK::Share docs("docs", false);
    ASSERT_TRUE(vault.IsOpen() && locked.IsOpen() && docs.IsOpen());

    d.failures = {{"VLIBShareIsEncryptedGet", VLIB_ERR_IO},
                  {"QOVAShareUserRightGet", VLIB_ERR_IO},
                  {"VLIBShareRecycleStatusGet", VLIB_ERR_IO},
                  {"VLIBShareIsWinShareGet", VLIB_ERR_IO}};
    ASSERT_EQ(0, d.Save());
    // Each failing call changes an answer from the table above: "locked" was not mounted, alice
    // had right 2 on "docs", its recycle bin was on and its permission type was 5.
    EXPECT_TRUE(locked.IsMounted()); // failure reads as mounted
    EXPECT_EQ(4, docs.GetUserRight("alice"));
    EXPECT_FALSE(docs.IsRecycleBinEnabled());
    EXPECT_EQ(4, docs.GetPermissionType());
    EXPECT_EQ("/volume1/docs", docs.GetPath()); // the record was read at open

    // The list is replaced, not extended, so the four failures from before no longer apply.
    d.failures = {{"QOVAShareEncDefaultKeyFileRead", VLIB_ERR_IO}};
    ASSERT_EQ(0, d.Save());
    std::string key = "old";
    // On failure the handle's method empties the caller's string. GetShareDefaultKey, in contrast,
    // leaves it as it was when the share has no encryption.
    EXPECT_EQ(-1, vault.GetDefaultKey(key));
    EXPECT_EQ("", key);

    d.failures = {{"VolumePathParseEx", VLIB_ERR_IO}, {"QOVAShareBinPathGet", VLIB_ERR_IO}};
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ("", SDK::GetVolumePath("/volume1/docs"));
    EXPECT_EQ("", SDK::GetShareBinPath("/volume1/docs"));
    // The volume path is looked up on each request, so an open handle loses it too, while GetPath
    // above still answers from the record.
    EXPECT_EQ("", docs.GetVolumePath());
}

TEST(SdkShare, DefaultKeyOfAShareByName)
{
    ScratchRoot root;
    ASSERT_EQ(0, Appliance().Save());
    std::string key = "untouched";
    EXPECT_TRUE(SDK::GetShareDefaultKey("vault", key, false));
    // The key has a fixed size of 64 bytes: 32 from kKey and 32 zero bytes. It must be compared by
    // length, since treating it as a C string would drop the zeros.
    ASSERT_EQ(64u, key.size());
    EXPECT_EQ(kKey, key.substr(0, kKey.size()));
    EXPECT_EQ(std::string(64 - kKey.size(), '\0'), key.substr(kKey.size()));

    key = "untouched";
    EXPECT_FALSE(SDK::GetShareDefaultKey("docs", key, false)); // not an encryption share
    EXPECT_EQ("untouched", key);
    EXPECT_FALSE(SDK::GetShareDefaultKey("nosuch", key, false));
    EXPECT_FALSE(SDK::GetShareDefaultKey("locked", key, false)); // no key to read
}
