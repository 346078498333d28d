// The final move of a restore while the synced folder changes under it:
// each test changes the disk between Examine and MoveIn, the moment a
// running restore spends rebuilding, and find, stat and the files' bytes
// judge what changed where.
#include "content/restore_destination.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <sstream>

#include "content/version_restore.h"
#include "platform/sdk_ea_paths.h"
#include "restore_fixture.h"
#include "support/command_output.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

namespace {

// Malformed text makes jsoncpp's stream operator throw, so a typing error in a scenario ends the
// test instead of seeding a partial one.
Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

class RestoreDestinationTest : public RestoreFixture {
protected:
    // Everything below dir with its bytes: what must not change.
    static std::string Snapshot(const std::string& dir)
    {
        // The first find lists path, type, size, owner and mode, the second adds the bytes of each
        // file. Both are sorted because find gives no fixed order, and paths are relative to dir.
        // Modification times are not part of it, so a changed time alone goes unnoticed.
        return CommandOutput("cd '" + dir + "' && find . -printf '%p %y %s %U %m\\n' | sort && "
                             "find . -type f -exec sh -c 'echo {}: $(cat \"{}\")' \\; | sort");
    }
    static std::string Sidecar(const std::string& item, const char* stream = SDK::kEAStreamName)
    {
        return SDK::GetEAStreamPath(item, stream);
    }
    static void WriteSidecar(const std::string& item, const std::string& text)
    {
        fs::create_directories(SDK::GetEADirPath(item));
        WriteText(Sidecar(item), text);
    }
    std::string Outside() const { return Volume() + "/outside"; }
};

TEST_F(RestoreDestinationTest, AFolderSwappedForALinkOnTheWayLeadsNowhere)
{
    // Another user's folder of the same name, where the link will point.
    WriteText(Outside() + "/reports/theirs.txt", "theirs");
    fs::create_directories(Home() + "/proj");
    const std::string outside = Snapshot(Outside());
    RestoreDestination destination;
    // At this moment proj is a real folder without a "reports" in it; what follows changes the
    // disk behind the examined state.
    ASSERT_EQ(0, destination.Examine(Hold(Home()), Home() + "/proj", "reports"));
    WriteText(Work() + "/reports/mine.txt", "mine");

    // The examined folder lives on under another name while its old name leads to Outside, where a
    // "reports" exists. A move by path would end in the link's target and a move through a kept
    // descriptor in proj-moved, so both places are checked.
    fs::rename(Home() + "/proj", Home() + "/proj-moved");
    fs::create_directory_symlink(Outside(), Home() + "/proj");
    // A link in place of an examined folder gives -1, unlike a real folder put there, which a
    // later test expects as kDestinationTaken.
    EXPECT_EQ(-1, destination.MoveIn(WorkFolder()));
    EXPECT_EQ(outside, Snapshot(Outside()));
    EXPECT_EQ("", Listing(Home() + "/proj-moved"));
    EXPECT_EQ("mine", ReadText(Work() + "/reports/mine.txt")) << "the rebuilt item stays in the working folder";

    // Found at the start, the link is refused before anything is built.
    EXPECT_EQ(-1, destination.Examine(Hold(Home()), Home() + "/proj", "reports"));
    // Read as text this path stays below Home, but the kernel would follow the link first and take
    // the ".." from the link's target.
    EXPECT_EQ(-1, destination.Examine(Hold(Home()), Home() + "/proj/../proj-moved", "reports"));
    EXPECT_EQ(-1, destination.Examine(Hold(Home() + "/proj"), Home() + "/proj-moved", "reports")) << "not below";
}

TEST_F(RestoreDestinationTest, WhatAppearsAtTheNameIsKeptWithItsSidecars)
{
    struct Case {
        const char* what;
        bool file_there_before;  // a regular file at the name at Examine
        bool allow_replacing;
        // A plain function pointer, so the lambdas in the table capture nothing and get the item's
        // path as their argument.
        void (*change)(const std::string& item);  // between Examine and MoveIn
        int result;
        const char* content_after;  // of the item at the destination ("" for a folder)
        const char* sidecar_after;
    };
    const Case cases[] = {
        {"a folder appears", false, true,
         [](const std::string& item) {
             WriteText(item + "/theirs.txt", "theirs");
             WriteSidecar(item, "their-ea");
         },
         kDestinationTaken, "", "their-ea"},
        {"a file appears", false, true,
         [](const std::string& item) {
             WriteText(item, "theirs");
             WriteSidecar(item, "their-ea");
         },
         kDestinationTaken, "theirs", "their-ea"},
        {"the file to replace is swapped for another", true, true,
         [](const std::string& item) {
             // As a client's sync replaces a file: a new one renamed over it.
             WriteText(item + ".part", "swapped");
             // The rename puts a different file at the examined name, so permission to replace the
             // old one does not cover it. The sidecar goes by path and therefore still reads
             // "old-ea".
             fs::rename(item + ".part", item);
         },
         kDestinationTaken, "swapped", "old-ea"},
        {"the file to replace becomes a folder", true, true,
         [](const std::string& item) {
             // The file has to go first, because no folder can be made at a name a file holds.
             fs::remove(item);
             WriteText(item + "/theirs.txt", "theirs");
         },
         kDestinationTaken, "", "old-ea"},
        {"a file not allowed to be replaced", true, false, [](const std::string&) {}, kDestinationTaken, "old",
         "old-ea"},
        {"the file to replace is still there", true, true, [](const std::string&) {}, 0, "new", "new-ea"},
        {"nothing appears", false, false, [](const std::string&) {}, 0, "new", "new-ea"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Home() + "/docs");
        for (const auto& entry : fs::directory_iterator(Work()))  // the held folder itself stays
            fs::remove_all(entry);
        const std::string item = Home() + "/docs/item";
        fs::create_directories(Home() + "/docs");
        // The old file has two sidecar streams and the rebuilt one only the first. After a
        // replacement the second must be gone, or the new file would inherit the fork of the old
        // one.
        if (c.file_there_before) {
            WriteText(item, "old");
            WriteSidecar(item, "old-ea");
            WriteText(Sidecar(item, SDK::kResourceStreamName), "old-fork");
        }
        WriteText(Work() + "/item", "new");
        WriteSidecar(Work() + "/item", "new-ea");

        RestoreDestination destination;
        ASSERT_EQ(0, destination.Examine(Hold(Home()), Home() + "/docs", "item"));
        // Granted after Examine has seen the file and before the disk changes, so it can only mean
        // the file that was there then.
        if (c.allow_replacing)
            destination.AllowReplacingFile();
        c.change(item);
        EXPECT_EQ(c.result, destination.MoveIn(WorkFolder()));
        // An empty content_after marks the cases that end with a folder at the name; the one file
        // put into it must be its whole listing.
        if (*c.content_after)
            EXPECT_EQ(c.content_after, ReadText(item));
        else
            EXPECT_EQ("theirs.txt\n", Listing(item));
        EXPECT_EQ(c.sidecar_after, ReadText(Sidecar(item)));
        // A refused move is all or nothing: neither the item nor its sidecar may have left the
        // working folder, so the caller can still use both.
        if (c.result == kDestinationTaken) {
            EXPECT_EQ("new", ReadText(Work() + "/item")) << "the rebuilt item stays";
            EXPECT_EQ("new-ea", ReadText(Sidecar(Work() + "/item"))) << "with its sidecar";
        } else {
            EXPECT_FALSE(fs::exists(Work() + "/item"));
            EXPECT_FALSE(fs::exists(Sidecar(item, SDK::kResourceStreamName)))
                << "the replaced file's fork does not cling to the new one";
        }
    }
}

TEST_F(RestoreDestinationTest, MissingFoldersComeBackAsStoredOrLikeTheirParent)
{
    // Two removed folders and a removed file in them, each with its own mode and time, so that a
    // value taken from the wrong node shows in the Stat lines below.
    Json::Value scenario;
    scenario["views"][0]["view_id"] = static_cast<Json::UInt64>(kHomeView);
    Json::Value& nodes = scenario["views"][0]["nodes"];
    nodes[0] = ParseJson(R"({"path": "/gone", "dir": true, "removed": true, "uid": 1026, "gid": 100,
        "mode": "0x750", "mtime": 1600000100, "versions": [{}]})");
    nodes[1] = ParseJson(R"({"path": "/gone/sub", "dir": true, "removed": true, "uid": 1026, "gid": 100,
        "mode": "0x700", "mtime": 1600000200, "versions": [{}]})");
    nodes[2] = ParseJson(R"({"path": "/gone/sub/f.txt", "removed": true, "id": 77, "uid": 1026, "gid": 100, "mode": "0x600",
        "versions": [{"content": "restored", "mtime": 1600000300}]})");
    Seed(scenario);
    // Home gets mode 0711, which no stored folder has, so a folder that wrongly copied its parent
    // instead of its stored attributes would be noticed.
    ASSERT_EQ(0, chown(Home().c_str(), 1026, 100));
    ASSERT_EQ(0, chmod(Home().c_str(), 0711));

    RestoreDestination destination;
    ASSERT_EQ(0, destination.Examine(Hold(Home()), Home() + "/gone/sub", "f.txt"));
    // The names come outermost first, the order in which they have to be made.
    EXPECT_EQ((std::vector<std::string>{"gone", "sub"}), destination.MissingFolders());
    HeldFolder build;
    // Builds the missing folders inside the working folder and hands back the innermost one as
    // `build`. The file must be prepared there, so that MoveIn can bring the tree in with its
    // contents.
    ASSERT_EQ(0, destination.PrepareMissingFolders(View(kHomeView), "/gone/sub", WorkFolder(), 0, build));
    EXPECT_EQ(Work() + "/gone/sub", build.path);
    ASSERT_EQ(0, PrepareFileNode(View(kHomeView), 77, 0, build, "f.txt", 0));
    ASSERT_EQ(0, destination.MoveIn(WorkFolder()));
    EXPECT_EQ("restored", ReadText(Home() + "/gone/sub/f.txt"));
    // Making an entry in a folder changes the folder's time, so the stored times can only show
    // here if they are set after the folders are filled.
    EXPECT_EQ("1026:100 750 1600000100", Stat(Home() + "/gone"));
    EXPECT_EQ("1026:100 700 1600000200", Stat(Home() + "/gone/sub"));
    EXPECT_EQ("1026:100 600 1600000300", Stat(Home() + "/gone/sub/f.txt"));

    // Folders the store does not know take their parent's owner and mode.
    ASSERT_EQ(0, destination.Examine(Hold(Home()), Home() + "/gone/unknown/deeper", "x.txt"));
    ASSERT_EQ(0, destination.PrepareMissingFolders(View(kHomeView), "/gone/unknown/deeper", WorkFolder(), 0, build));
    WriteText(build.path + "/x.txt", "x");
    ASSERT_EQ(0, destination.MoveIn(WorkFolder()));
    EXPECT_EQ("x", ReadText(Home() + "/gone/unknown/deeper/x.txt"));
    // The first 12 characters are exactly "1026:100 750"; the time after them is that of the test
    // run and cannot be foretold.
    EXPECT_EQ("1026:100 750", Stat(Home() + "/gone/unknown").substr(0, 12));
    EXPECT_EQ("1026:100 750", Stat(Home() + "/gone/unknown/deeper").substr(0, 12));
}

TEST_F(RestoreDestinationTest, ALinkWhereAMissingFolderGoesIsRefused)
{
    WriteText(Outside() + "/keep.txt", "keep");
    const std::string outside = Snapshot(Outside());
    // Planted before the restore: refused at once.
    fs::create_directory_symlink(Outside(), Home() + "/gone");
    RestoreDestination destination;
    EXPECT_EQ(-1, destination.Examine(Hold(Home()), Home() + "/gone/sub", "f.txt"));
    // Removes the link itself and leaves its target alone, so the next Examine finds nothing at
    // the name.
    fs::remove(Home() + "/gone");

    // Planted while it runs: the name is taken, nothing goes through it.
    ASSERT_EQ(0, destination.Examine(Hold(Home()), Home() + "/gone/sub", "f.txt"));
    WriteText(Work() + "/gone/sub/f.txt", "restored");
    fs::create_directory_symlink(Outside(), Home() + "/gone");
    // "gone" did not exist at Examine, so it is a name MoveIn has to create, and finding anything
    // there means taken. In the first test the link stood in for a folder already examined, which
    // gives -1.
    EXPECT_EQ(kDestinationTaken, destination.MoveIn(WorkFolder()));
    EXPECT_EQ(outside, Snapshot(Outside()));
    EXPECT_TRUE(fs::is_symlink(Home() + "/gone")) << "the link is left alone";

    // A real folder appearing there instead is someone else's: nothing
    // goes into it.
    fs::remove(Home() + "/gone");
    WriteText(Home() + "/gone/theirs.txt", "theirs");
    // The same examined destination is used again after the refusal. A folder of the same name is
    // not merged into, even though "sub" would be free in it.
    EXPECT_EQ(kDestinationTaken, destination.MoveIn(WorkFolder()));
    EXPECT_EQ("theirs.txt\n", Listing(Home() + "/gone"));
    EXPECT_EQ("restored", ReadText(Work() + "/gone/sub/f.txt")) << "the rebuilt tree stays in the working folder";
    EXPECT_EQ(outside, Snapshot(Outside()));
}

TEST_F(RestoreDestinationTest, AFolderSwappedInAndBackWhileCheckedIsSeen)
{
    // A check by path between Examine and StillInPlace may have judged her
    // folder, though the names hold the examined folders again.
    WriteText(Home() + "/owner/private/kept.txt", "kept");
    WriteText(Home() + "/hers/private/her.txt", "hers");
    WriteText(Home() + "/other/note.txt", "unrelated");
    for (const char* swapped : {"owner", "owner/private"}) {
        SCOPED_TRACE(swapped);
        RestoreDestination destination;
        ASSERT_EQ(0, destination.Examine(Hold(Home()), Home() + "/owner/private", "report.txt"));
        // Changes of other names on the way's folders are no reason to refuse.
        fs::rename(Home() + "/other", Home() + "/other2");
        fs::rename(Home() + "/other2", Home() + "/other");
        WriteText(Home() + "/owner/private/kept2.txt", "kept");
        ASSERT_TRUE(destination.StillInPlace());
        const std::string ours = Home() + "/" + swapped;
        // The partner lies at the same depth: "owner" is exchanged with "hers", and
        // "owner/private" with "hers/private".
        const std::string theirs = std::string(swapped) == "owner" ? Home() + "/hers" : Home() + "/hers/private";
        // Two exchanges put every folder back under its first name, so comparing what the names
        // hold now with what was examined shows no difference. The swap has to be noticed in some
        // other way. It also leaves the layout ready for the next round.
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(0, renameat2(AT_FDCWD, theirs.c_str(), AT_FDCWD, ours.c_str(), RENAME_EXCHANGE));
        EXPECT_FALSE(destination.StillInPlace());
        // Asking once must not use up the finding: a caller that checks again later has to get the
        // same answer.
        EXPECT_FALSE(destination.StillInPlace()) << "and stays so";
    }
}

TEST_F(RestoreDestinationTest, AFolderOnTheWaySwappedForAnotherTakesNothing)
{
    // As in a shared folder whose root everyone may write: another user
    // puts her own folder where the destination's folders are, after the
    // destination was examined (and judged).
    struct Case {
        const char* what;
        const char* swapped;  // the folder on the way that is swapped
        bool exchange;        // one atomic exchange, else renamed away first
    };
    // Both levels are covered because a check of the destination folder alone would miss a swap
    // higher up, and both ways of swapping because the exchange leaves no moment at which the name
    // is empty.
    const Case cases[] = {
        {"the destination folder, renamed away and hers renamed in", "owner/private", false},
        {"the destination folder, exchanged with hers", "owner/private", true},
        {"a folder above it, exchanged with hers", "owner", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* top : {"owner", "hers", "owner-moved"})
            fs::remove_all(Home() + "/" + top);
        for (const auto& entry : fs::directory_iterator(Work()))
            fs::remove_all(entry);
        WriteText(Home() + "/owner/private/kept.txt", "kept");
        const std::string hers = Home() + "/hers";
        // Her tree has a "private" as well, so after "owner" is swapped the whole path still
        // resolves to real folders and nothing fails merely for want of a name.
        WriteText(hers + "/private/her.txt", "hers");
        WriteText(hers + "/her.txt", "hers");

        RestoreDestination destination;
        ASSERT_EQ(0, destination.Examine(Hold(Home()), Home() + "/owner/private", "report.txt"));
        // Shows that the state is good before the swap, so the refusal below can only come from
        // the swap.
        ASSERT_TRUE(destination.StillInPlace());
        WriteText(Work() + "/report.txt", "the owner's report");
        const std::string swapped = Home() + "/" + c.swapped;
        const std::string her_folder = std::string(c.swapped) == "owner" ? hers : hers + "/private";
        // RENAME_EXCHANGE needs both names to exist and trades them in one step; the other branch
        // frees the name first and then fills it.
        if (c.exchange) {
            ASSERT_EQ(0, renameat2(AT_FDCWD, her_folder.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE));
        } else {
            fs::rename(swapped, swapped + "-moved");
            fs::rename(her_folder, swapped);
        }
        EXPECT_FALSE(destination.StillInPlace());
        // What stands at the name is a real folder, only not the examined one, and that counts as
        // taken.
        EXPECT_EQ(kDestinationTaken, destination.MoveIn(WorkFolder()));
        EXPECT_EQ("the owner's report", ReadText(Work() + "/report.txt")) << "nothing moved";
        EXPECT_FALSE(fs::exists(swapped + "/report.txt"));
        // Searches all of Home, since the examined folder now lies under another name: a move
        // through a kept descriptor would have put the report there, where the check above does
        // not look.
        EXPECT_EQ("", CommandOutput("find '" + Home() + "' -name report.txt"));
    }
}

}  // namespace
