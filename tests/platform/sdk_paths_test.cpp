/*
 * Checks path resolution against real files and links in a scratch tree, and the lookup of the
 * share that holds a path against shares that exist only in the saved description. Both rely on a
 * description being saved first.
 */
#include "platform/sdk_paths.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

TEST(SdkPaths, ResolveFollowsLinksAndKeepsTheOutputOnFailure)
{
    ScratchRoot root;
    ASSERT_EQ(0, appliance::Description().Save());
    WriteText(root.Under("/volume1/docs/a/f"), "f");
    ASSERT_EQ(0, symlink("docs/a", root.Under("/volume1/link").c_str()));

    std::string out;
    // The link leads to docs/a, so ".." after it means docs and the result is docs/a/f. Shortening
    // the text first would give /volume1/a/f, which does not exist.
    ASSERT_EQ(0, SDK::PathResolve(root.Under("/volume1/link/../a/./f"), out));
    EXPECT_EQ(root.Under("/volume1/docs/a/f"), out);
    out = "kept";
    EXPECT_EQ(-1, SDK::PathResolve(root.Under("/volume1/none"), out));
    EXPECT_EQ("kept", out);

    appliance::Description failing;
    failing.failures = {{"QOVAPathResolve", VLIB_ERR_IO}};
    ASSERT_EQ(0, failing.Save());
    EXPECT_EQ(-1, SDK::PathResolve(root.Under("/volume1/docs"), out));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

TEST(SdkPaths, ShareThatHoldsAPath)
{
    ScratchRoot root;
    appliance::Description d;
    // One share lies inside the other, so the longer match has to win. "/volume1/docsx" shows that
    // a match must end at a path separator.
    d.shares = {{"docs", "", "/volume1/docs", 0, "", "", "", "", ""},
                {"deep", "", "/volume1/docs/deep", 0, "", "", "", "", ""}};
    ASSERT_EQ(0, d.Save());
    const struct {
        const char* path;
        const char* name;
        const char* share_path;
    } cases[] = {
        {"/volume1/docs/x/y", "docs", "/volume1/docs"},
        {"/volume1/docs/deep/z", "deep", "/volume1/docs/deep"},
        {"/volume1/docs", "docs", "/volume1/docs"},
        {"/volume1/docsx", "", ""},
        {"/volume2", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, SDK::GetShareNameOfPath(c.path)) << c.path;
        EXPECT_EQ(c.share_path, SDK::GetSharePathOfPath(c.path)) << c.path;
    }
}
