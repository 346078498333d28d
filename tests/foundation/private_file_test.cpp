#include "foundation/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/scratch_root.h"

namespace fs = std::filesystem;

namespace {

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShareScratchTmp(root_);
        path_ = root_.Under("/tmp/lock-file");
        outside_ = root_.Under("/outside");
    }

    // Makes something at the name as the other user would have made it.
    void PlantAsHers(const std::function<void(const std::string&)>& make)
    {
        make(path_);
        lchown(path_.c_str(), kOtherUid, kOtherGid);
    }

    ScratchRoot root_;
    std::string path_;
    std::string outside_;
};

struct stat Lstat(const std::string& path)
{
    struct stat st{};
    lstat(path.c_str(), &st);
    return st;
}

// Whatever is at the name, the caller gets the effective user's own 0600
// regular file there, never through a link; only a file that is already
// such is kept (same inode).
TEST_F(PrivateFileTest, OnlyOurOwnPrivateFileIsUsedAnythingElseIsReplaced)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;  // null: nothing there
        bool hers;
        bool kept;
    } cases[] = {
        {"nothing", nullptr, false, false},
        {"a link aimed outside",
         [&](const std::string& p) { ASSERT_EQ(0, symlink(outside_.c_str(), p.c_str())); }, true, false},
        {"a file of hers", [](const std::string& p) { std::ofstream(p) << "hers"; chmod(p.c_str(), 0600); }, true,
         false},
        {"a FIFO of hers", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }, true, false},
        {"an empty folder of hers", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }, true, false},
        {"our file open to others", [](const std::string& p) { std::ofstream(p) << ""; chmod(p.c_str(), 0644); },
         false, false},
        {"our private file", [](const std::string& p) { std::ofstream(p) << ""; chmod(p.c_str(), 0600); }, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        ino_t before = 0;
        int pinned = -1;  // keeps the planted object's inode number from reuse
        if (c.plant) {
            if (c.hers)
                PlantAsHers(c.plant);
            else
                c.plant(path_);
            before = Lstat(path_).st_ino;
            pinned = open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        const int fd = OpenPrivateFile(path_, O_RDWR);
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat open_st{};
        ASSERT_EQ(0, fstat(fd, &open_st));
        close(fd);
        const struct stat st = Lstat(path_);
        EXPECT_EQ(open_st.st_ino, st.st_ino) << "the descriptor is the file at the name";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(c.kept, st.st_ino == before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside_))) << "the link was followed";
        if (pinned >= 0)
            close(pinned);
    }
}

// A folder of hers with entries is hers to keep: it is moved aside, not
// removed, and the name gets our file.
TEST_F(PrivateFileTest, AFolderOfHersWithEntriesIsMovedAsideWhole)
{
    PlantAsHers([](const std::string& p) {
        ASSERT_EQ(0, mkdir(p.c_str(), 0755));
        std::ofstream(p + "/notes") << "hers";
    });
    const int fd = OpenPrivateFile(path_, O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    int asides = 0;
    for (const auto& entry : fs::directory_iterator(root_.Under("/tmp"))) {
        if (entry.path().filename().string().rfind("lock-file.", 0) == 0) {
            ++asides;
            std::ifstream notes(entry.path() / "notes");
            std::string text;
            notes >> text;
            EXPECT_EQ(text, "hers");
        }
    }
    EXPECT_EQ(asides, 1);
}

// She made the file first and holds a shared flock on it: it is replaced,
// so her flock holds nothing of ours, and she cannot open the new one.
TEST_F(PrivateFileTest, HerFlockedFileIsReplacedAndTheNewOneIsClosedToHer)
{
    OtherUserFlock held(path_, LOCK_SH);
    ASSERT_TRUE(held.Held());
    const int fd = OpenPrivateFile(path_, O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat st{};
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_NE(st.st_ino, held.ino());
    EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB)) << "her flock still binds us";
    close(fd);
    EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(path_.c_str(), O_RDONLY) < 0 ? errno : 0; }));
}

// Rounds of "the name is free again, root makes its file" against her
// re-planting program; each is a fresh race.
constexpr int kReplantRounds = 200;

// Root's file is at the name, 0600, and is the one the descriptor holds.
::testing::AssertionResult IsRootsFileAtTheName(int fd, const std::string& path)
{
    struct stat held{}, named{};
    if (fd < 0)
        return ::testing::AssertionFailure() << "no descriptor: " << strerror(errno);
    if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0)
        return ::testing::AssertionFailure() << "cannot stat";
    if (held.st_ino != named.st_ino || !S_ISREG(named.st_mode) || named.st_uid != geteuid() ||
        (named.st_mode & 07777) != 0600)
        return ::testing::AssertionFailure() << "not our file at the name";
    return ::testing::AssertionSuccess();
}

// Her program puts her file back whenever the name is free (and, toggling,
// removes it again at once): every time root needs the name anew, the
// open still gets root's own file there, for a lock and for a record.
TEST_F(PrivateFileTest, HerReplantingProgramNeverMakesTheOpenFail)
{
    for (const bool toggle : {false, true}) {
        SCOPED_TRACE(toggle ? "she also removes her file at once" : "she re-plants");
        fs::remove(path_);
        OtherUserReplanter hers({path_}, toggle);
        OtherUserReplanter again({path_}, toggle);  // a second copy: more chances to come first
        ASSERT_TRUE(hers.Started());
        int failures = 0;
        for (int i = 0; i < kReplantRounds; ++i) {
            unlink(path_.c_str());  // the name free again, as after a boot
            const int fd = OpenPrivateFile(path_, O_RDWR, i % 2 ? PrivateUse::kContent : PrivateUse::kLockOnly);
            if (!IsRootsFileAtTheName(fd, path_))
                ++failures;
            if (fd >= 0)
                close(fd);
        }
        EXPECT_EQ(0, failures) << "of " << kReplantRounds << "; she planted " << hers.Plants() + again.Plants()
                               << " times";
        EXPECT_GT(hers.Plants(), 0);
    }
}

// Several processes of ours open the name at once while her program keeps
// re-planting: all of them hold the one file that stays at the name, so a
// lock on it excludes them from each other.
TEST_F(PrivateFileTest, OurProcessesReplacingHerFileAtOnceAllHoldTheSameFile)
{
    constexpr int kProcesses = 6;
    constexpr int kRaces = 20;
    int split = 0;
    for (int race = 0; race < kRaces; ++race) {
        fs::remove(path_);
        OtherUserReplanter hers({path_});
        ASSERT_TRUE(hers.Started());
        int report[2];
        ASSERT_EQ(0, pipe(report));
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                close(report[0]);
                const int fd = OpenPrivateFile(path_, O_RDONLY, PrivateUse::kLockOnly);
                struct stat st{};
                if (fd < 0 || fstat(fd, &st) != 0)
                    st.st_ino = 0;
                (void)!write(report[1], &st.st_ino, sizeof st.st_ino);
                _exit(0);
            }
            children.push_back(child);
        }
        close(report[1]);
        std::vector<ino_t> held;
        ino_t ino;
        while (read(report[0], &ino, sizeof ino) == sizeof ino)
            held.push_back(ino);
        close(report[0]);
        for (pid_t child : children)
            waitpid(child, nullptr, 0);
        ASSERT_EQ(held.size(), static_cast<size_t>(kProcesses));
        const ino_t named = Lstat(path_).st_ino;
        for (ino_t one : held) {
            ASSERT_NE(one, 0u) << "an open failed";
            if (one != named)
                ++split;
        }
    }
    EXPECT_EQ(0, split) << "processes holding a file no longer at the name";
}

// A second link (planted by root here, for a user where protected hardlinks
// are off): a lock file of ours stays ours, so whoever waits on it still
// waits; a file whose content is used is replaced.
TEST_F(PrivateFileTest, ASecondLinkReplacesARecordButNotALockFile)
{
    const std::string second = root_.Under("/second-link");
    struct Case {
        const char* what;
        PrivateUse use;
        bool kept;
    } cases[] = {
        {"a lock file", PrivateUse::kLockOnly, true},
        {"a record", PrivateUse::kContent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        fs::remove(second);
        const int first = OpenPrivateFile(path_, O_RDWR, c.use);
        ASSERT_GE(first, 0);
        ASSERT_EQ(0, flock(first, LOCK_EX));
        const ino_t before = Lstat(path_).st_ino;
        ASSERT_EQ(0, link(path_.c_str(), second.c_str()));

        const int again = OpenPrivateFile(path_, O_RDWR, c.use);
        ASSERT_TRUE(IsRootsFileAtTheName(again, path_));
        EXPECT_EQ(c.kept, Lstat(path_).st_ino == before);
        if (c.kept) {
            EXPECT_EQ(-1, flock(again, LOCK_EX | LOCK_NB)) << "the next process did not wait on the lock";
        }
        EXPECT_TRUE(fs::exists(second)) << "only the name's link goes";
        close(again);
        close(first);
    }
}

}  // namespace
