// Index notices as the index daemon's stand-in receives them: the code
// byte and exactly the path's bytes, one notice per connection.
#include "content/index_notice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "content/create_directory.h"
#include "support/hex_text.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"

namespace {

// Covers all four notice kinds, with paths holding a space, non-ASCII bytes and a lone slash, so
// that quoting, re-encoding or trimming in the sender would show up.
TEST(IndexNotice, CodeByteThenExactlyThePath)
{
    ScratchRoot root;
    StandInDaemon index("catalogd");
    ASSERT_TRUE(index.Ready());
    const struct {
        int (*send)(const std::string&);
        char code;
        std::string path;
    } cases[] = {
        {NotifyIndexAdd, 'a', "/volume1/share/a b.txt"},
        {NotifyIndexAddTree, 'A', "/volume1/share/folder"},
        {NotifyIndexDelete, 'd', "/volume1/share/caf\xc3\xa9"},
        {NotifyIndexDeleteTree, 'D', "/"},
    };
    // Sent one after another in table order, because the records are matched to the cases by index
    // below.
    for (const auto& c : cases)
        EXPECT_EQ(0, c.send(c.path)) << c.path;
    std::vector<Json::Value> seen = index.Records(std::size(cases));
    // Must stop the test on a mismatch: the loop runs over seen but also indexes cases, so an
    // extra record would read past the array.
    ASSERT_EQ(std::size(cases), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        // For the last case the expected bytes are 44 2f: 'D', then the slash, with no terminator
        // or length field.
        EXPECT_EQ(ToHex(std::string(1, cases[i].code) + cases[i].path), seen[i]["hex"].asString());
        EXPECT_EQ(std::string(1, cases[i].code), seen[i]["code"].asString());
        EXPECT_FALSE(seen[i].isMember("notice_error"));
    }
    EXPECT_EQ(23u, seen[0]["length"].asUInt()) << "0x61 and the 22 bytes of the path";
}

TEST(IndexNotice, FoldersMadeAreAnnouncedParentsFirst)
{
    ScratchRoot root;
    StandInDaemon index("catalogd");
    ASSERT_TRUE(index.Ready());
    const std::string v = root.path() + "/v";
    // Made with plain mkdir, which sends no notice, so the three records expected below are for a,
    // b and c only.
    ASSERT_EQ(0, mkdir(v.c_str(), 0755));
    ASSERT_EQ(0, CreateDirecotry(v + "/a/b/c", 1026, 100, true));
    ASSERT_EQ(0, CreateDirecotry(v + "/a/b/c", 1026, 100, true)) << "nothing made, nothing sent";
    std::vector<Json::Value> seen = index.Records(3);
    ASSERT_EQ(3u, seen.size());
    const char* made[] = {"/v/a", "/v/a/b", "/v/a/b/c"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ("a", seen[i]["code"].asString());
        EXPECT_EQ(root.path() + made[i], seen[i]["path"].asString());
    }
}

TEST(IndexNotice, NoDaemonOnlyGivesAnError)
{
    ScratchRoot root;
    EXPECT_LT(NotifyIndexAdd("/volume1/x"), 0);
    const std::string v = root.path() + "/v";
    EXPECT_EQ(0, CreateDirecotry(v, 0, 0, true)) << "a notice never fails the operation";
}

}  // namespace
