#include "foundation/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

}  // namespace
