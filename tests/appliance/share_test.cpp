/*
 * Saves a made-up appliance of users, groups, volumes and shares into a scratch root, then puts
 * questions about it to the C calls of the SDK and compares the answers. Tests that need the
 * appliance create the ScratchRoot first, save the Description second and query last, since the
 * calls are given no description and depend on what was saved. Answers arrive as return codes, out
 * parameters and caller-sized buffers, and VLIBCErrGet tells why a call failed. One test also
 * changes a share through the SDK and reads it back.
 */
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/service.h"
#include "appliance/sdk/share.h"
#include "appliance/sdk/volume.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace appliance;

namespace {

// The expected values in the tests are worked out from this data, so the two must change together.
// Nothing reaches the SDK until the caller runs Save on the result.
Description Shares()
{
    Description d;
    d.users = {{"alice", 1025, 100, "/volume1/homes/alice", kLocalAccount, 0, false},
               {"bob", 1026, 100, "/volume1/homes/bob", kLocalAccount, 0, false},
               {"carol", 1027, 100, "/volume1/homes/carol", kLocalAccount, 0, false},
               {"dave", 1028, 100, "/volume1/homes/dave", kLocalAccount, 0, false}};
    // Carol is in staff and also on the no-access list of docs, which makes her the case where two
    // lists disagree.
    d.groups = {{"staff", 102, kLocalAccount, {"alice", "carol"}},
                {"users", 100, kLocalAccount, {}}};
    // Only /volume2 has a number and a bin path of its own; the other two leave them at 0 and
    // empty to bring out the defaults.
    d.volumes = {{"/volume1", kInternalVolume, 0, 0, "ext4", ""},
                 {"/volumeUSB1/usbshare1", kUsbVolume, 0, 0, "vfat", ""},
                 {"/volume2", kGlusterVolume, 7, 0, "ext4", "/volume2/@bin"}};
    // The three lists are read-write, read-only and no access, with "@" marking a group. The vault
    // share is encrypted and locked, while open is encrypted but neither locked nor given a key.
    d.shares = {
        {"docs", "", "/volume1/docs", kShareRecycleBin | kShareWindowsPerm, "@staff", "bob", "carol", "", ""},
        {"vault", "", "/volume1/vault", kShareEncryption | kShareLocked, "alice", "", "", "k3y", ""},
        {"open", "", "/volume1/open", kShareEncryption, "", "@users", "", "", "/volume1/@open@"},
        {"glue", "", "/volume2/glue", 0, "", "", "", "", ""},
    };
    return d;
}

// Owns one share record for a scope. A constructor cannot use ASSERT, so a failed lookup is only
// recorded and share may stay null; check it before dereferencing.
struct Record {
    QOVASHARE* share = nullptr;
    explicit Record(const char* name) { EXPECT_EQ(0, QOVAShareGet(name, &share)) << name; }
    ~Record() { QOVAShareFree(share); }
};

} // namespace

TEST(ApplianceShares, RecordsFlagsAndRights)
{
    ScratchRoot root;
    ASSERT_EQ(0, Shares().Save());

    Record docs("docs");
    ASSERT_TRUE(docs.share);
    EXPECT_STREQ("/volume1/docs", docs.share->path);
    EXPECT_STREQ("@staff", docs.share->rw_list);
    EXPECT_STREQ("carol", docs.share->na_list);
    EXPECT_STREQ("bob", docs.share->ro_list);
    // Recycle bin and Windows permission bits are set on docs, and the status still counts as
    // normal.
    EXPECT_EQ(1, QOVAShareIsNormalStatus(docs.share->status));

    // The getters share one signature, so a table can drive them. Encryption asks whether the
    // share is of the encrypted kind, Encrypted whether it is locked now: vault gives 1 and 1,
    // open gives 1 and 0.
    struct Flag {
        int (*get)(const QOVASHARE*, int*);
        const char* share;
        int expected;
    } flags[] = {
        {VLIBShareIsWinShareGet, "docs", 1},       {VLIBShareIsWinShareGet, "vault", 0},
        {VLIBShareRecycleStatusGet, "docs", 1},    {VLIBShareRecycleAdminOnlyStatusGet, "docs", 0},
        {VLIBShareIsSkipSmbPermGet, "docs", 0},    {VLIBShareIsEncryptionGet, "vault", 1},
        {VLIBShareIsEncryptionGet, "docs", 0},     {VLIBShareIsEncryptedGet, "vault", 1},
        {VLIBShareIsEncryptedGet, "open", 0},      {VLIBShareIsEncryptionGet, "open", 1},
    };
    for (const Flag& f : flags) {
        Record r(f.share);
        // Starting at 7, which is neither answer, proves that the getter wrote the flag.
        int flag = 7;
        EXPECT_EQ(0, f.get(r.share, &flag)) << f.share;
        EXPECT_EQ(f.expected, flag) << f.share;
    }
    int untouched = 7;
    EXPECT_EQ(-1, VLIBShareIsEncryptedGet(nullptr, &untouched));
    EXPECT_EQ(7, untouched);

    // Alice gets read-write through @staff. Carol is in staff too, but the no-access list wins.
    // Dave is on no list and ends with no right.
    struct Right {
        const char* user;
        int right;
    } rights[] = {{"alice", kRightReadWrite}, {"bob", kRightReadOnly},
                  {"carol", kRightNone}, {"dave", kRightNone}};
    for (const Right& r : rights)
        EXPECT_EQ(r.right, QOVAShareUserRightGet(r.user, docs.share)) << r.user;
    // An unknown user is an error, -1, and not the same as a known user without rights.
    EXPECT_EQ(-1, QOVAShareUserRightGet("nobody", docs.share));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_USER, VLIBCErrGet());

    QOVASHARE* none = nullptr;
    EXPECT_EQ(-1, QOVAShareGet("nosuch", &none));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_SHARE, VLIBCErrGet());

    Record glue("glue");
    EXPECT_EQ(1, VLIBIsGlusterShare(glue.share));
    EXPECT_EQ(0, VLIBIsGlusterShare(docs.share));
}

TEST(ApplianceShares, StatusTexts)
{
    // Locked counts only together with encryption; alone it is "other". So is -1, although it has
    // every bit set, the encryption bit included.
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {0, "normal"},
        {kShareRecycleBin | kShareWindowsPerm, "normal"},
        {kShareEncryption, "encrypted"},
        {kShareEncryption | kShareLocked, "locked"},
        {kShareOtherState, "other"},
        {kShareLocked, "other"},
        {-1, "other"},
    };
    for (const auto& c : cases) {
        char text[kShareStatusTextSize] = {};
        EXPECT_EQ(0, ShareStatusGet(c.status, text, sizeof text)) << c.status;
        EXPECT_STREQ(c.text, text) << c.status;
    }
    // "encrypted" needs ten bytes with its NUL, so six must be refused, not filled with a cut
    // text.
    char short_buffer[6] = {};
    EXPECT_EQ(-1, ShareStatusGet(kShareEncryption, short_buffer, sizeof short_buffer));
}

TEST(ApplianceShares, KeysPathsAndUpdates)
{
    ScratchRoot root;
    ASSERT_EQ(0, Shares().Save());

    char key[64];
    // Zero filling keeps the std::string comparison below bounded whether or not the call writes a
    // NUL.
    memset(key, 0, sizeof key);
    EXPECT_EQ(0, QOVAShareEncDefaultKeyFileRead("vault", key, sizeof key));
    EXPECT_EQ(std::string("k3y", 3), std::string(key));
    EXPECT_EQ(-1, QOVAShareEncDefaultKeyFileRead("docs", key, sizeof key));
    EXPECT_EQ(-1, QOVAShareEncDefaultKeyFileRead("open", key, sizeof key)); // no key set
    EXPECT_EQ(VLIB_ERR_NO_KEY, VLIBCErrGet());

    char buffer[256];
    // A path deep inside a share resolves to its volume, and a volume without a bin path answers
    // with its own root.
    EXPECT_EQ(0, QOVAShareBinPathGet("/volume1/docs/a/b", buffer, sizeof buffer));
    EXPECT_STREQ("/volume1", buffer);
    EXPECT_EQ(0, QOVAShareBinPathGet("/volume2/glue", buffer, sizeof buffer));
    EXPECT_STREQ("/volume2/@bin", buffer);
    // "/volume10" starts with the text "/volume1" but is another directory, so matching has to
    // stop at whole path components.
    EXPECT_EQ(-1, QOVAShareBinPathGet("/volume10/x", buffer, sizeof buffer));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_VOLUME, VLIBCErrGet());

    char name[256];
    EXPECT_EQ(0, QOVAShareNamePathGet("/volume1/docs/x", name, sizeof name, buffer, sizeof buffer));
    EXPECT_STREQ("docs", name);
    EXPECT_STREQ("/volume1/docs", buffer);
    EXPECT_EQ(0, VLIBShareEncryptPathGet("/volume1/open", buffer, sizeof buffer));
    EXPECT_STREQ("/volume1/@open@", buffer);

    VOLUMEINFO info;
    ASSERT_EQ(0, VolumePathParseEx("/volumeUSB1/usbshare1/sub", &info));
    EXPECT_STREQ("/volumeUSB1/usbshare1", info.path);
    EXPECT_EQ(kUsbVolume, info.type);
    // The fixture gives this volume number 0 and lists it second; 2 is expected here, whereas
    // /volume2 keeps its explicit 7.
    EXPECT_EQ(2, info.number);
    int number = 0;
    EXPECT_EQ(1, VolumePathParse("/volume2", &number));
    EXPECT_EQ(7, number);
    EXPECT_EQ(-1, VolumePathParse("/elsewhere", &number));

    // Lists and the skip flag written back; a fresh record sees them.
    {
        Record docs("docs");
        // The record owns its list pointer. It is put aside while a literal stands in and restored
        // before the scope ends, so that QOVAShareFree never receives the literal.
        char* mine = docs.share->ro_list;
        docs.share->ro_list = const_cast<char*>("bob,dave");
        EXPECT_EQ(0, VLIBShareIsSkipSmbPermSet(docs.share, 1));
        EXPECT_EQ(0, QOVAShareUpdate(docs.share));
        docs.share->ro_list = mine;
    }
    Record again("docs");
    EXPECT_STREQ("bob,dave", again.share->ro_list);
    int flag = 0;
    EXPECT_EQ(0, VLIBShareIsSkipSmbPermGet(again.share, &flag));
    EXPECT_EQ(1, flag);
    // Dave had no right before the update; the list read back from storage now gives him
    // read-only.
    EXPECT_EQ(kRightReadOnly, QOVAShareUserRightGet("dave", again.share));
}

TEST(ApplianceServices, HomeServicesAndDirectory)
{
    ScratchRoot root;
    Description d = Shares();
    // In order: local, domain and LDAP accounts, as the three answers below show. Account type 3
    // is refused with -1.
    d.home_service = {true, false, true};
    d.directory.ldap_bound = true;
    d.directory.ldap_domain = "ldap.example";
    d.directory.ldap_uri = "ldaps://ldap.example:636";
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(1, QOVAServiceUserHomeIsEnabled(kLocalAccount, 0));
    EXPECT_EQ(0, QOVAServiceUserHomeIsEnabled(kDomainAccount, 0));
    EXPECT_EQ(1, QOVAServiceUserHomeIsEnabled(kLdapAccount, 0));
    EXPECT_EQ(-1, QOVAServiceUserHomeIsEnabled(3, 0));
    EXPECT_EQ(1, QOVALDAPIsBinded(0));
    char text[64];
    EXPECT_EQ(0, QOVALDAPUriGet(text, sizeof text));
    EXPECT_STREQ("ldaps://ldap.example:636", text);

    d.directory.ldap_bound = false;
    // An entry in failures makes the named call return -1 and leaves the given code as the last
    // error, even for local accounts, whose answer was 1 before.
    d.failures["QOVAServiceUserHomeIsEnabled"] = 0x5151;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(0, QOVALDAPIsBinded(0));
    // The domain is still in the description, but an unbound directory does not give it out.
    EXPECT_EQ(-1, QOVALDAPDomainName(text, sizeof text));
    EXPECT_EQ(-1, QOVAServiceUserHomeIsEnabled(kLocalAccount, 0));
    EXPECT_EQ(0x5151, VLIBCErrGet());
}
