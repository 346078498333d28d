#include "foundation/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "file_test_helpers.h"
#include "support/scratch_root.h"

TEST(SFFile, EmptyPrefixMeansSystemTmp)
{
    ScratchRoot root;
    SFFile file{ustring()};
    ASSERT_EQ(file.Create(), 0);
    std::string p = file.GetPath().c_str();
    const std::string dir = root.Under("/tmp") + "/";
    ASSERT_EQ(p.size(), dir.size() + 6);
    EXPECT_EQ(p.substr(0, dir.size()), dir);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::ofstream(p) << "12345";
    EXPECT_EQ(file.GetSize(), 5u);
    EXPECT_EQ(file.Create(), 0);  // keeps the existing file
    EXPECT_STREQ(file.GetPath().c_str(), p.c_str());

    file.Remove();
    EXPECT_TRUE(file.GetPath().empty());
    EXPECT_FALSE(Exists(p.c_str()));
    EXPECT_EQ(file.GetSize(), 0u);

    SFFile bad(root.Under("/no/such").c_str());
    EXPECT_EQ(bad.Create(), -1);
}

TEST(TempFile, LastOwnerRemovesTheFile)
{
    ScratchRoot root;
    ustring path;
    {
        TempFile a;
        ASSERT_EQ(a.Create(), 0);
        EXPECT_EQ(a.Create(), -1);  // has a file already
        path = a.GetPath();
        {
            TempFile b(root.Under("/elsewhere").c_str());
            b = a;
            TempFile c(b);
            EXPECT_EQ(c.GetPath(), path);
        }
        EXPECT_TRUE(Exists(path.c_str()));  // a still owns it
    }
    EXPECT_FALSE(Exists(path.c_str()));
}

TEST(TempFile, AdoptedFileIsRemovedLikeACreatedOne)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/made-elsewhere");
    std::ofstream(path) << "x";
    {
        TempFile a;
        EXPECT_EQ(a.Adopt(""), -1);
        ASSERT_EQ(a.Adopt(path.c_str()), 0);
        EXPECT_EQ(a.Adopt(path.c_str()), -1);  // has a file already
        TempFile b(a);
        EXPECT_EQ(b.GetPath(), ustring(path.c_str()));
    }
    EXPECT_FALSE(Exists(path.c_str()));
}

TEST(TempFile, KeepOnLastOwnerLeavesTheFile)
{
    ScratchRoot root;
    ustring path;
    {
        auto a = std::make_unique<TempFile>();
        ASSERT_EQ(a->Create(), 0);
        path = a->GetPath();
        TempFile b;
        b = *a;
        b.Keep();
        a.reset();
        EXPECT_TRUE(Exists(path.c_str()));
    }
    EXPECT_TRUE(Exists(path.c_str()));
}

// Copies, self-assignment, reassignment and Remove by one sharer: under
// ASan any double free or use after free fails the test.
TEST(TempFile, OwnershipSurvivesEveryCombination)
{
    ScratchRoot root;
    TempFile a;
    ASSERT_EQ(a.Create(), 0);
    ustring first = a.GetPath();
    const TempFile& alias = a;
    a = alias;  // self-assignment
    EXPECT_EQ(a.GetPath(), first);

    TempFile b(a), c;
    c = b;
    c = a;  // already sharing
    b.Remove();  // gone for every sharer
    EXPECT_FALSE(Exists(first.c_str()));
    EXPECT_TRUE(a.GetPath().empty());
    EXPECT_TRUE(c.GetPath().empty());

    // A new file made by one former sharer is its own.
    ASSERT_EQ(c.Create(), 0);
    ustring second = c.GetPath();
    EXPECT_TRUE(a.GetPath().empty());

    TempFile d;
    ASSERT_EQ(d.Create(), 0);
    ustring third = d.GetPath();
    d = c;  // releases third (last owner), shares second
    EXPECT_FALSE(Exists(third.c_str()));
    EXPECT_EQ(d.GetPath(), second);

    TempFile empty;
    d = empty;  // d lets go of second; c still owns it
    EXPECT_TRUE(Exists(second.c_str()));
    EXPECT_TRUE(d.GetPath().empty());
    ASSERT_EQ(d.Create(), 0);
    EXPECT_TRUE(empty.GetPath().empty());  // d's new file is not empty's
}

// Both classes start from the appliance's "/tmp", placed under the system
// root; a changed default holds for objects made later.
template <typename File>
void ExpectDefaultPrefix(ustring& default_prefix)
{
    ScratchRoot root;
    EXPECT_STREQ(default_prefix.c_str(), "/tmp");
    File before;
    ASSERT_EQ(mkdir(root.Under("/spool").c_str(), 0700), 0);
    EXPECT_EQ(File::SetDefaultPrefix("/spool"), 0);
    EXPECT_STREQ(default_prefix.c_str(), "/spool");
    File after;
    EXPECT_EQ(File::SetDefaultPrefix("/tmp"), 0);
    ASSERT_EQ(before.Create(), 0);
    ASSERT_EQ(after.Create(), 0);
    EXPECT_EQ(std::string(before.GetPath().c_str()).find(root.Under("/tmp/")), 0u) << before.GetPath().c_str();
    EXPECT_EQ(std::string(after.GetPath().c_str()).find(root.Under("/spool/")), 0u) << after.GetPath().c_str();
    before.Remove();
    after.Remove();
}

TEST(TempFile, DefaultPrefixIsTmpUnderTheRootAndCanBeChanged)
{
    ExpectDefaultPrefix<SFFile>(SFFile::default_prefix);
    ExpectDefaultPrefix<TempFile>(TempFile::default_prefix);
}
