// Copy, move and removal of items with their sidecar files, and the
// notices the index daemon's stand-in receives.
#include "content/ea_file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "appliance/sdk/description.h"
#include "platform/sdk_ea_paths.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

namespace {

class EAFileOpsTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(V("/share"));
        appliance::Description description;
        appliance::Volume volume;
        // V("") is the volume's own path, the one that the item paths start with.
        volume.path = V("");
        description.volumes.push_back(volume);
        ASSERT_EQ(0, description.Save());
        ASSERT_TRUE(index_.Ready());
    }
    std::string V(const std::string& rel) const { return root_.path() + "/volume1" + rel; }
    static std::string Ea(const std::string& item) { return SDK::GetEAStreamPath(item, SDK::kEAStreamName); }
    static std::string Fork(const std::string& item) { return SDK::GetEAStreamPath(item, SDK::kResourceStreamName); }
    // An item with the sidecars asked for.
    static void MakeItem(const std::string& item, const std::string& text, bool ea, bool fork)
    {
        // The sidecars hold the item's text plus a suffix, so reading one back tells which item it
        // came from: "rich-ea" can only belong to "rich".
        WriteText(item, text);
        if (ea)
            WriteText(Ea(item), text + "-ea");
        if (fork)
            WriteText(Fork(item), text + "-fork");
    }
    // "code path" of each notice received.
    std::vector<std::string> Notices(size_t at_least)
    {
        std::vector<std::string> out;
        // at_least is the number of records the test expects to find; comparing the complete list
        // afterwards also catches surplus ones.
        for (const Json::Value& r : index_.Records(at_least))
            out.push_back(r["code"].asString() + " " + r["path"].asString());
        return out;
    }

    ScratchRoot root_;
    StandInDaemon index_{"catalogd"};
};

TEST_F(EAFileOpsTest, CopyCarriesSidecarsOrLeavesTheDestinationWhole)
{
    MakeItem(V("/share/plain"), "plain", false, false);
    ASSERT_EQ(0, FSCopyWithEA(V("/share/plain"), V("/share/plain-copy")));
    EXPECT_EQ("plain", ReadText(V("/share/plain-copy")));
    // Checks the folder and not just the files, since an empty sidecar folder would be left behind
    // unnoticed.
    EXPECT_FALSE(fs::exists(SDK::GetEADirPath(V("/share/plain-copy")))) << "no sidecars, no sidecar folder";

    fs::create_directories(V("/other"));
    MakeItem(V("/share/rich"), "rich", true, true);
    ASSERT_EQ(0, FSCopyWithEA(V("/share/rich"), V("/other/rich")));
    EXPECT_EQ("rich-ea", ReadText(Ea(V("/other/rich"))));
    EXPECT_EQ("rich-fork", ReadText(Fork(V("/other/rich"))));

    // A fork that cannot be copied (a folder in its place): the old
    // destination and its sidecars survive whole, nothing is announced.
    MakeItem(V("/share/broken"), "broken", true, false);
    // The source's ea can be copied but its fork cannot, so the failure comes when part of the
    // work may already be done. The text checks on "keep" show that none of it reached the
    // destination.
    fs::create_directories(Fork(V("/share/broken")));
    MakeItem(V("/other/keep"), "keep", true, true);
    // An unusual mode, so that the check after the successful copy can tell a kept mode from a
    // default one.
    ASSERT_EQ(0, chmod(V("/other/keep").c_str(), 0640));
    EXPECT_EQ(-1, FSCopyWithEA(V("/share/broken"), V("/other/keep")));
    EXPECT_EQ("keep", ReadText(V("/other/keep")));
    EXPECT_EQ("keep-ea", ReadText(Ea(V("/other/keep"))));
    EXPECT_EQ("keep-fork", ReadText(Fork(V("/other/keep"))));

    // Over an existing file: its mode stays, its stale fork goes.
    MakeItem(V("/share/fresh"), "fresh", true, false);
    // The source has no fork while "keep" still has one from before. Leaving it would pair the new
    // content with another file's fork.
    ASSERT_EQ(0, FSCopyWithEA(V("/share/fresh"), V("/other/keep")));
    EXPECT_EQ("fresh", ReadText(V("/other/keep")));
    EXPECT_EQ("fresh-ea", ReadText(Ea(V("/other/keep"))));
    EXPECT_FALSE(fs::exists(Fork(V("/other/keep"))));
    EXPECT_EQ("640", CommandOutput("stat -c %a " + V("/other/keep")).substr(0, 3));
    // Lists hidden names too and filters out the two items and the sidecar folder; whatever
    // remains would be a leftover of the copying.
    EXPECT_EQ("", CommandOutput("ls -A " + V("/other") + " | grep -v -e '^rich$' -e '^keep$' -e '^@qovaea$'"))
        << "no staged copy is left";

    // Three successful copies give three notices, in call order. "keep" appears once, for the
    // second attempt, since the first one failed.
    EXPECT_EQ((std::vector<std::string>{"a " + V("/share/plain-copy"), "a " + V("/other/rich"),
                                        "a " + V("/other/keep")}),
              Notices(3));
}

TEST_F(EAFileOpsTest, RenameMovesSidecarsOnlyWhenThereAreSome)
{
    MakeItem(V("/share/bare"), "bare", false, false);
    fs::create_directories(V("/dest"));
    ASSERT_EQ(0, FSRenameWithEA(V("/share/bare"), V("/dest/bare"), true));
    // A move without sidecars must not create a sidecar folder at the destination.
    EXPECT_FALSE(fs::exists(SDK::GetEADirPath(V("/dest/bare"))));

    MakeItem(V("/share/rich"), "rich", true, true);
    // Nothing has created "/moved" before this call, so the move itself has to provide the
    // folders.
    ASSERT_EQ(0, FSRenameWithEA(V("/share/rich"), V("/moved/rich"), true)) << "dst's sidecar folder is made";
    EXPECT_EQ("rich", ReadText(V("/moved/rich")));
    EXPECT_EQ("rich-ea", ReadText(Ea(V("/moved/rich"))));
    EXPECT_EQ("rich-fork", ReadText(Fork(V("/moved/rich"))));
    // The sidecar must be gone from the old place, otherwise a new item of that name would inherit
    // it.
    EXPECT_FALSE(fs::exists(Ea(V("/share/rich"))));
    EXPECT_EQ(-1, FSRenameWithEA(V("/share/none"), V("/dest/none"), true));
    EXPECT_TRUE(index_.Records().empty()) << "a successful or refused rename announces nothing";
}

// The log of a move names each sidecar found before its success lines.
TEST_F(EAFileOpsTest, RenameLogsTheSidecarsItFinds)
{
    fs::create_directories(V("/dest"));
    MakeItem(V("/share/both"), "both", true, true);
    MakeItem(V("/share/ea"), "ea", true, false);
    MakeItem(V("/share/fork"), "fork", false, true);
    std::vector<std::string> expected;
    {
        // The capture covers only the renames in this block, and its text is read before the block
        // ends.
        LogCapture log(root_, "nq_file_util_debug");
        ASSERT_TRUE(log.Ok());
        for (const char* name : {"/both", "/ea", "/fork"}) {
            const std::string src = V("/share") + name, dst = V("/dest") + name;
            ASSERT_EQ(0, FSRenameWithEA(src, dst, false)) << name;
            // "/both" has both sidecars, and each of the other names lacks the one it does not
            // mention.
            const bool ea = name != std::string("/fork"), fork = name != std::string("/ea");
            // The expected order is part of the check: the item's rename, the ea found, the item's
            // success, the fork found, then the sidecar moves with ea before fork. "/both" gives
            // six lines, "/ea" and "/fork" four each.
            expected.push_back("[DEBUG] FSRenameWithEA: rename " + src + " -> " + dst);
            if (ea)
                expected.push_back("[DEBUG] ea '" + Ea(src) + "' is exist");
            expected.push_back("[INFO] rename '" + src + "' -> '" + dst + "' success");
            if (fork)
                expected.push_back("[DEBUG] rfork '" + Fork(src) + "' is exist");
            if (ea)
                expected.push_back("[INFO] rename from '" + Ea(src) + "' -> '" + Ea(dst) + "' success");
            if (fork)
                expected.push_back("[INFO] rename from '" + Fork(src) + "' -> '" + Fork(dst) + "' success");
        }
        // Each line without its time and source line: "[LEVEL] text".
        std::vector<std::string> lines;
        std::istringstream text(log.Text());
        for (std::string line; std::getline(text, line);) {
            // The level starts at the first '[' and the text follows the "): " that closes the
            // source position. Lines without both marks are skipped.
            const size_t level = line.find('['), source = line.find("): ");
            if (level != std::string::npos && source != std::string::npos)
                lines.push_back(line.substr(level, line.find(']') + 2 - level) + line.substr(source + 3));
        }
        EXPECT_EQ(expected, lines);
    }
}

TEST_F(EAFileOpsTest, RemovalMovesTheItemAwayFirstAndReportsFailure)
{
    MakeItem(V("/share/tree/a"), "a", true, true);  // a folder with a file
    // The folder has a sidecar of its own, stored outside the tree, which removing the tree alone
    // would leave behind.
    WriteText(Ea(V("/share/tree")), "tree-ea");

    // No "@tmp" on the volume: nothing can be moved away, nothing changes.
    EXPECT_EQ(-1, FSRemoveWithEA(V("/share/tree")));
    EXPECT_EQ("a", ReadText(V("/share/tree/a")));
    EXPECT_EQ("tree-ea", ReadText(Ea(V("/share/tree")))) << "the sidecars go only after the item";

    fs::create_directories(V("/@tmp"));
    EXPECT_EQ(0, FSRemoveWithEA(V("/share/tree")));
    EXPECT_FALSE(fs::exists(V("/share/tree")));
    EXPECT_FALSE(fs::exists(Ea(V("/share/tree"))));
    // "@tmp" is only a stop on the way: the moved tree must be deleted from it as well.
    EXPECT_EQ("", CommandOutput("ls -A " + V("/@tmp")));
    // One notice with the code "D" stands for the whole folder; there is none for the file inside
    // it and none for the failed attempt.
    EXPECT_EQ((std::vector<std::string>{"D " + V("/share/tree")}), Notices(1));
}

}  // namespace
