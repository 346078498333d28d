/*
 * Checks the path helpers: most work on the text alone, while RealPath needs real directories and
 * links, made here under a scratch root.
 */
#include "foundation/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/scratch_root.h"

TEST(Path, NormalizeSplitJoin)
{
    // Repeated and trailing slashes go, except for the root's own; "." and ".." stay, as this is
    // not resolution.
    const std::pair<const char*, const char*> normalize[] = {
        {"//a///b/", "/a/b"}, {"a//b/", "a/b"}, {"/", "/"},           {"///", "/"},
        {"", ""},             {"/a/./../b", "/a/./../b"}, {"a", "a"}, {"a/", "a"},
    };
    for (auto [in, out] : normalize)
        EXPECT_EQ(NormalizePath(in), out) << in;

    // SplitPath appends, so the "x" already present must survive.
    std::vector<std::string> parts = {"x"};
    SplitPath("/a//b/", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"x", "a", "b"}));
    EXPECT_EQ(JoinPath(parts), "x/a/b");
    EXPECT_EQ(JoinPath({}), "");
    EXPECT_EQ(JoinPath({"only"}), "only");
}

TEST(Path, DirNameAndBaseName)
{
    // A name without a slash has "/" as its directory, and a trailing slash leaves the base name
    // empty.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        // path, DirName, BaseName
        {"file", "/", "file"}, {"/file", "/", "file"}, {"/x/y", "/x", "y"},
        {"/x/", "/x", ""},     {"a/b/", "a/b", ""},    {"/", "/", ""},
        {"", "/", ""},
    };
    for (auto [path, dir, base] : cases) {
        EXPECT_EQ(DirName(path), dir) << path;
        EXPECT_EQ(BaseName(path), base) << path;
    }
}

TEST(Path, RealPathResolvesExistingOnly)
{
    ScratchRoot root;
    // The scratch root may itself lie behind a link, so expected paths start from its resolved
    // form.
    const std::string real = RealPath(root.path());
    ASSERT_FALSE(real.empty());
    ASSERT_EQ(mkdir(root.Under("/d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("d", root.Under("/l").c_str()), 0);
    EXPECT_EQ(RealPath(root.Under("/l/../d/.")), real + "/d");
    EXPECT_EQ(RealPath(root.Under("/missing")), "");
}
