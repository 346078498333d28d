#include "foundation/trusted_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

// Only root's (or our own) regular file, not writable by group or others,
// found without following a link, is trusted: it alone is opened or
// removed; everything else stays as it is.
TEST(TrustedFile, OnlyRootsRegularFileIsHonouredOpenedAndRemoved)
{
    ScratchRoot root;
    ShareScratchTmp(root);
    const std::string path = root.Under("/tmp/marker");
    const std::string target = root.Under("/root-file");
    std::ofstream(target) << "0\n";
    struct Case {
        const char* what;
        std::function<void()> plant;
        TrustedFileState want;
    } cases[] = {
        {"nothing", [] {}, TrustedFileState::kMissing},
        {"root's file", [&] { std::ofstream(path) << "0\n"; chmod(path.c_str(), 0644); }, TrustedFileState::kTrusted},
        {"root's file writable by others", [&] { std::ofstream(path) << "0\n"; chmod(path.c_str(), 0666); },
         TrustedFileState::kUntrusted},
        {"a file of hers", [&] { std::ofstream(path) << "0\n"; chown(path.c_str(), kOtherUid, kOtherGid); },
         TrustedFileState::kUntrusted},
        {"a link to root's file", [&] { ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); },
         TrustedFileState::kUntrusted},
        {"a FIFO", [&] { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }, TrustedFileState::kUntrusted},
        // Planted by root here, for a user where protected hardlinks are off.
        {"a second link to root's file", [&] { ASSERT_EQ(0, link(target.c_str(), path.c_str())); },
         TrustedFileState::kUntrusted},
        {"a folder of hers with a file", [&] {
             fs::create_directory(path);
             std::ofstream(path + "/x") << "hers";
             chown(path.c_str(), kOtherUid, kOtherGid);
         }, TrustedFileState::kUntrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        c.plant();
        EXPECT_EQ(c.want, CheckTrustedFile(path));

        const int fd = OpenTrustedFile(path, O_RDONLY);
        const int error = errno;
        if (c.want == TrustedFileState::kTrusted) {
            EXPECT_GE(fd, 0);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.want == TrustedFileState::kMissing ? ENOENT : EPERM);
        }
        if (fd >= 0)
            close(fd);

        EXPECT_EQ(c.want, RemoveTrustedFile(path));
        EXPECT_EQ(c.want == TrustedFileState::kUntrusted, fs::exists(fs::symlink_status(path)));
        EXPECT_TRUE(fs::exists(target)) << "the link's target was removed";
    }
}

// With O_CREAT a missing file is made with the mode asked for, whatever the
// umask; a file of hers is neither opened nor changed.
TEST(TrustedFile, CreatesOnlyWhereNothingIs)
{
    ScratchRoot root;
    ShareScratchTmp(root);
    const std::string path = root.Under("/tmp/list");
    const mode_t old = umask(0);
    const int fd = OpenTrustedFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st{};
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    fs::remove(path);
    ASSERT_EQ(0, RunAsOtherUser([&] {
        const int hers = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return hers >= 0 && write(hers, "5\n", 2) == 2 ? 0 : 1;
    }));
    EXPECT_EQ(-1, OpenTrustedFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(2, fs::file_size(path));
}

}  // namespace
