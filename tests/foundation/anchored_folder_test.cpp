// Folders opened from an anchor without following links, and moves that
// never replace: each case names what lies in the way and what the call
// must answer; ls and the files' bytes judge what changed.
#include "foundation/anchored_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "file_test_helpers.h"
#include "support/scratch_root.h"

namespace {

class AnchoredFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        top_ = root_.path() + "/top";
        ASSERT_EQ(0, mkdir(top_.c_str(), 0755));
        ASSERT_EQ(0, mkdir((top_ + "/a").c_str(), 0755));
        ASSERT_EQ(0, mkdir((top_ + "/a/b").c_str(), 0755));
        WriteFile(top_ + "/a/file", "file");
        ASSERT_EQ(0, mkdir((root_.path() + "/outside").c_str(), 0755));
        ASSERT_EQ(0, symlink((root_.path() + "/outside").c_str(), (top_ + "/a/link").c_str()));
        anchor_ = open(top_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(anchor_, 0);
    }
    void TearDown() override { close(anchor_); }

    ScratchRoot root_;
    std::string top_;
    int anchor_ = -1;
};

TEST_F(AnchoredFolderTest, WalkStopsAtTheFirstMissingNameAndRefusesLinks)
{
    const struct {
        std::vector<std::string> names;
        int result;
        int error;           // when result is -1
        const char* opened;  // a file the opened folder holds ("" none checked)
    } cases[] = {
        {{}, 0, 0, "a"},
        {{"a"}, 1, 0, "file"},
        {{"a", "b"}, 2, 0, ""},
        {{"a", "missing", "deeper"}, 1, 0, "file"},
        {{"missing"}, 0, 0, "a"},
        {{"a", "link"}, -1, ENOTDIR, ""},  // O_DIRECTORY answers before O_NOFOLLOW
        {{"a", "link", "x"}, -1, ENOTDIR, ""},
        {{"a", "file"}, -1, ENOTDIR, ""},
        {{"a", ".."}, -1, EINVAL, ""},
        {{"."}, -1, EINVAL, ""},
        {{"a/b"}, -1, EINVAL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        ScopedFd folder(-1);
        errno = 0;
        EXPECT_EQ(c.result, OpenFolderBelow(anchor_, c.names, folder));
        if (c.result < 0) {
            EXPECT_EQ(c.error, errno);
            EXPECT_EQ(-1, folder.get());
        } else if (*c.opened) {
            struct stat st;
            EXPECT_EQ(0, fstatat(folder.get(), c.opened, &st, AT_SYMLINK_NOFOLLOW));
        }
    }
}

TEST_F(AnchoredFolderTest, MovesNeverReplaceAnything)
{
    ScopedFd a(OpenFolderAt(anchor_, "a"));
    ASSERT_GE(a.get(), 0);
    WriteFile(top_ + "/new", "new");
    ASSERT_EQ(0, mkdir((top_ + "/empty").c_str(), 0755));
    for (const char* taken : {"file", "b", "link"}) {
        SCOPED_TRACE(taken);
        errno = 0;
        EXPECT_EQ(-1, RenameWithoutReplacing(anchor_, "new", a.get(), taken));
        EXPECT_EQ(EEXIST, errno);
    }
    // Not even an empty folder is replaced.
    EXPECT_EQ(-1, RenameWithoutReplacing(a.get(), "b", anchor_, "empty"));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("file", ReadFile(top_ + "/a/file"));
    EXPECT_EQ("", ReadFile(root_.path() + "/outside/new"));
    EXPECT_EQ(0, RenameWithoutReplacing(anchor_, "new", a.get(), "moved"));
    EXPECT_EQ("new", ReadFile(top_ + "/a/moved"));
    EXPECT_FALSE(Exists(top_ + "/new"));

    int made = MakeFolderAt(a.get(), "made", 0700);
    EXPECT_GE(made, 0);
    close(made);
    EXPECT_EQ(-1, MakeFolderAt(a.get(), "link", 0700));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(-1, MakeFolderAt(a.get(), "..", 0700));
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
