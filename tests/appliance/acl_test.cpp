/*
 * Checks the stored text form of access lists, the calls that build and set them, and the archive
 * bits and status read from files. Parsing and formatting are tested on strings alone. The other
 * tests use real files in a scratch root, with attributes written or read by command line tools so
 * that the stored form itself is checked. Calls answer -1 or null on failure, and the code is then
 * read from VLIBCErrGet.
 */
#include "appliance/sdk/acl.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/file_status.h"
#include "appliance/sdk/stored_acl.h"
#include "support/command_output.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

TEST(ApplianceAcl, StoredTextIsStrict)
{
    std::string many = "version 1\nattributes 0\n";
    // Runs up to and including the limit, which makes one entry more than a list may hold.
    for (size_t i = 0; i <= kMaxAclEntries; ++i)
        many += "entry 8 4294967295 1 0 1 0\n";
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"version 1\nattributes 64\nentry 1 1026 8191 6 1 0\n", true},
        {"attributes 0\nversion -3", true},
        {"version 1\n", false},
        {"version 1\nattributes 0\nversion 2\n", false},
        {"version 1\nattributes 0\nentry 1 2 3 4 2 0\n", false},
        {"version 1\nattributes 0\nentry 1 2 3 4 1\n", false},
        {"version 1\nattributes 0\nentry 1  2 3 4 1 0\n", false},
        {"version 1\nattributes -1\n", false},
        {"version 1\nattributes 0\nacl 1\n", false},
        {"version 1\nattributes 0\n\n", false},
        {many, false},
    };
    // The refused rows include a missing or repeated line, a missing field, a double space, a
    // negative attributes value, an unknown word and an empty line.
    for (const auto& c : cases) {
        appliance::StoredAcl acl;
        EXPECT_EQ(c.ok, appliance::ParseStoredAcl(c.text, acl)) << c.text;
        if (c.ok) {
            // Accepted rows that end in a line break are already in the form that is written, so
            // they must come back unchanged. The other accepted row has its lines swapped and no
            // final break, and is compared with its normal form.
            EXPECT_EQ(c.text.back() == '\n' ? c.text : "version -3\nattributes 0\n",
                      appliance::FormatStoredAcl(acl));
        }
    }
}

TEST(ApplianceAcl, SupportFollowsTheVolumeAndTheFileSystem)
{
    ScratchRoot root;
    appliance::Description d;
    // Both volumes are plain folders in one scratch root, so the different answers below come from
    // what the description says about them.
    d.volumes = {{root.Under("/volume1"), appliance::kInternalVolume, 0, 0, "btrfs", ""},
                 {root.Under("/volumeUSB1"), appliance::kUsbVolume, 0, 0, "vfat", ""}};
    ASSERT_EQ(0, d.Save());
    WriteText(root.Under("/volume1/a"), "a");
    WriteText(root.Under("/volumeUSB1/b"), "b");
    EXPECT_EQ(1, QOVAACLIsSupport(root.Under("/volume1/a").c_str(), -1, 1));
    EXPECT_EQ(0, QOVAACLIsSupport(root.Under("/volumeUSB1/b").c_str(), -1, 1));
    // Three results are possible: 1 for supported, 0 for not supported and -1 when the question
    // cannot be answered.
    EXPECT_EQ(-1, QOVAACLIsSupport(root.Under("/volume1/missing").c_str(), -1, 1));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_FILE, VLIBCErrGet());

    QOVA_ACL* acl = QOVAACLAlloc(1);
    ASSERT_NE(nullptr, acl);
    EXPECT_EQ(-1, QOVAACLSet(root.Under("/volumeUSB1/b").c_str(), -1, acl));
    EXPECT_EQ(VLIB_ERR_NOT_SUPPORTED, VLIBCErrGet());
    // Setting a list does not take it over, so it is still freed here.
    QOVAACLFree(acl);
}

TEST(ApplianceAcl, ListsAreBoundedAndFreed)
{
    EXPECT_EQ(nullptr, QOVAACLAlloc(-1));
    EXPECT_EQ(nullptr, QOVAACLAlloc(static_cast<int>(kMaxAclEntries) + 1));
    QOVA_ACL* acl = QOVAACLAlloc(static_cast<int>(kMaxAclEntries));
    ASSERT_NE(nullptr, acl);
    // The list was allocated with the full number of entries, so one more must fail. Append takes
    // the entry over even then, which is why no pointer to it is kept here or in the next call.
    EXPECT_EQ(-1, QOVAACLAceAppend(acl, QOVAACLAceAlloc())) << "full: the entry is freed";
    EXPECT_EQ(-1, QOVAACLAceAppend(nullptr, QOVAACLAceAlloc()));
    QOVAACLFree(acl);
}

TEST(ApplianceAcl, ArchiveBitsAndStatus)
{
    ScratchRoot root;
    const std::string file = root.Under("/tmp/f");
    const std::string link = root.Under("/tmp/l");
    WriteText(file, "f");
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));

    ASSERT_EQ(0, ArchiveBitSet(file.c_str(), 0x204));
    // 0x204 is 516, and the attribute holds it as decimal text.
    EXPECT_EQ("516", CommandOutput("getfattr --only-values -n user.tarnwell.archive " + file));
    EXPECT_EQ(-1, ArchiveBitSet(link.c_str(), 0x203)) << "a link is not followed";

    // printf turns the escape into a real line break, so the attribute holds two lines without a
    // final one.
    CommandOutput("setfattr -n user.tarnwell.acl -v \"$(printf 'version 1\\nattributes 192')\" " + file);
    VLIBCFILESTAT st{};
    // Unlike ArchiveBitSet this follows the link. The size of 1 below is that of the file "f"; the
    // link's own size would be the length of its target path.
    ASSERT_EQ(0, VLIBCFileStat(link.c_str(), 0xF, &st));
    EXPECT_EQ(192u, st.acl_attributes);
    EXPECT_EQ(0x204u, st.archive_bits);
    EXPECT_EQ(1, st.size);
    EXPECT_EQ(-1, VLIBCFileStat(root.Under("/tmp/none").c_str(), 0xF, &st));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_FILE, VLIBCErrGet());
}
