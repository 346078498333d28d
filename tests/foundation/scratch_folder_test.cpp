// Scratch folders named after their owner process, and the sweep that
// removes those of ended processes only, judged by what stays on disk.
#include "foundation/anchored_folder.h"
#include "foundation/scratch_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/scratch_root.h"

namespace fs = std::filesystem;

namespace {

// A process that has ended and been reaped: its pid names nobody (or, much
// later, somebody else).
pid_t EndedPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Reaping takes the child out of the process table; left as a zombie, its pid would still
    // exist.
    waitpid(child, nullptr, 0);
    return child;
}

// Builds a name in the owner pattern: NameOf(1234, 56789) gives "Tarnwell.1234.56789.AbCd-_09".
std::string NameOf(pid_t pid, unsigned long long ticks, const std::string& rest = "AbCd-_09")
{
    return "Tarnwell." + std::to_string(pid) + "." + std::to_string(ticks) + "." + rest;
}

void Touch(const fs::path& path)
{
    std::ofstream(path) << "x";
}

class ScratchFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(parent_);
        fs::create_directories(outside_);
        Touch(outside_ / "keep.txt");
        fd_ = open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }

    // Must stay ahead of the two paths below, because members are initialised in declaration order
    // and both paths call Under on it.
    ScratchRoot root_;
    fs::path parent_ = root_.Under("/volume1/@tmp");
    fs::path outside_ = root_.Under("/outside");
    int fd_ = -1;
};

TEST(ScratchFolderName, OwnerReadBackOnlyFromTheWholePattern)
{
    ScratchOwner owner;
    EXPECT_TRUE(ParseScratchFolderName("Tarnwell.1234.56789.abcdefgh", owner));
    EXPECT_EQ(owner.pid, 1234);
    EXPECT_EQ(owner.start_ticks, 56789u);
    // The rejects include an empty last part, a missing field, an empty pid, pid 0, a letter
    // inside the pid, a lower-case prefix, and 99999999999, which is beyond the 2147483647 a
    // 32-bit pid_t can hold.
    for (const char* name : {"Tarnwell.XXXXXX", "Tarnwell.1234.56789.", "Tarnwell.1234.abcdefgh",
                             "Tarnwell..56789.abc", "Tarnwell.0.5.abc", "Tarnwell.12a.5.abc",
                             "tarnwell.1234.56789.abc", "Tarnwell.99999999999.5.abc", "other"})
        EXPECT_FALSE(ParseScratchFolderName(name, owner)) << name;
}

TEST_F(ScratchFolderTest, MadeFoldersNameThisProcessAndArePrivate)
{
    std::string first, second;
    // Its mode is given, not left to the umask: no one else may enter it.
    const mode_t umask_before = umask(0777);
    const ScopedFd first_fd(MakeScratchFolderAt(fd_, first));
    // The opposite extreme: a mask of 0777 strips every permission bit from a plain mkdir and 0
    // strips none, so getting 0700 under both shows that the mask has no say.
    umask(0);
    const ScopedFd second_fd(MakeScratchFolderAt(fd_, second));
    // Restored before the first ASSERT, which on failure leaves the function early and would let
    // the changed process-wide mask reach later tests.
    umask(umask_before);
    ASSERT_GE(first_fd.get(), 0);
    ASSERT_GE(second_fd.get(), 0);
    // Both names carry the same pid and start ticks, so only the last part can tell them apart.
    EXPECT_NE(first, second);
    ScratchOwner owner, self;
    ASSERT_TRUE(ParseScratchFolderName(first, owner)) << first;
    ASSERT_TRUE(ThisScratchOwner(self));
    EXPECT_EQ(owner.pid, getpid());
    EXPECT_EQ(owner.start_ticks, self.start_ticks);
    EXPECT_TRUE(ScratchOwnerRuns(owner));
    EXPECT_EQ(fs::status(parent_ / first).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(parent_ / second).permissions(), fs::perms::owner_all);
    EXPECT_EQ(0, SweepDeadScratchFoldersAt(fd_)) << "a running request's folders stay";
    EXPECT_TRUE(fs::is_directory(parent_ / first));
    EXPECT_TRUE(fs::is_directory(parent_ / second));
}

TEST_F(ScratchFolderTest, SweepRemovesOnlyFoldersOfEndedOwners)
{
    ScratchOwner self;
    ASSERT_TRUE(ThisScratchOwner(self));
    const pid_t ended = EndedPid();
    struct Case {
        std::string name;
        enum { kFolder, kLink, kFile } kind;
        bool removed;
    };
    // A live pid alone does not keep a folder: the second row has this process's pid with start
    // ticks one too high and must go, while the third matches both and stays. The ended pid comes
    // with ticks 1, 2 and 3 to keep the names distinct.
    const Case cases[] = {
        {NameOf(ended, 1), Case::kFolder, true},                        // killed request
        {NameOf(getpid(), self.start_ticks + 1), Case::kFolder, true},  // its pid reused by this process
        {NameOf(getpid(), self.start_ticks), Case::kFolder, false},     // running request
        {NameOf(ended, 2), Case::kLink, false},                         // a link is never followed or removed
        {NameOf(ended, 3), Case::kFile, false},                         // not a folder
        {"Tarnwell.AbCdEf", Case::kFolder, false},                      // no owner recorded
        {"other", Case::kFolder, false},
    };
    for (const Case& c : cases) {
        const fs::path at = parent_ / c.name;
        if (c.kind == Case::kLink) {
            fs::create_directory_symlink(outside_, at);
        } else if (c.kind == Case::kFile) {
            Touch(at);
        } else {
            // Nested content forces the sweep to recurse, since a plain rmdir fails on a folder
            // that is not empty.
            fs::create_directories(at / "deep");
            Touch(at / "deep" / "part.bin");
            fs::create_directory_symlink(outside_, at / "deep" / "out");  // removed as a link
        }
    }
    EXPECT_EQ(2, SweepDeadScratchFoldersAt(fd_));
    // symlink_status looks at the entry itself, so the planted link is judged by its own presence
    // and not by its target's.
    for (const Case& c : cases)
        EXPECT_EQ(!c.removed, fs::exists(fs::symlink_status(parent_ / c.name))) << c.name;
    EXPECT_TRUE(fs::exists(outside_ / "keep.txt")) << "nothing outside is touched";
}

TEST_F(ScratchFolderTest, SweepLeavesFoldersOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    // The name alone would qualify this folder for removal, since its owner process has ended;
    // what must save it is belonging to another user.
    const fs::path planted = parent_ / NameOf(EndedPid(), 1);
    fs::create_directory(planted);
    ASSERT_EQ(0, chown(planted.c_str(), 1025, 100));
    EXPECT_EQ(0, SweepDeadScratchFoldersAt(fd_));
    EXPECT_TRUE(fs::is_directory(planted));
}

TEST_F(ScratchFolderTest, FoldersOpenedOrMadeButNeverThroughALink)
{
    const int made = OpenOrMakeFolderAt(fd_, "new", 0755);
    ASSERT_GE(made, 0);
    close(made);
    const int again = OpenOrMakeFolderAt(fd_, "new", 0755);
    EXPECT_GE(again, 0);
    close(again);

    fs::create_directory_symlink(outside_, parent_ / "link");
    Touch(parent_ / "file");
    struct Refusal {
        const char* name;
        int error;  // a link may also give ELOOP
    };
    // A link or plain file in the folder's place fails as not being a directory, while "a/b", ".."
    // and "" are refused as names, because a name must be one entry directly under the parent.
    for (const Refusal& r : {Refusal{"link", ENOTDIR}, Refusal{"file", ENOTDIR}, Refusal{"a/b", EINVAL},
                             Refusal{"..", EINVAL}, Refusal{"", EINVAL}}) {
        // Cleared so that a value left by the previous row cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(-1, OpenOrMakeFolderAt(fd_, r.name, 0755)) << r.name;
        EXPECT_TRUE(errno == r.error || (r.error == ENOTDIR && errno == ELOOP)) << r.name << ": " << errno;
    }
    EXPECT_TRUE(fs::is_symlink(parent_ / "link"));
    EXPECT_TRUE(fs::is_regular_file(parent_ / "file"));
    EXPECT_EQ(fs::directory_iterator(outside_)->path().filename(), "keep.txt") << "nothing made through the link";
}

}  // namespace
