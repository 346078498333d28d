/*
 * Walks a small tree with several handlers and checks the order of visits, the skipping of
 * exception paths, the effect of a failing handler, and the counting, removing and copying built
 * on the same walk. A handler gets its root and exception paths first, then Traverse calls Handle
 * with paths relative to the root, the root itself being "". Removal runs in post-order, so a
 * folder is emptied before its turn; copying runs in pre-order, so a folder exists before its
 * contents arrive.
 */
#include "foundation/dir_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_test_helpers.h"
#include "support/scratch_root.h"

namespace {

// Notes each path it is handed, in order, and can be told to fail at one of them. The path is
// noted before the result is chosen, so the failing path is in the list too.
class Recorder : public TraverseWithExceptionPathHandler {
public:
    int Handle(const ustring& rel) override
    {
        seen.push_back(rel.c_str());
        return rel == fail_at ? -1 : 0;
    }
    std::vector<std::string> seen;
    // Matches nothing by default: the paths handed over are "" or start with a slash.
    std::string fail_at = "-";
};

// Size of the entry itself, with links not followed; 0 when it cannot be examined.
uint64_t LstatSize(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// An absent string gives v.size(), so callers test for absence by comparing with the size. In an
// order check, an absent path would count as coming last.
size_t IndexOf(const std::vector<std::string>& v, const std::string& s)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == s)
            return i;
    return v.size();
}

// tree/
//   f (3 bytes), a/ (b/ (g: 5 bytes), h: 1 byte), dangling -> missing
class DirWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree_ = root_.Under("/tree");
        ASSERT_EQ(system(("mkdir -p '" + tree_ + "/a/b'").c_str()), 0);
        WriteFile(tree_ + "/f", "abc");
        WriteFile(tree_ + "/a/h", "h");
        WriteFile(tree_ + "/a/b/g", "ggggg");
        ASSERT_EQ(symlink("missing", (tree_ + "/dangling").c_str()), 0);
    }
    ScratchRoot root_;
    std::string tree_;
};

}  // namespace

TEST_F(DirWalkTest, RootMustBeAnExistingFolder)
{
    // A link is refused as the root even though it leads to a real folder.
    ASSERT_EQ(symlink(tree_.c_str(), root_.Under("/link").c_str()), 0);
    for (const std::string& r : {tree_ + "/f", root_.Under("/missing"), root_.Under("/link"),
                                 std::string()}) {
        Recorder rec;
        rec.root = r.c_str();
        EXPECT_EQ(rec.Traverse(0), -1) << r;
        EXPECT_TRUE(rec.seen.empty()) << r;
    }
}

TEST_F(DirWalkTest, PreAndPostOrder)
{
    Recorder pre, post;
    pre.root = post.root = tree_.c_str();
    ASSERT_EQ(pre.Traverse(0), 0);
    ASSERT_EQ(post.Traverse(TRAVERSE_POST_ORDER), 0);
    for (Recorder* r : {&pre, &post})
        EXPECT_EQ(r->seen.size(), 7u);  // "", /f, /a, /a/h, /a/b, /a/b/g, /dangling
    EXPECT_EQ(pre.seen.front(), "");
    EXPECT_LT(IndexOf(pre.seen, "/a"), IndexOf(pre.seen, "/a/b/g"));
    EXPECT_EQ(post.seen.back(), "");
    EXPECT_GT(IndexOf(post.seen, "/a"), IndexOf(post.seen, "/a/b/g"));
    EXPECT_GT(IndexOf(post.seen, "/a/b"), IndexOf(post.seen, "/a/b/g"));
}

TEST_F(DirWalkTest, ExceptionsSkipExactPathsOnly)
{
    struct Case {
        const char* exception;
        std::vector<std::string> skipped;
    };
    // A skipped folder takes its contents with it: of 7 paths, "/a" removes 4 and leaves 3, "/a/b"
    // removes 2 and leaves 5. The last two cases match nothing and leave 7.
    const Case cases[] = {
        {"/a", {"/a", "/a/h", "/a/b", "/a/b/g"}},
        {"/a/b", {"/a/b", "/a/b/g"}},
        {"/a/", {}},  // not byte-equal to any path
        {"a", {}},
    };
    for (const Case& c : cases) {
        Recorder rec;
        rec.root = tree_.c_str();
        rec.AddExceptionPath(c.exception);
        ASSERT_EQ(rec.Traverse(0), 0);
        EXPECT_EQ(rec.seen.size(), 7u - c.skipped.size()) << c.exception;
        for (const std::string& s : c.skipped)
            EXPECT_EQ(IndexOf(rec.seen, s), rec.seen.size()) << c.exception << " " << s;
    }
}

TEST_F(DirWalkTest, HandlerFailureStopsWalk)
{
    Recorder rec;
    rec.root = tree_.c_str();
    rec.fail_at = "/a/b/g";
    // The failure at /a/b/g still shows in the result, though /a/b, /a and the root are handled
    // after it.
    EXPECT_EQ(rec.Traverse(TRAVERSE_POST_ORDER), -1);
    // Post-order: the folders above the failure are still handled.
    EXPECT_EQ(rec.seen.back(), "");
    EXPECT_NE(IndexOf(rec.seen, "/a/b"), rec.seen.size());

    Recorder pre;
    pre.root = tree_.c_str();
    pre.fail_at = "/a";
    EXPECT_EQ(pre.Traverse(0), -1);
    EXPECT_EQ(IndexOf(pre.seen, "/a/h"), pre.seen.size());  // nothing below /a
    EXPECT_EQ(IndexOf(pre.seen, "/a/b"), pre.seen.size());
}

TEST_F(DirWalkTest, SizeCounterCountsEverythingButLinks)
{
    FolderSizeCounter counter;
    counter.root = tree_.c_str();
    ASSERT_EQ(counter.Traverse(0), 0);
    // A folder's own size depends on the file system, so it is measured here; the files add a
    // fixed 3 + 1 + 5 = 9 bytes. The dangling link is left out of the sum.
    uint64_t expected = LstatSize(tree_) + LstatSize(tree_ + "/a") + LstatSize(tree_ + "/a/b") +
                        3 + 1 + 5;
    EXPECT_EQ(counter.total, expected);

    FolderSizeCounter skipping;
    skipping.root = tree_.c_str();
    skipping.AddExceptionPath("/a/b");
    ASSERT_EQ(skipping.Traverse(0), 0);
    // Skipping /a/b drops both the folder's own size and the 5 bytes of g inside it.
    EXPECT_EQ(skipping.total, expected - LstatSize(tree_ + "/a/b") - 5);
}

TEST_F(DirWalkTest, RemoverNeverFollowsLinkToOutsideFolder)
{
    const std::string outside = root_.Under("/outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/keep", "precious");
    // Placed deep in the tree, so the walk meets the link itself and not just a link at the root.
    ASSERT_EQ(symlink(outside.c_str(), (tree_ + "/a/b/to_outside").c_str()), 0);

    FSRemover remover;
    remover.root = tree_.c_str();
    EXPECT_EQ(remover.Traverse(TRAVERSE_POST_ORDER), 0);
    EXPECT_FALSE(Exists(tree_));
    EXPECT_EQ(ReadFile(outside + "/keep"), "precious");
}

TEST_F(DirWalkTest, RemoverKeepsExceptionsAndTheirFolders)
{
    FSRemover remover;
    remover.root = tree_.c_str();
    remover.AddExceptionPath("/a/b");
    // /a and the root cannot go while /a/b is kept inside them, yet that counts as success and not
    // as a failed removal.
    EXPECT_EQ(remover.Traverse(TRAVERSE_POST_ORDER), 0);
    EXPECT_EQ(ReadFile(tree_ + "/a/b/g"), "ggggg");
    EXPECT_FALSE(Exists(tree_ + "/a/h"));
    EXPECT_FALSE(Exists(tree_ + "/f"));
}

// A file that cannot be removed (read-only folder, or immutable for root)
// makes the removal fail instead of reporting success.
TEST_F(DirWalkTest, RemoverReportsFailure)
{
    const std::string stuck = tree_ + "/a/b/g";
    bool as_root = geteuid() == 0;
    if (as_root) {
        if (system(("chattr +i '" + stuck + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "cannot make a file immutable here";
    } else {
        // Deleting a name needs write permission on its folder, not on the file, so the mode is
        // taken from /a/b.
        chmod((tree_ + "/a/b").c_str(), 0555);
    }
    FSRemover remover;
    remover.root = tree_.c_str();
    EXPECT_EQ(remover.Traverse(TRAVERSE_POST_ORDER), -1);
    EXPECT_TRUE(Exists(stuck));
    // Undone at the end, or the scratch tree could not be cleaned up afterwards.
    if (as_root)
        EXPECT_EQ(system(("chattr -i '" + stuck + "'").c_str()), 0);
    else
        chmod((tree_ + "/a/b").c_str(), 0755);
}

TEST_F(DirWalkTest, DuplicatorCopiesTreePreOrder)
{
    std::remove((tree_ + "/dangling").c_str());  // a dangling link cannot be copied
    // The copy follows this link: the new entry reads "abc" like f itself.
    ASSERT_EQ(symlink("f", (tree_ + "/link_to_f").c_str()), 0);
    FSDuplicator dup(root_.Under("/copy").c_str());
    dup.root = tree_.c_str();
    dup.AddExceptionPath("/a/h");
    ASSERT_EQ(dup.Traverse(0), 0);
    EXPECT_EQ(ReadFile(root_.Under("/copy/f")), "abc");
    EXPECT_EQ(ReadFile(root_.Under("/copy/a/b/g")), "ggggg");
    EXPECT_EQ(ReadFile(root_.Under("/copy/link_to_f")), "abc");  // the target's content
    EXPECT_FALSE(Exists(root_.Under("/copy/a/h")));
    EXPECT_EQ(ReadFile(tree_ + "/f"), "abc");  // the source stays
}
