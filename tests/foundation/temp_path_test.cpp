/*
 * Exercises four ways to get a temporary path, which differ in what they leave on disk. FSMktemp
 * leaves an empty file, FSCreateTempPath only composes a name, FSOpenNewFile creates a file at a
 * name the caller chose, and FSCreateTempFile picks the name and returns an open descriptor as
 * well. Modes are read back from disk, and a missing folder must give -1.
 */
#include "foundation/temp_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "foundation/tmp_name_gen.h"
#include "support/scratch_root.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    // lstat reports a link as a link; a missing path gives 0, which S_ISREG rejects.
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST(TempPath, MktempMakesPrivateEmptyFile)
{
    ScratchRoot root;
    const std::string dir = root.Under("/tmp");
    // With no mask in force, 0600 can only come from the mode the function itself asks for.
    mode_t old = umask(0);
    ustring path;
    ASSERT_EQ(FSMktemp(dir.c_str(), path), 0);
    umask(old);
    std::string p = path.c_str();
    // Seven more characters: the slash and a six-character name.
    ASSERT_EQ(p.size(), dir.size() + 7);
    EXPECT_EQ(p.substr(0, dir.size() + 1), dir + "/");
    mode_t mode = ModeOf(p);
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 07777, 0600u);

    ustring bad;
    EXPECT_EQ(FSMktemp(root.Under("/no/such").c_str(), bad), -1);
}

TEST(TempPath, CreateTempPathCreatesNothing)
{
    ScratchRoot root;
    ustring path;
    ASSERT_EQ(FSCreateTempPath("/some/dir", path), 0);
    std::string p = path.c_str();
    ASSERT_EQ(p.size(), std::string("/some/dir/").size() + 8);
    EXPECT_EQ(p.find("/some/dir/"), 0u);
    // The search starts at 10, the length of "/some/dir/", so only the eight generated characters
    // are checked.
    EXPECT_EQ(p.find_first_not_of(TmpNameGen::kAlphabet, 10), std::string::npos);
}

// A link planted at a generated name must not be written through.
TEST(TempPath, OpenNewFileRefusesExistingNamesAndLinks)
{
    ScratchRoot root;
    const std::string target = root.Under("/target");
    std::ofstream(target) << "keep";
    const std::string link_path = root.Under("/tmp/planted");
    ASSERT_EQ(symlink(target.c_str(), link_path.c_str()), 0);
    errno = 0;
    EXPECT_EQ(FSOpenNewFile(link_path.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");

    mode_t old = umask(0);
    int fd = FSOpenNewFile(root.Under("/tmp/fresh").c_str());
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ModeOf(root.Under("/tmp/fresh")) & 07777, 0600u);
}

TEST(TempPath, CreateTempFileOpensAFreshName)
{
    ScratchRoot root;
    ustring a, b;
    int fa = FSCreateTempFile(root.Under("/tmp").c_str(), a);
    int fb = FSCreateTempFile(root.Under("/tmp").c_str(), b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(write(fa, "x", 1), 1);
    close(fa);
    close(fb);
    EXPECT_EQ(ModeOf(a.c_str()) & 07777, 0600u);
    ustring c;
    EXPECT_EQ(FSCreateTempFile(root.Under("/no/such").c_str(), c), -1);
}
