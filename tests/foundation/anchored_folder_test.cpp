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
#include "foundation/fd_io.h"
#include "support/scratch_root.h"

namespace {

// The fixture lays out top/a with a folder b, a plain file and a link to a real folder outside
// top, and holds top open as anchor_. The link's target exists, so a call that followed it would
// succeed instead of failing. The tests hand over names relative to anchor_ and use full paths to
// prepare and inspect the tree.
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
    // Runs even when an ASSERT in SetUp stopped early; anchor_ is then still -1 and close merely
    // fails.
    void TearDown() override { close(anchor_); }

    ScratchRoot root_;
    std::string top_;
    int anchor_ = -1;
};

TEST_F(AnchoredFolderTest, WalkStopsAtTheFirstMissingNameAndRefusesLinks)
{
    // The result counts the names that were opened. {"a", "missing", "deeper"} gives 1 and leaves
    // the folder at a, where "file" is found; {"missing"} gives 0 and leaves it at the anchor
    // itself, where "a" is found. A link, a plain file or a name that is not a single plain
    // component gives -1 instead of a shorter count.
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
            // Looking a known entry up through the descriptor shows which folder was opened,
            // without trusting a path.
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
    // A file, a folder and a link each count as taken. Clearing errno first keeps an EEXIST from
    // the round before from passing for this one.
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
    // Had the move gone through the link, "new" would have landed in the outside folder.
    EXPECT_EQ("", ReadFile(root_.path() + "/outside/new"));
    EXPECT_EQ(0, RenameWithoutReplacing(anchor_, "new", a.get(), "moved"));
    EXPECT_EQ("new", ReadFile(top_ + "/a/moved"));
    EXPECT_FALSE(Exists(top_ + "/new"));

    // The call answers with an open descriptor for the new folder, which the caller has to close.
    int made = MakeFolderAt(a.get(), "made", 0700);
    EXPECT_GE(made, 0);
    close(made);
    EXPECT_EQ(-1, MakeFolderAt(a.get(), "link", 0700));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(-1, MakeFolderAt(a.get(), "..", 0700));
    EXPECT_EQ(EINVAL, errno);
}

TEST_F(AnchoredFolderTest, OnlyFoldersNoOneElseCanChangeAreAdopted)
{
    constexpr uid_t kUser = 1025;  // an ordinary user
    // Adoption depends on owner and mode together. Mode 01777 passes although all may write,
    // because the sticky bit keeps users from removing or renaming entries that others own; 0777
    // without it is refused.
    struct Case {
        const char* name;
        int mode;   // -1: missing, made by the call
        uid_t uid;
        int error;  // 0: adopted
    } const cases[] = {
        {"missing", -1, 0, 0},
        {"roots", 0755, 0, 0},
        {"sticky-shared", 01777, 0, 0},
        {"users", 0700, kUser, EPERM},
        {"world-writable", 0777, 0, EPERM},
        {"group-writable", 0775, 0, EPERM},
    };
    const mode_t umask_before = umask(0777);  // a made folder's mode must not come from it
    for (const Case& c : cases) {
        const std::string path = top_ + "/" + c.name;
        if (c.mode >= 0) {
            ASSERT_EQ(0, mkdir(path.c_str(), 0700));
            // The umask of 0777 strips every permission bit from mkdir's mode, so the case's mode
            // has to be set by chmod. The chown after it needs the right to change owners, or the
            // ASSERT ends the test.
            ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.mode)));
            ASSERT_EQ(0, chown(path.c_str(), c.uid, 0));
        }
        const int fd = OpenOrMakeTrustedFolderAt(anchor_, c.name, 0750);
        // Kept at once, since close and stat below may change errno.
        const int error = errno;
        if (fd >= 0)
            close(fd);
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st)) << c.name;
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << c.name;
            // A folder that was there keeps its own mode: "roots" stays 0755, and only "missing"
            // gets the 0750 passed in.
            EXPECT_EQ(c.mode >= 0 ? static_cast<mode_t>(c.mode) : 0750, st.st_mode & 07777) << c.name;
        } else {
            EXPECT_EQ(-1, fd) << c.name;
            EXPECT_EQ(c.error, error) << c.name;
            EXPECT_EQ(static_cast<mode_t>(c.mode), st.st_mode & 07777) << c.name << ": left as it was";
            EXPECT_EQ(c.uid, st.st_uid) << c.name;
        }
    }
    umask(umask_before);
}

TEST_F(AnchoredFolderTest, APathBelowAnAnchorIsOpenedWithoutFollowingLinks)
{
    // Doubled and trailing slashes are accepted and name the same folder as top/a/b, which the
    // inode numbers confirm.
    const ScopedFd b(OpenFolderBelowPath(top_, top_ + "/a//b/"));
    ASSERT_GE(b.get(), 0);
    struct stat held, there;
    ASSERT_EQ(0, fstat(b.get(), &held));
    ASSERT_EQ(0, stat((top_ + "/a/b").c_str(), &there));
    EXPECT_EQ(held.st_ino, there.st_ino);
    EXPECT_EQ(-1, OpenFolderBelowPath(top_, top_ + "/a/link"));
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_EQ(-1, OpenFolderBelowPath(top_, top_ + "/a/link/x"));
    // "top/ab" starts with the text "top/a" but does not lie below it, so the anchor must end at a
    // slash. EINVAL shows that the path itself was refused, not that a folder was missing.
    EXPECT_EQ(-1, OpenFolderBelowPath(top_ + "/a", top_ + "/ab"));
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
