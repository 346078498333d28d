/*
 * Checks what FSStat and its relatives report about files, folders, links, devices, sockets and
 * missing paths, along with setting times, comparing FileInfo values and resolving full paths.
 * Each test makes its entries in a fresh scratch root, with P turning a relative name into a path
 * there. Expected real paths come from realpath, so the tests still hold when the scratch root
 * itself lies behind a link.
 */
#include "foundation/file_info.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "foundation/file_ops.h"
#include "file_test_helpers.h"
#include "support/scratch_root.h"

namespace {

// realpath allocates its result, which has to be freed here; a path that cannot be resolved gives
// "".
std::string RealPathOf(const std::string& path)
{
    char* r = realpath(path.c_str(), nullptr);
    std::string s = r ? r : "";
    free(r);
    return s;
}

class FileInfoTest : public ::testing::Test {
protected:
    std::string P(const std::string& rel) { return root_.path() + "/" + rel; }
    ScratchRoot root_;
};

}  // namespace

TEST_F(FileInfoTest, StatReportsKindSizeAndRealPath)
{
    WriteFile(P("file"), "12345");
    mkdir(P("dir").c_str(), 0755);
    symlink("file", P("link").c_str());
    symlink("missing", P("dangling").c_str());
    mkfifo(P("fifo").c_str(), 0600);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock_path = P("sock");
    // sun_path is a short fixed array and a scratch path may not fit. The strict comparison leaves
    // room for the closing zero byte; when it fails, the socket check is left out instead of
    // failing the test.
    bool have_socket = sock_path.size() < sizeof addr.sun_path;
    if (have_socket) {
        memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
        have_socket = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    struct Case {
        std::string path;
        int type;
        std::string reported_path;
        uint64_t size;
    };
    // A link's size is the length of its target text: "file" gives 4 and "missing" gives 7. Its
    // reported path is that of the target, but a dangling link has none to resolve and keeps its
    // own.
    const Case cases[] = {
        {P("file"), FS_TYPE_FILE, RealPathOf(P("file")), 5},
        {P("dir"), FS_TYPE_DIR, RealPathOf(P("dir")), 0},
        {P("link"), FS_TYPE_LINK, RealPathOf(P("file")), 4},   // the link's own size
        {P("dangling"), FS_TYPE_LINK, P("dangling"), 7},
        {P("fifo"), FS_TYPE_FIFO, RealPathOf(P("fifo")), 0},
        {"/dev/null", FS_TYPE_DEVICE, "/dev/null", 0},
    };
    for (const Case& c : cases) {
        FileInfo info;
        ASSERT_EQ(FSStat(c.path.c_str(), info), 0) << c.path;
        EXPECT_TRUE(info.exists) << c.path;
        EXPECT_EQ(info.type, c.type) << c.path;
        EXPECT_STREQ(info.path.c_str(), c.reported_path.c_str());
        // The size of a folder varies between file systems, so it is not compared.
        if (c.type != FS_TYPE_DIR) {
            EXPECT_EQ(info.size, c.size) << c.path;
        }
        // The device belongs to the system, while the other entries were made by this user.
        if (c.path != "/dev/null") {
            EXPECT_EQ(info.uid, geteuid()) << c.path;
        }
    }
    if (have_socket) {
        FileInfo info;
        ASSERT_EQ(FSStat(sock_path.c_str(), info), 0);
        EXPECT_EQ(info.type, FS_TYPE_SOCKET);
    }
    close(sock);
}

TEST_F(FileInfoTest, MissingPathIsNoError)
{
    FileInfo info;
    time_t before = time(nullptr);
    ASSERT_EQ(FSStat(P("nothing").c_str(), info), 0);
    EXPECT_FALSE(info.exists);
    EXPECT_EQ(info.type, FS_TYPE_FILE);
    EXPECT_EQ(info.size, 0u);
    // A missing path gets the current time as its modification time, so it must fall between the
    // clock readings taken before and after the call.
    EXPECT_GE(info.mtime, before);
    EXPECT_LE(info.mtime, time(nullptr));
    EXPECT_STREQ(info.path.c_str(), P("nothing").c_str());
    EXPECT_FALSE(FSExist(P("nothing").c_str()));
    EXPECT_FALSE(FSExist(""));
    EXPECT_FALSE(FSIsPermissionDenied(P("nothing").c_str(), R_OK));
}

TEST_F(FileInfoTest, GetInfoCodes)
{
    WriteFile(P("file"), "x");
    FileInfo info;
    EXPECT_EQ(FSGetInfo("", info), -1);
    // A file used as a folder is an error with its own code, unlike a name that is merely missing,
    // which FSStat accepts with 0.
    EXPECT_EQ(FSGetInfo(P("file/below").c_str(), info), -2);  // lstat: ENOTDIR
    EXPECT_EQ(FSGetInfo(P("file").c_str(), info), 0);
    EXPECT_TRUE(FSExist(P("file").c_str()));
}

// Times past 2038 survive a set and a stat.
TEST_F(FileInfoTest, ModificationTimesAre64Bit)
{
    WriteFile(P("file"), "x");
    // 2^33 + 17 is 8589934609, too big for 32 bits; a cut to 32 bits anywhere on the way would
    // leave 17.
    const int64_t late = (int64_t{1} << 33) + 17;  // year 2242
    ASSERT_EQ(FSSetTime(P("file").c_str(), late, late), 0);
    FileInfo info;
    ASSERT_EQ(FSStat(P("file").c_str(), info), 0);
    EXPECT_EQ(info.mtime, late);
    EXPECT_EQ(FSSetTime(P("nothing").c_str(), 1, 1), -1);
}

TEST_F(FileInfoTest, EqualityIgnoresOwnerAndMode)
{
    FileInfo a, b;
    a.path = b.path = "/x";
    a.size = b.size = 3;
    // a and b now differ in owner and mode alone and must still be equal; second_name and mtime,
    // changed one at a time below, each break equality.
    a.uid = 1;
    b.mode = 0777;
    EXPECT_TRUE(a == b);
    b.second_name = "y";
    EXPECT_TRUE(a != b);
    b.second_name = "";
    b.mtime = 1;
    EXPECT_FALSE(a == b);
}

TEST_F(FileInfoTest, GetFullPathResolvesOrLeavesAlone)
{
    mkdir(P("dir").c_str(), 0755);
    ustring path = (P("dir") + "/../dir").c_str();
    EXPECT_EQ(FSGetFullPath(path), 0);
    EXPECT_STREQ(path.c_str(), RealPathOf(P("dir")).c_str());
    ustring missing = P("nothing").c_str();
    // On failure the argument keeps its old text, so a caller may go on using it.
    EXPECT_EQ(FSGetFullPath(missing), -1);
    EXPECT_STREQ(missing.c_str(), P("nothing").c_str());
}

TEST_F(FileInfoTest, FileSystemKindOfLocalFolder)
{
    EXPECT_FALSE(isMountPoint(root_.path().c_str()));
    EXPECT_FALSE(isMountPoint(P("nothing").c_str()));
    EXPECT_EQ(IsSupportLargeFile(root_.path().c_str()), 0);
    EXPECT_EQ(IsSupportLargeFile(P("nothing").c_str()), 0);
}
