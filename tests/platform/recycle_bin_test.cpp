/*
 * Checks how a share gets its "#recycle" folder, on a scratch tree with one ext4 and one vfat
 * volume. The fixture saves an appliance description that lists both volumes before each test, and
 * a test can save it again with error codes that make named platform calls fail. What was created
 * is read back from the file system with getfattr, stat and lstat, not through the code under
 * test.
 */
#include "platform/recycle_bin.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "support/command_output.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

const char kIcon[] = "[.ShellClassInfo]\nIconFile=%SystemRoot%\\system32\\SHELL32.dll\nIconIndex=32\n";

// Errors go to /dev/null, so a missing attribute and a missing file both come back as "".
std::string Attribute(const std::string& name, const std::string& path)
{
    return CommandOutput("getfattr --only-values -n " + name + " '" + path + "' 2>/dev/null");
}

mode_t ModeOf(const std::string& path)
{
    // Zeroed first, so a path that lstat cannot read gives mode 0 instead of stack garbage. lstat
    // does not follow links, so a link would show its own mode.
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class RecycleBin : public ::testing::Test {
protected:
    void SetUp() override
    {
        acl_share = root.Under("/volume1/docs");
        plain_share = root.Under("/volumeUSB1/usb");
        std::filesystem::create_directories(acl_share);
        std::filesystem::create_directories(plain_share);
        Save({});
    }

    // Replaces the whole description, so failures from an earlier call are gone. A failed ASSERT
    // in here ends only this helper, not the test that called it.
    void Save(const std::map<std::string, int>& failures)
    {
        appliance::Description d;
        d.volumes = {{root.Under("/volume1"), appliance::kInternalVolume, 0, 0, "ext4", ""},
                     {root.Under("/volumeUSB1"), appliance::kUsbVolume, 0, 0, "vfat", ""}};
        d.failures = failures;
        ASSERT_EQ(0, d.Save());
    }

    ScratchRoot root;
    std::string acl_share, plain_share;
};

} // namespace

TEST_F(RecycleBin, CreatedWithAclOrModeArchiveBitsAndIcon)
{
    // With admin_only the single ACL entry changes from type 8 (everyone) to type 4 (group), and
    // the plain mode drops from 0777 to 0700.
    const struct {
        bool acl_volume;
        bool admin_only;
        const char* acl;
        mode_t mode; // checked where the volume keeps no ACLs
    } cases[] = {
        {true, false, "version 1\nattributes 0\nentry 8 101 8191 6 1 0\n", 0},
        {true, true, "version 1\nattributes 0\nentry 4 101 8191 6 1 0\n", 0},
        {false, false, "", 0777},
        {false, true, "", 0700},
    };
    for (const auto& c : cases) {
        std::string share = (c.acl_volume ? acl_share : plain_share);
        // The previous row used the same share. An existing folder is left as it is, so without
        // this the second row would see the first row's ACL or mode.
        std::filesystem::remove_all(share + "/#recycle");
        std::string recycle;
        ASSERT_EQ(0, SDK::CreateRecycleBin(share, c.admin_only, recycle));
        EXPECT_EQ(share + "/#recycle", recycle);
        EXPECT_EQ(c.acl, Attribute("user.tarnwell.acl", recycle));
        if (!c.acl_volume) {
            EXPECT_EQ(c.mode, ModeOf(recycle)) << c.admin_only;
        }
        EXPECT_EQ("516", Attribute("user.tarnwell.archive", recycle));
        EXPECT_EQ(kIcon, ReadText(recycle + "/desktop.ini"));
        // A file merely created with 0666 under a umask of 022 would show 0644, so the mode has to
        // be set in full.
        EXPECT_EQ(0666u, ModeOf(recycle + "/desktop.ini"));
        EXPECT_EQ("515", Attribute("user.tarnwell.archive", recycle + "/desktop.ini"));
        EXPECT_EQ("0:0\n", CommandOutput("stat -c %u:%g '" + recycle + "'"));
    }
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

TEST_F(RecycleBin, AnExistingFolderIsLeftAlone)
{
    std::string recycle;
    std::filesystem::create_directories(acl_share + "/#recycle");
    // An existing folder counts as success, but it gets neither the icon nor the archive
    // attribute.
    ASSERT_EQ(0, SDK::CreateRecycleBin(acl_share, false, recycle));
    EXPECT_FALSE(std::filesystem::exists(recycle + "/desktop.ini"));
    EXPECT_EQ("", Attribute("user.tarnwell.archive", recycle));
}

TEST_F(RecycleBin, TheIconIsNeverWrittenThroughALink)
{
    std::string recycle = acl_share + "/#recycle";
    std::filesystem::create_directories(recycle);
    std::string target = root.Under("/etc/target");
    // The link dangles: a write that followed it would create the target, which is what the check
    // below looks for.
    ASSERT_EQ(0, symlink(target.c_str(), (recycle + "/desktop.ini").c_str()));
    EXPECT_EQ(0, SDK::CreateRecycleBinIcon(recycle));
    EXPECT_FALSE(std::filesystem::exists(target));

    std::string elsewhere = root.Under("/etc/elsewhere");
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(0, symlink(elsewhere.c_str(), (acl_share + "/#link").c_str()));
    EXPECT_EQ(-1, SDK::CreateRecycleBinIcon(acl_share + "/#link")) << "a linked folder is refused";
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/desktop.ini"));
}

TEST_F(RecycleBin, FailingStepsFail)
{
    const char* functions[] = {"ArchiveBitSet", "QOVAACLAlloc", "QOVAACLSet"};
    for (const char* function : functions) {
        // Each failure needs a fresh start, because an existing folder would skip the steps that
        // are meant to fail.
        std::filesystem::remove_all(acl_share + "/#recycle");
        Save({{function, VLIB_ERR_IO}});
        std::string recycle;
        EXPECT_EQ(-1, SDK::CreateRecycleBin(acl_share, false, recycle)) << function;
        EXPECT_FALSE(std::filesystem::exists(recycle + "/desktop.ini")) << function;
    }
    std::string recycle;
    EXPECT_EQ(-1, SDK::CreateRecycleBin(root.Under("/volume1/missing"), false, recycle));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}
