// Path checks of the restore: names from the store and the final move.
#include "content/restore_path_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_root.h"

namespace {

TEST(RestorePathCheck, ComponentsAreWalkedSkippingSeparators)
{
    // next is the index just past the component, ready for the following call. From 3 in "//x//y/"
    // the slashes at 3 and 4 are skipped, y is at 5 and the result is 6; with only separators left
    // it is the length of the path.
    const struct {
        const char* path;
        size_t pos;
        const char* component;
        size_t next;
    } cases[] = {
        {"", 0, "", 0},           {"///", 0, "", 3},       {"a/bc", 0, "a", 1},
        {"a/bc", 1, "bc", 4},     {"//x//y/", 3, "y", 6},  {"/abc", 0, "abc", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " @" + std::to_string(c.pos));
        // The leftover value shows that out is overwritten even when no component is found.
        std::string out = "stale";
        EXPECT_EQ(c.next, NextPathComponent(c.path, c.pos, out));
        EXPECT_EQ(c.component, out);
    }
}

TEST(RestorePathCheck, TraversalAndForbiddenCharactersAreRefused)
{
    // Dots matter only as a whole component: a..b, .hidden and ... pass, while . and .. are
    // refused wherever they stand.
    for (const char* good : {"", "/", "/vol/@tmp/x/a..b", ".hidden", "//a//b/", "name with blanks", "..."})
        EXPECT_TRUE(IsValidPathName(good)) << good;
    for (const char* bad : {"/a/./b", "../x", "/x/..", ".", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b",
                            "a\\b", "/ok/../../etc/passwd"})
        EXPECT_FALSE(IsValidPathName(bad)) << bad;
}

TEST(RestorePathCheck, UnderMeansWholeComponentsOfResolvedPaths)
{
    ScratchRoot root;
    const std::string share = root.path() + "/volume1/share";
    // Parents come before their children, as mkdir makes one level at a time. share2 begins with
    // the text of share, so a plain prefix comparison would accept share2/x.
    for (const char* dir : {"/volume1", "/volume1/share", "/volume1/share/sub", "/volume1/share2",
                            "/volume1/share2/x", "/elsewhere"})
        ASSERT_EQ(0, mkdir((root.path() + dir).c_str(), 0755));
    // The link lies inside share but leads to a folder outside it, and the resolved place decides
    // the answer.
    ASSERT_EQ(0, symlink((root.path() + "/elsewhere").c_str(), (share + "/escape").c_str()));

    const struct {
        std::string base, path;
        bool under;
    } cases[] = {
        {share, share, true},
        {share, share + "/sub", true},
        {share, share + "/sub/../sub", true},
        {share, root.path() + "/volume1/share2/x", false},
        {share, share + "/escape", false},
        {share, share + "/missing", false},
        {root.path() + "/no-such-base", share, false},
        {"/", share, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.under, IsPathUnder(c.base, c.path)) << c.base << " | " << c.path;
}

}  // namespace
