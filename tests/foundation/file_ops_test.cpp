/*
 * Exercises copying, removing, making and moving files and folders, including the exact return
 * codes and what is left on disk after a failure. Most tests work in a scratch root that is also
 * the working folder, so relative paths land there. Much of the effort goes into removal: it must
 * not pass through a link to the outside, even one swapped in while it runs, and must cope with
 * very deep trees. Some tests depend on being root or on a second file system and skip themselves
 * otherwise.
 */
#include "foundation/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "file_test_helpers.h"
#include "foundation/fd_io.h"
#include "support/deep_tree.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

namespace {

// Gives the command's exit code, or -1 when the shell did not exit normally, as after a signal.
int RunShell(const std::string& cmd)
{
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs in the scratch root; the working folder and umask are put back.
class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(root_.path().c_str()), 0); }
    std::string P(const std::string& rel) { return root_.path() + "/" + rel; }
    // Declared before root_, so it is built before SetUp changes the working folder and destroyed
    // after the scratch root.
    SavedProcessState saved_;
    ScratchRoot root_;
};

// A folder on another file system than the scratch root, or "" when there
// is none to use.
std::string OtherDeviceFolder(const std::string& than)
{
    // Two paths lie on different file systems when their st_dev differs. That matters because a
    // plain rename cannot cross from one to the other.
    struct stat a, b;
    if (stat(than.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        return "";
    char tmpl[] = "/dev/shm/tw-move-XXXXXX";
    // mkdtemp writes the final name over the X's in tmpl, so the array itself holds the path to
    // return.
    return mkdtemp(tmpl) ? tmpl : "";
}

}  // namespace

// More than one buffer's worth, with a pattern that shows misplaced blocks.
TEST_F(FileOpsTest, CopyLargerThanBufferIsByteExact)
{
    {
        std::ofstream out(P("big"), std::ios::binary);
        std::string block(4096, '\0');
        // Three blocks more than fit in one buffer, so the copy loop has to go round again.
        const size_t blocks = kFSCopyBufferSize / block.size() + 3;
        for (size_t b = 0; b < blocks; ++b) {
            // Each block starts 31 higher than the one before: block 0 begins 0, 7, 14 and block 1
            // begins 31, 38, 45. Swapped or repeated neighbours therefore fail the comparison.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((b * 31 + i * 7) & 0xff);
            out.write(block.data(), block.size());
        }
        // Makes the length no multiple of the block size, so the last read is a short one. The
        // stream closes at the end of the scope, which flushes it before the copy starts.
        out.write("tail", 4);
    }
    ASSERT_EQ(FSCopy(P("big").c_str(), P("copy").c_str(), false), 0);
    EXPECT_EQ(RunShell("cmp -s '" + P("big") + "' '" + P("copy") + "'"), 0);
    EXPECT_TRUE(Exists(P("big")));

    ASSERT_EQ(FSCopy(P("copy").c_str(), P("moved").c_str(), true), 0);
    EXPECT_FALSE(Exists(P("copy")));
    EXPECT_EQ(RunShell("cmp -s '" + P("big") + "' '" + P("moved") + "'"), 0);
}

TEST_F(FileOpsTest, CopyTruncatesExistingDestination)
{
    WriteFile(P("src"), "short");
    WriteFile(P("dst"), "a much longer old content");
    ASSERT_EQ(FSCopy(P("src").c_str(), P("dst").c_str(), false), 0);
    EXPECT_EQ(ReadFile(P("dst")), "short");
}

TEST_F(FileOpsTest, CopyOntoFullDeviceReportsNoSpaceAndKeepsSource)
{
    WriteFile(P("src"), std::string(100000, 'x'));
    errno = 0;
    // Writes to /dev/full fail with ENOSPC. Removal of the source was asked for, but it may only
    // follow a complete copy, so the source must still hold its 100000 bytes.
    EXPECT_EQ(FSCopy(P("src").c_str(), "/dev/full", true), -2);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadFile(P("src")).size(), 100000u);
}

TEST_F(FileOpsTest, CopyFailuresKeepSource)
{
    WriteFile(P("src"), "data");
    symlink("src", P("link").c_str());
    link(P("src").c_str(), P("hard").c_str());
    struct Case {
        std::string src, dst;
        bool remove_src;
    };
    // Opening the destination with truncation would empty the source when both are one file. The
    // last three cases reach the same inode by its own name, by a symbolic link and by a hard
    // link, so comparing path text would not be enough.
    const Case cases[] = {
        {P("missing"), P("dst"), true},
        {P("src"), P("no/such/dir/dst"), true},
        {P("src"), P("src"), true},   // the same file
        {P("src"), P("link"), true},  // the same file through a link
        {P("src"), P("hard"), false}, // the same inode under another name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FSCopy(c.src.c_str(), c.dst.c_str(), c.remove_src), -1) << c.src << " " << c.dst;
        EXPECT_EQ(ReadFile(P("src")), "data");
    }
}

TEST_F(FileOpsTest, CopyToTempFileMakesPrivateFreshFile)
{
    WriteFile(P("src"), "content");
    // With no umask to strip bits, the 0600 found below can only come from the mode the function
    // asked for.
    mode_t old = umask(0);
    ustring path;
    ASSERT_EQ(FSCopyToTempFile(P("src").c_str(), P("").c_str(), path), 0);
    umask(old);
    EXPECT_EQ(ReadFile(path.c_str()), "content");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The output path is written on success only; both failures, a missing source and a missing
    // folder, leave it as it was.
    ustring untouched = "unchanged";
    EXPECT_EQ(FSCopyToTempFile(P("missing").c_str(), P("").c_str(), untouched), -1);
    EXPECT_EQ(FSCopyToTempFile(P("src").c_str(), P("no/dir").c_str(), untouched), -1);
    EXPECT_STREQ(untouched.c_str(), "unchanged");
}

TEST_F(FileOpsTest, RemoveTreeNeverFollowsLinksOut)
{
    // An outside folder that a link inside the tree points at.
    ASSERT_EQ(mkdir(P("outside").c_str(), 0755), 0);
    WriteFile(P("outside/keep"), "precious");
    ASSERT_EQ(system(("mkdir -p '" + P("tree/a/b") + "' '" + P("tree/c") + "'").c_str()), 0);
    WriteFile(P("tree/f"), "1");
    WriteFile(P("tree/a/b/g"), "2");
    symlink(P("outside").c_str(), P("tree/a/to_outside").c_str());
    symlink(P("outside/keep").c_str(), P("tree/c/to_file").c_str());
    mkfifo(P("tree/a/fifo").c_str(), 0600);

    EXPECT_EQ(FSRemove(P("tree").c_str()), 0);
    EXPECT_FALSE(Exists(P("tree")));
    EXPECT_EQ(ReadFile(P("outside/keep")), "precious");

    // A link to a folder given as the path itself is removed as a link.
    symlink(P("outside").c_str(), P("dirlink").c_str());
    EXPECT_EQ(FSRemove(P("dirlink").c_str()), 0);
    EXPECT_FALSE(Exists(P("dirlink")));
    EXPECT_EQ(ReadFile(P("outside/keep")), "precious");
}

// A folder swapped for a link to the outside while the removal runs is
// never followed, whenever the swap lands: the outside stays whole, and a
// removal that met the link gives -3 and leaves it in place.
TEST_F(FileOpsTest, RemoveNeverFollowsAFolderSwappedForALink)
{
    ASSERT_EQ(mkdir(P("outside").c_str(), 0755), 0);
    WriteFile(P("outside/keep"), "precious");
    constexpr int kRounds = 100;  // swaps land at different points of the walk
    int left_link = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(mkdir(P("tree").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(P("tree/sub").c_str(), 0755), 0);
        for (int i = 0; i < 16; ++i) {
            WriteFile(P("tree/f" + std::to_string(i)), "x");
            WriteFile(P("tree/sub/g" + std::to_string(i)), "y");
        }
        // The link waits beside the tree, ready to trade places with tree/sub.
        ASSERT_EQ(symlink(P("outside").c_str(), P("swap").c_str()), 0);
        std::atomic<bool> go{false};
        std::thread swapper([&] {
            // Spins until the main thread is about to remove, so thread start-up time does not
            // decide when the swap lands.
            while (!go.load())
                ;
            // Round 0 swaps at once and round 99 yields 99 times first, which spreads the swaps
            // over the course of the removal.
            for (int i = 0; i < round; ++i)
                std::this_thread::yield();
            // RENAME_EXCHANGE trades the two names in one atomic step, so tree/sub is never
            // missing in between. The result is ignored: if the removal has already taken
            // tree/sub, the exchange fails and the round simply ends with 0.
            renameat2(AT_FDCWD, P("tree/sub").c_str(), AT_FDCWD, P("swap").c_str(), RENAME_EXCHANGE);
        });
        go = true;
        const int rc = FSRemove(P("tree").c_str());
        swapper.join();
        ASSERT_EQ(ReadFile(P("outside/keep")), "precious") << "round " << round;
        struct stat st;
        if (rc == -3) {
            EXPECT_EQ(lstat(P("tree/sub").c_str(), &st), 0) << "round " << round;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "round " << round;
            ++left_link;
        } else {
            EXPECT_EQ(rc, 0) << "round " << round;
        }
        // Both names must be gone before the next round, whose mkdir and symlink would fail on
        // leftovers. After a swap, "swap" is the real folder with whatever files were left in it.
        ASSERT_EQ(FSRemove(P("tree").c_str()), 0);  // the link goes as a link
        ASSERT_EQ(FSRemove(P("swap").c_str()), 0);
        ASSERT_EQ(ReadFile(P("outside/keep")), "precious");
    }
    RecordProperty("rounds_that_met_the_link", left_link);
}

// A tree deeper than a removal that recursed per level, holding a folder
// open per level, could take: removed whole by descriptor on a small stack
// under a low descriptor limit, though its paths pass PATH_MAX.
TEST_F(FileOpsTest, RemoveTakesATreeDeeperThanTheStackAndDescriptorsAllow)
{
    // Each level adds "d/" to the path, 2 bytes, so 5000 levels make 10,000, well past the 4096 of
    // PATH_MAX on Linux.
    constexpr size_t kDepth = 5000;             // paths of 10,000 bytes
    constexpr size_t kStackBytes = 256 << 10;   // far below kDepth frames
    constexpr size_t kSpareDescriptors = 64;    // far below kDepth
    const ScopedFd root(open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const bool by_descriptor : {false, true}) {
        SCOPED_TRACE(by_descriptor ? "FSRemoveAt" : "FSRemove");
        ASSERT_EQ(mkdir(P("deep").c_str(), 0755), 0);
        {
            const ScopedFd deep(open(P("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(MakeFolderChain(deep.get(), "d", kDepth, "bottom"));
            ASSERT_EQ(FolderChainDepth(deep.get(), "d"), kDepth);
        }
        // Starts at a value that is not success, so a lambda that never ran cannot pass.
        int rc = 1;
        {
            // The lowered descriptor limit ends with this scope, before the checks and clean-up
            // below open anything.
            SavedProcessState limits;
            ASSERT_TRUE(LimitOpenDescriptors(kSpareDescriptors));
            RunOnSmallStack(kStackBytes, [&] {
                rc = by_descriptor ? FSRemoveAt(root.get(), "deep") : FSRemove(P("deep").c_str());
            });
        }
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(Exists(P("deep")));
        // Only reached in a failed pass: clears the remains so that the mkdir of the second pass
        // does not fail as well.
        if (Exists(P("deep")))
            RunShell("rm -rf '" + P("deep") + "'");
    }
}

TEST_F(FileOpsTest, RemoveCodes)
{
    WriteFile(P("file"), "x");
    EXPECT_EQ(FSRemove(""), -1);
    // Removing what is not there counts as done. A path below a plain file is different: it cannot
    // be examined, so it gives -1.
    EXPECT_EQ(FSRemove(P("missing").c_str()), 0);
    EXPECT_EQ(FSRemove(P("file/below").c_str()), -1);  // not examinable
    EXPECT_EQ(FSRemove(P("file").c_str()), 0);
    EXPECT_FALSE(Exists(P("file")));
}

// A read-only folder stops a normal user; root needs an immutable file.
TEST_F(FileOpsTest, RemoveStopsAtEntryItCannotRemove)
{
    ASSERT_EQ(system(("mkdir -p '" + P("tree/ro") + "'").c_str()), 0);
    WriteFile(P("tree/ro/f"), "x");
    const bool as_root = geteuid() == 0;
    if (as_root) {
        if (RunShell("chattr +i '" + P("tree/ro/f") + "' 2>/dev/null") != 0)
            GTEST_SKIP() << "cannot make a file immutable here";
    } else {
        chmod(P("tree/ro").c_str(), 0555);
    }
    // -3 says that the removal began but met an entry it could not take; that entry and the
    // folders above it stay.
    EXPECT_EQ(FSRemove(P("tree").c_str()), -3);
    EXPECT_TRUE(Exists(P("tree/ro/f")));
    if (as_root)
        EXPECT_EQ(RunShell("chattr -i '" + P("tree/ro/f") + "'"), 0);
    else
        chmod(P("tree/ro").c_str(), 0755);
}

TEST_F(FileOpsTest, MKDirCodes)
{
    WriteFile(P("file"), "x");
    EXPECT_EQ(FSMKDir("", false), -1);
    EXPECT_EQ(FSMKDir(P("file").c_str(), false), -1);
    EXPECT_EQ(FSMKDir(P("file/x").c_str(), false), -1);  // not examinable
    EXPECT_EQ(FSMKDir(root_.path().c_str(), false), 0);
    // Without the second argument the missing parent "a" is not made and the call gives -2; with
    // it, the same path succeeds on the next line.
    EXPECT_EQ(FSMKDir(P("a/b").c_str(), false), -2);
    EXPECT_EQ(FSMKDir(P("a/b").c_str(), true), 0);
    struct stat st;
    ASSERT_EQ(stat(P("a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(FileOpsTest, MakeDirsWalksComponents)
{
    const char* fail_pos = nullptr;
    const char* path = "a/b/";
    ASSERT_EQ(FSMakeDirs(path, &fail_pos, false, -1), 0);
    // fail_pos points just past the last component reached, even on success: after "a/b", which is
    // offset 3, at the trailing slash.
    EXPECT_EQ(fail_pos, path + 3);
    EXPECT_TRUE(Exists(P("a/b")));

    WriteFile(P("f"), "x");
    const char* below_file = "f/x/y";
    errno = 0;
    EXPECT_EQ(FSMakeDirs(below_file, &fail_pos, false, -1), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // Offset 1 is the end of "f", the component that is a file and so blocks the rest of the path.
    EXPECT_EQ(fail_pos, below_file + 1);

    const char* at_file = "a/f";
    WriteFile(P("a/f"), "x");
    errno = 0;
    // Here the file stands at the last component, so the error is EEXIST and not ENOTDIR, and the
    // position is the end of the string.
    EXPECT_EQ(FSMakeDirs(at_file, &fail_pos, false, -1), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fail_pos, at_file + 3);

    // With the third argument true, the file "f" that stopped the earlier call gives way to a
    // folder. The null shows that the position is optional.
    EXPECT_EQ(FSMakeDirs(below_file, nullptr, true, -1), 0);
    struct stat st;
    ASSERT_EQ(stat(P("f/x/y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(FSMakeDirs("", nullptr, false, -1), -1);
}

TEST_F(FileOpsTest, MakeDirsExplicitModeIgnoresUmask)
{
    // A umask of 077 would cut 0775 down to 0700. The explicit mode must come out whole, on the
    // parent m1 as well as on m2, while -1 leaves the umask in force: 0777 without 077 is 0700.
    mode_t old = umask(077);
    EXPECT_EQ(FSMakeDirs(P("m1/m2").c_str(), nullptr, false, 0775), 0);
    EXPECT_EQ(FSMakeDirs(P("d1").c_str(), nullptr, false, -1), 0);
    EXPECT_EQ(umask(old), 077);  // the process umask was never changed
    struct stat st;
    ASSERT_EQ(stat(P("m1/m2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_EQ(stat(P("m1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_EQ(stat(P("d1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(FileOpsTest, DefaultOwnerIsAppliedToNewFolders)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "chown to another user needs root";
    FSSetDefaultOwner(1234, static_cast<gid_t>(-1));
    EXPECT_EQ(FSMKDir(P("x/y").c_str(), true), 0);
    // The default owner outlives the call that set it, so it is reset before the assertions, which
    // may leave the test early, and does not reach folders made by later tests. A group of -1
    // means no change, hence the process's own group below.
    FSSetDefaultOwner(static_cast<uid_t>(-1), static_cast<gid_t>(-1));
    struct stat st;
    ASSERT_EQ(stat(P("x/y").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, getegid());
}

TEST_F(FileOpsTest, MoveWithinFileSystem)
{
    WriteFile(P("src"), "data");
    EXPECT_EQ(FSMove("", P("dst").c_str()), -1);
    EXPECT_EQ(FSMove(P("src").c_str(), ""), -1);
    EXPECT_EQ(FSMove(P("missing").c_str(), P("dst").c_str()), -2);
    EXPECT_EQ(FSMove(P("src").c_str(), P("dst").c_str()), 0);
    EXPECT_EQ(ReadFile(P("dst")), "data");
    EXPECT_FALSE(Exists(P("src")));
    // A name of 300 bytes is over the 255 that common file systems allow; that gets its own code,
    // apart from the -3 of a missing parent folder.
    EXPECT_EQ(FSMove(P("dst").c_str(), (P("") + std::string(300, 'n')).c_str()), -100);
    EXPECT_EQ(FSMove(P("dst").c_str(), P("no/such/dir").c_str()), -3);
}

TEST_F(FileOpsTest, MoveAcrossFileSystems)
{
    std::string other = OtherDeviceFolder(root_.path());
    if (other.empty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    ASSERT_EQ(system(("mkdir -p '" + P("tree/sub") + "'").c_str()), 0);
    WriteFile(P("tree/f"), "file");
    WriteFile(P("tree/sub/g"), "nested");
    symlink("sub/g", P("tree/rel_link").c_str());
    mkfifo(P("fifo").c_str(), 0600);

    // The tree has to be copied and the source removed afterwards, since a rename cannot leave its
    // file system.
    EXPECT_EQ(FSMove(P("tree").c_str(), (other + "/tree").c_str()), 0);
    EXPECT_FALSE(Exists(P("tree")));
    EXPECT_EQ(ReadFile(other + "/tree/f"), "file");
    EXPECT_EQ(ReadFile(other + "/tree/sub/g"), "nested");
    // readlink adds no closing zero, so one byte less than the zeroed buffer is offered and the
    // text stays terminated.
    char target[64] = {};
    ASSERT_GT(readlink((other + "/tree/rel_link").c_str(), target, sizeof target - 1), 0);
    // The link is carried over as a link with its text unchanged, so the relative target now leads
    // into the moved tree.
    EXPECT_STREQ(target, "sub/g");

    // A FIFO cannot be carried over: refused, left in place.
    EXPECT_EQ(FSMove(P("fifo").c_str(), (other + "/fifo").c_str()), -3);
    EXPECT_TRUE(Exists(P("fifo")));
    EXPECT_FALSE(Exists(other + "/fifo"));

    // The folder lies outside the scratch root, so the fixture does not clean it up.
    FSRemove(other.c_str());
}
