/*
 * Lists a small folder through FSOpenDir, FSReadDir and FSCloseDir and checks the kind, size and
 * time of what comes back. The fixture builds one file, one folder and one link; List runs the
 * whole open, read, close cycle with the given flags and returns the entries by name.
 */
#include "foundation/dir_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "foundation/file_info.h"
#include "support/scratch_root.h"

namespace {

class DirReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = root_.Under("/list");
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        std::ofstream(dir_ + "/file") << "12345";
        ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("file", (dir_ + "/link").c_str()), 0);
    }

    std::map<std::string, FSDirEntry> List(int flags)
    {
        std::map<std::string, FSDirEntry> out;
        FSDirHandle handle;
        EXPECT_EQ(FSOpenDir(dir_.c_str(), flags, handle), 0);
        FSDirEntry entry;
        int rc;
        // 1 means an entry was filled in and 0 the end of the folder; a failed read gives -1, so
        // the check after the loop tells an end from an error.
        while ((rc = FSReadDir(handle, entry)) == 1)
            out[entry.name.c_str()] = entry;
        EXPECT_EQ(rc, 0);
        FSCloseDir(handle);
        EXPECT_EQ(handle.dir, nullptr);
        EXPECT_TRUE(handle.path.empty());
        FSCloseDir(handle);  // twice is harmless
        return out;
    }

    ScratchRoot root_;
    std::string dir_;
};

}  // namespace

TEST_F(DirReadTest, ListsEveryEntryWithItsKind)
{
    auto entries = List(0);
    ASSERT_EQ(entries.size(), 5u);  // ".", "..", file, sub, link
    EXPECT_EQ(entries["file"].type, FS_TYPE_FILE);
    EXPECT_EQ(entries["sub"].type, FS_TYPE_DIR);
    EXPECT_EQ(entries["link"].type, FS_TYPE_LINK);
    EXPECT_EQ(entries["."].type, FS_TYPE_DIR);
    for (auto& [name, e] : entries) {
        // Without FS_DIR_WITH_INFO size and time stay zero, even for the file that holds 5 bytes.
        EXPECT_EQ(e.size, 0u) << name;
        EXPECT_EQ(e.mtime, 0) << name;
    }
}

TEST_F(DirReadTest, WithInfoFetchesSizeAndTime)
{
    auto entries = List(FS_DIR_WITH_INFO);
    EXPECT_EQ(entries["file"].size, 5u);
    EXPECT_GT(entries["file"].mtime, 0);
}

TEST_F(DirReadTest, OpenFailures)
{
    FSDirHandle handle;
    EXPECT_EQ(FSOpenDir(root_.Under("/missing").c_str(), 0, handle), -1);
    EXPECT_EQ(FSOpenDir((dir_ + "/file").c_str(), 0, handle), -1);
    // A failed open leaves dir null, and reading from such a handle is an error, not an empty
    // listing.
    EXPECT_EQ(handle.dir, nullptr);
    FSDirEntry entry;
    EXPECT_EQ(FSReadDir(handle, entry), -1);
}
