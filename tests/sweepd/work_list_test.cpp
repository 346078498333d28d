/*
 * Checks the readers that turn parenthesised text records into vectors, and the directory lister
 * used beside them. The tests write their input under a ScratchRoot, call one function and compare
 * what it appended with literals. A malformed record is no error: the reader still returns 0, so
 * early stopping shows in the record count. A return of -1 is expected for a path that is there
 * but cannot be opened.
 */
#include "sweepd/work_list.h"

#include "foundation/file_test_helpers.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>


TEST(WorkList, NodeRecordsAreReadUpToTheFirstMismatch)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/nodes");
    struct Case { const char* text; std::vector<std::vector<unsigned long long>> want; };
    // In the third case "broken" ends the reading after (1, 2, 0), so the well-formed (3, 4, 0)
    // behind it is not returned. The last view_id is 2^64 - 1, which a signed or narrower parse
    // would not keep.
    const Case cases[] = {
        {"(7, 1200, 0)\n(7, 1201, 1)", {{7, 1200, 0}, {7, 1201, 1}}},
        {"  \n\t(1,2,3)(4, 5, 6)\n", {{1, 2, 3}, {4, 5, 6}}},
        {"(1, 2, 0)\nbroken\n(3, 4, 0)\n", {{1, 2, 0}}},
        {"(1, 2)\n", {}},
        {"", {}},
        {"(18446744073709551615, 1, 0)", {{18446744073709551615ull, 1, 0}}},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.text);
        std::vector<RotateNodeRecord> got;
        EXPECT_EQ(ReadNodeRecords(path, got), 0) << c.text;
        // Must stop the test on a mismatch, because the loop below indexes c.want by the size of
        // got.
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].view_id, c.want[i][0]) << c.text;
            EXPECT_EQ(got[i].node_id, c.want[i][1]) << c.text;
            EXPECT_EQ(static_cast<unsigned long long>(got[i].flag), c.want[i][2]) << c.text;
        }
    }
}

TEST(WorkList, UuidRecordsAreReadUpToTheFirstMismatch)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/uuids");
    // The longest accepted uuid has 255 characters. One more is a mismatch, so (b, 3) after it is
    // dropped too, and the uuid is not cut to fit.
    const std::string long_uuid(256, 'u');
    const std::string max_uuid(255, 'm');
    struct Case { std::string text; std::vector<std::pair<std::string, uint64_t>> want; };
    const Case cases[] = {
        {"(abc-1, 5)\n(abc-1, 65)\n", {{"abc-1", 5}, {"abc-1", 65}}},
        {"(../../etc, 1)", {{"../../etc", 1}}},
        {"(" + max_uuid + ", 9)", {{max_uuid, 9}}},
        {"(a, 1)\n(" + long_uuid + ", 2)\n(b, 3)\n", {{"a", 1}}},
        {"(a 1)", {}},
        {"x(a, 1)", {}},
        {"(a, 1)\n\n   (b,2)", {{"a", 1}, {"b", 2}}},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.text);
        std::vector<UuidRecord> got;
        EXPECT_EQ(ReadUuidRecords(path, got), 0) << c.text;
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].uuid, c.want[i].first) << c.text;
            EXPECT_EQ(got[i].id, c.want[i].second) << c.text;
        }
    }
    // Starts with one element, so a size of 1 afterwards shows the vector was neither cleared nor
    // extended.
    std::vector<UuidRecord> got(1);
    EXPECT_EQ(ReadUuidRecords(root.Under("/tmp/missing"), got), 0) << "gone: nothing to do";
    EXPECT_EQ(got.size(), 1u) << "records are appended";
}

TEST(WorkList, UnreadableFilesAreReportedForKeeping)
{
    ScratchRoot root;
    const std::string loop = root.Under("/tmp/loop");
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);  // ELOOP, not ENOENT
    std::vector<UuidRecord> uuids;
    std::vector<RotateNodeRecord> nodes;
    EXPECT_EQ(ReadUuidRecords(loop, uuids), -1);
    EXPECT_EQ(ReadNodeRecords(loop, nodes), -1);
}

TEST(WorkList, OnlyRegularFilesAreListed)
{
    ScratchRoot root;
    const std::string dir = root.Under("/tmp/list");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/a", "x");
    WriteFile(dir + "/.hidden", "x");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // The link points at a regular file and is still left out, so the type is taken from the entry
    // itself, not from its target.
    ASSERT_EQ(symlink((dir + "/a").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);

    std::vector<std::string> out{"stale"};
    ListRegularFiles(dir, out);
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<std::string>{dir + "/.hidden", dir + "/a"}));

    std::vector<std::string> untouched{"keep"};
    ListRegularFiles(root.Under("/tmp/none"), untouched);
    EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
}
