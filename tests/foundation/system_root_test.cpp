/*
 * Checks both directions of the path mapping that TARNWELL_ROOT controls: SystemPath puts a fixed
 * path under the root, and AppliancePath takes the root off again. Each test walks a table and
 * changes the variable before every call, so the rows pass only if a new value takes effect at
 * once.
 */
#include "foundation/system_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/process_state.h"

TEST(SystemRoot, ResolvesFixedPathsUnderTheRoot)
{
    SavedProcessState saved;
    struct Case { const char* root; const char* path; const char* expect; };
    const Case cases[] = {
        {nullptr, "/tmp/x", "/tmp/x"},
        {"", "/var/run/sweepd.pid", "/var/run/sweepd.pid"},
        {"/srv/r", "/tmp/x", "/srv/r/tmp/x"},
        {"/srv/r/", "/tmp/x", "/srv/r/tmp/x"},
        {"/", "/etc/a", "/etc/a"},
    };
    for (const Case& c : cases) {
        if (c.root)
            setenv("TARNWELL_ROOT", c.root, 1);
        else
            unsetenv("TARNWELL_ROOT");
        EXPECT_EQ(SystemPath(c.path), c.expect) << (c.root ? c.root : "(unset)");
    }
}

TEST(SystemRoot, NamesPathsInsideTheRootAsTheApplianceDoes)
{
    struct Case { const char* root; const char* path; const char* expect; };
    // "/srv/rx/a" begins with the characters of "/srv/r" but lies outside it, so the prefix must
    // end at a slash.
    const Case cases[] = {
        {"/srv/r", "/srv/r/tmp/x", "/tmp/x"},
        {"/srv/r/", "/srv/r/tmp/x", "/tmp/x"},
        {"/srv/r", "/srv/r", "/"},
        {"/srv/r", "/srv/rx/a", "/srv/rx/a"},
        {"/srv/r", "/volume1/a", "/volume1/a"},
        {"", "/tmp/x", "/tmp/x"},
    };
    for (const Case& c : cases) {
        setenv("TARNWELL_ROOT", c.root, 1);
        EXPECT_EQ(AppliancePath(c.path), c.expect) << c.root << " " << c.path;
    }
    unsetenv("TARNWELL_ROOT");
}
