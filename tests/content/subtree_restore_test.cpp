// Whole folders restored from a seeded view, judged by diff -r against the
// expected tree, stat for folder times and the progress file; moving into
// place with sidecars; the working folders of a restore.
#include "content/subtree_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "content/restore_work_folder.h"
#include "content/version_restore.h"
#include "foundation/file_ops.h"
#include "platform/sdk_ea_paths.h"
#include "restore_fixture.h"
#include "support/command_output.h"
#include "support/deep_tree.h"
#include "support/process_state.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

namespace {

// Each restore here runs in one order: a store is seeded from a JSON scenario, PrepareDirNode
// makes the top folder in the work folder, then PrepareSubDirNodes fills it through a held folder.
// One table supplies the seeded nodes, the expected tree and the folder times, so a changed row
// shifts all three. A second fixture runs the same walk, and the removal after it, on a very deep
// chain under tight limits. The other tests leave the walk aside and plant folders and links on
// disk, to see which moves, work folders and watch paths are accepted.
struct Item {
    const char* path;      // view path
    uint32_t mtime;        // children are listed newest first
    const char* content;   // nullptr: a folder
    const char* restored;  // its name in the restored tree ("" for the top)
};

// Listed newest first, the clashing names meet in this order: Photo.JPG,
// photo.jpg, PHOTO.jpg, and a.txt, A.TXT, then the real "a (1).txt".
const Item kTree[] = {
    {"/photos", 1000, nullptr, ""},
    {"/photos/Photo.JPG", 900, "first", "Photo.JPG"},
    {"/photos/photo.jpg", 800, "second", "photo (1).jpg"},
    {"/photos/PHOTO.jpg", 700, "third", "PHOTO (2).jpg"},
    {"/photos/a.txt", 600, "a", "a.txt"},
    {"/photos/A.TXT", 500, "A", "A (2).TXT"},
    {"/photos/a (1).txt", 400, "a1", "a (1).txt"},
    {"/photos/sub", 300, nullptr, "sub"},
    {"/photos/sub/deep", 200, nullptr, "sub/deep"},
    {"/photos/sub/deep/leaf.bin", 150, "leaf", "sub/deep/leaf.bin"},
    {"/photos/empty", 100, nullptr, "empty"},
};
// The table's 11 rows give 10 here. The progress tests start at 1 for the top folder and gain one
// per item below it, so a whole restore ends at 11.
constexpr unsigned kItemsBelowTop = std::size(kTree) - 1;

// Looks at direct entries only, and returns a set because a directory is read in no fixed order.
std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

class SubtreeRestoreTest : public RestoreFixture {
protected:
    void SeedTree(const std::string& broken_child = "")
    {
        Json::Value nodes(Json::arrayValue);
        // Ids follow the table's order, so "/photos" becomes node 100, the id the tests restore.
        // Its row has to stay first.
        uint64_t id = 100;
        for (const Item& item : kTree) {
            Json::Value node;
            node["id"] = static_cast<Json::UInt64>(id++);
            node["path"] = item.path;
            node["mtime"] = item.mtime;
            node["dir"] = item.content == nullptr;
            Json::Value version(Json::objectValue);
            // The default empty name matches no row, since every path begins with a slash. A
            // matching row gets the unknown file id instead of its content; an unmatched folder
            // takes neither branch and keeps one empty version.
            if (item.path == broken_child)
                version["file_id"] = 999;  // a file the store does not have
            else if (item.content)
                version["content"] = item.content;
            node["versions"].append(version);
            nodes.append(node);
        }
        Json::Value scenario;
        scenario["views"][0]["view_id"] = static_cast<Json::UInt64>(kHomeView);
        scenario["views"][0]["nodes"] = nodes;
        Seed(scenario);
    }
    // The tree as it should come back, written by hand.
    std::string ExpectedTree()
    {
        const std::string top = PeerDir() + "/expected/photos";
        for (const Item& item : kTree) {
            // The top row's empty name adds no slash, so it maps to the top folder itself, while
            // "sub" maps to top + "/sub".
            const std::string path = top + (*item.restored ? "/" + std::string(item.restored) : "");
            if (item.content)
                WriteText(path, item.content);
            else
                fs::create_directories(path);
        }
        return top;
    }
    // Makes the top folder first, because the walk fills a folder that is already held open. Both
    // steps report failure as -1, so a test that expects -1 needs a second check to show that the
    // walk was reached.
    int RestoreTree(RestoreProgress* progress)
    {
        if (PrepareDirNode(View(kHomeView), 100, 0, WorkFolder(), "photos", 0) != 0)
            return -1;
        return PrepareSubDirNodes(View(kHomeView), 100, Hold(Work() + "/photos"), 0, progress);
    }
};

TEST_F(SubtreeRestoreTest, TreeComesBackWithNumberedNamesAndFolderTimes)
{
    SeedTree();
    // The first field is the total, 11; the count starts at 1 because the top folder is made
    // before the walk, which then adds 10.
    RestoreProgress progress{kItemsBelowTop + 1, 1, 1};
    ASSERT_EQ(0, ClaimProgress(RestoreProgressPath(), progress));
    ASSERT_EQ(0, RestoreTree(&progress));

    const std::string expected = ExpectedTree();
    // diff prints nothing when names and contents agree. Its error output is folded in, so a
    // missing tree cannot pass as an empty answer. "A (2).TXT" is the telling name: "(1)" is
    // skipped because a sibling listed later already owns "a (1).txt".
    EXPECT_EQ("", CommandOutput("diff -r '" + expected + "' '" + Work() + "/photos' 2>&1"));
    for (const Item& item : kTree) {
        if (item.content)
            continue;
        const std::string path = Work() + "/photos" + (*item.restored ? "/" + std::string(item.restored) : "");
        // diff does not compare times, so they are read here from the last field of the stat line,
        // "300" for "sub". Creating an entry in a folder changes that folder's time, so a time set
        // before its children were made would be lost.
        EXPECT_EQ(std::to_string(item.mtime), Stat(path).substr(Stat(path).rfind(' ') + 1))
            << "folder times are set once its children are in place: " << path;
    }
    RestoreProgress seen;
    // Reads the file back rather than the struct in memory, to show that the steps reached the
    // disk.
    ASSERT_EQ(0, ReadProgress(RestoreProgressPath(), seen));
    EXPECT_EQ(kItemsBelowTop + 1, seen.current) << "one step per restored item";
    EXPECT_EQ(kItemsBelowTop + 1, seen.total);
    EXPECT_EQ(0, ReleaseProgress(RestoreProgressPath()));
}

TEST_F(SubtreeRestoreTest, FirstFailingChildEndsTheWalk)
{
    SeedTree("/photos/sub/deep/leaf.bin");
    // The broken leaf lies under "sub" (time 300), which is listed after Photo.JPG (900). The
    // photo found below therefore proves that the walk had begun and that -1 did not come from
    // making the top folder.
    EXPECT_EQ(-1, RestoreTree(nullptr));
    EXPECT_NE(0, access(RestoreProgressPath().c_str(), F_OK)) << "no progress asked, no file written";
    EXPECT_TRUE(fs::exists(Work() + "/photos/Photo.JPG")) << "what was restored before stays";
}

TEST_F(SubtreeRestoreTest, ChildrenLeftOutAreNeitherReadNorNamed)
{
    // The sub-tree left out holds a file the store cannot rebuild: reading
    // it would fail the walk.
    SeedTree("/photos/sub/deep/leaf.bin");
    std::vector<std::string> asked;
    // Records each child it is asked about before answering, so the list also holds the refused
    // ones and shows how far down the walk went.
    const ChildFilter admit = [&asked](const db::Node& child) {
        asked.push_back(child.path);
        return child.path != "/photos/sub" && child.path != "/photos/Photo.JPG";
    };
    ASSERT_EQ(0, PrepareDirNode(View(kHomeView), 100, 0, WorkFolder(), "photos", 0));
    RestoreProgress progress{kItemsBelowTop + 1, 1, 1};
    ASSERT_EQ(0, ClaimProgress(RestoreProgressPath(), progress));
    ASSERT_EQ(0, PrepareSubDirNodes(View(kHomeView), 100, Hold(Work() + "/photos"), 0, &progress, admit));
    // With Photo.JPG refused, photo.jpg comes first and keeps its name, and PHOTO.jpg takes "(1)"
    // where the full tree gave it "(2)". A.TXT still gets "(2)", as "a (1).txt" was admitted.
    EXPECT_EQ(Names(Work() + "/photos"),
              (std::set<std::string>{"photo.jpg", "PHOTO (1).jpg", "a.txt", "A (2).TXT", "a (1).txt", "empty"}))
        << "the names are given as if the left-out child were not there";
    EXPECT_EQ("second", ReadText(Work() + "/photos/photo.jpg"));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/photos/sub/deep"), 0) << "nothing below it is asked";
    RestoreProgress seen;
    ASSERT_EQ(0, ReadProgress(RestoreProgressPath(), seen));
    // The four are Photo.JPG, sub, sub/deep and its leaf, the last two lost with their parent.
    // From 1, the six names above bring the count to 7.
    EXPECT_EQ(kItemsBelowTop + 1 - 4, seen.current) << "left-out items are not counted";
    EXPECT_EQ(0, ReleaseProgress(RestoreProgressPath()));
}

// A stored chain of folders deeper than a walk that recursed per level,
// holding a folder open per level, could take (its paths pass PATH_MAX).
class DeepSubtreeRestoreTest : public RestoreFixture {
protected:
    // Each level adds "d/", two bytes, so 3,000 levels give 6,000, beyond the 4,096 of Linux's
    // PATH_MAX. A single path to the bottom cannot be opened; work there has to go through folder
    // descriptors.
    static constexpr size_t kDepth = 3000;            // paths of 6,000 bytes
    // 524,288 bytes shared among 3,000 levels leave about 174 for each, too few for a walk that
    // calls itself once per level.
    static constexpr size_t kStackBytes = 512 << 10;  // far below kDepth frames
    static constexpr size_t kSpareDescriptors = 64;   // far below kDepth

    // "/deep" (node 100) holding the chain "d/d/...", kDepth folders, with
    // "leaf.txt" at its bottom; a leaf the store cannot rebuild when broken.
    void SeedDeepTree(bool broken_leaf)
    {
        Json::Value leaf;
        leaf["path"] = "leaf.txt";
        if (broken_leaf)
            leaf["versions"][0]["file_id"] = 999;  // a file the store does not have
        else
            leaf["versions"][0]["content"] = "bottom";
        Json::Value scenario;
        Json::Value& view = scenario["views"][0];
        view["view_id"] = static_cast<Json::UInt64>(kHomeView);
        view["nodes"][0]["id"] = 100;
        view["nodes"][0]["path"] = "/deep";
        view["nodes"][0]["dir"] = true;
        // The top folder needs a version of its own, though an empty one, just as the folders of
        // the other fixture do.
        view["nodes"][0]["versions"][0] = Json::Value(Json::objectValue);
        Json::Value& chain = view["generate"][0];
        chain["parent"] = "/deep";
        chain["depth"] = static_cast<Json::UInt64>(kDepth);
        chain["name"] = "d";
        chain["leaf"] = leaf;
        Seed(scenario);
    }
    // body on a small stack under a low descriptor limit.
    void Constrained(const std::function<void()>& body)
    {
        // Constructed before the limit is lowered and destroyed only after body has returned, so
        // the state it saves is the one from before the change.
        SavedProcessState limits;
        // A failed assertion returns from this helper alone, and body is then never run. Callers
        // notice because they preset their result to a value that no test accepts.
        ASSERT_TRUE(LimitOpenDescriptors(kSpareDescriptors));
        RunOnSmallStack(kStackBytes, body);
    }
    // Restores "/deep" into the working folder, as the restore action does.
    int RestoreDeepTree(RestoreProgress& progress)
    {
        db::ViewDBInterface& store = View(kHomeView);
        if (PrepareDirNode(store, 100, 0, WorkFolder(), "deep", 0) != 0)
            return -2;
        // The store and the top folder are obtained before the limits apply, so only the walk
        // itself runs under them.
        const HeldFolder top = Hold(Work() + "/deep");
        // Differs from the walk's own -1. The test of the broken leaf expects exactly -1, so a
        // failed setup or a walk that never ran cannot pass for the failure it wants.
        int rc = -2;
        Constrained([&] { rc = PrepareSubDirNodes(store, 100, top, 0, &progress); });
        return rc;
    }
    // The working folder emptied again, as a restore's end does.
    void RemoveDeepTree()
    {
        // Not 0, so a removal that never ran is reported as a failure.
        int rc = 1;
        Constrained([&] { rc = FSRemoveAt(WorkFolder().fd, "deep"); });
        EXPECT_EQ(0, rc);
        EXPECT_EQ("", Listing(Work()));
    }
};

TEST_F(DeepSubtreeRestoreTest, ComesBackWholeOneStepPerItemAndGoesWhole)
{
    SeedDeepTree(false);
    // 3,002 in all: "/deep" itself, already counted by the starting 1, then 3,000 folders and the
    // leaf.
    RestoreProgress progress{kDepth + 2, 1, 1};
    EXPECT_EQ(0, RestoreDeepTree(progress));
    std::string bottom;
    // Measures the chain from a descriptor of the top folder, since its full path is too long to
    // use, and picks up the leaf's text on the way.
    EXPECT_EQ(kDepth, FolderChainDepth(Hold(Work() + "/deep").fd, "d", &bottom));
    EXPECT_EQ("bottom", bottom);
    EXPECT_EQ(kDepth + 2, progress.current);
    RemoveDeepTree();
}

TEST_F(DeepSubtreeRestoreTest, FileThatFailsAtTheBottomEndsTheWalkAndThePartGoesWhole)
{
    SeedDeepTree(true);
    RestoreProgress progress{kDepth + 2, 1, 1};
    EXPECT_EQ(-1, RestoreDeepTree(progress));
    std::string bottom;
    EXPECT_EQ(kDepth, FolderChainDepth(Hold(Work() + "/deep").fd, "d", &bottom)) << "what was made stays";
    // The text stays empty because the leaf was never rebuilt, although all 3,000 folders above it
    // were made.
    EXPECT_EQ("", bottom);
    // 1 for the top folder plus 3,000 for the chain make 3,001; the failed leaf would have been
    // the next step.
    EXPECT_EQ(kDepth + 1, progress.current) << "every folder counted, the leaf not";
    RemoveDeepTree();
}

TEST_F(SubtreeRestoreTest, MoveCarriesSidecarsAndDropsStaleOnes)
{
    auto sidecar = [](const std::string& item, const char* stream) { return SDK::GetEAStreamPath(item, stream); };
    const std::string src = Work() + "/doc.txt";
    const std::string dst = Home() + "/doc.txt";
    WriteText(src, "new");
    fs::create_directories(SDK::GetEADirPath(src));
    WriteText(sidecar(src, SDK::kEAStreamName), "new-ea");
    // The file it replaces had both sidecars; the new one has no fork.
    WriteText(dst, "old");
    fs::create_directories(SDK::GetEADirPath(dst));
    WriteText(sidecar(dst, SDK::kEAStreamName), "old-ea");
    // The incoming file brings no fork. If this one survived the move, it would be taken for part
    // of the new file.
    WriteText(sidecar(dst, SDK::kResourceStreamName), "old-fork");

    ASSERT_EQ(0, MoveFileWithEA(src, dst));
    EXPECT_EQ("new", ReadText(dst));
    EXPECT_EQ("new-ea", ReadText(sidecar(dst, SDK::kEAStreamName)));
    EXPECT_FALSE(fs::exists(sidecar(dst, SDK::kResourceStreamName)));
    EXPECT_FALSE(fs::exists(src));

    // Without sidecars the folder for them is still made.
    const std::string bare = Work() + "/bare";
    WriteText(bare, "b");
    fs::create_directories(Home() + "/fresh");
    ASSERT_EQ(0, MoveFileWithEA(bare, Home() + "/fresh/bare"));
    EXPECT_TRUE(fs::is_directory(SDK::GetEADirPath(Home() + "/fresh/bare")));
    // A source that does not exist is an error, not an empty move.
    EXPECT_EQ(-1, MoveFileWithEA(Work() + "/missing", Home() + "/missing"));
}

TEST_F(SubtreeRestoreTest, FinalMoveStaysUnderTheWatchPathWithOneName)
{
    const std::string share = Volume() + "/share";
    for (const char* dir : {"/share/in", "/share2/x", "/outside"})
        fs::create_directories(Volume() + dir);
    // Its path begins with the share's, yet it leads outside, so comparing path text alone would
    // let it through.
    fs::create_directory_symlink(Volume() + "/outside", share + "/escape");
    // One item serves all the cases. A refused move has to leave it in place, and the single
    // accepted case comes last because it takes the item away.
    WriteText(Work() + "/item", "restored");

    const struct {
        std::string dest, name;
        bool moved;
    } cases[] = {
        {Volume() + "/share2/x", "item", false},  // a sibling that only starts alike
        {share + "/escape", "item", false},       // a link out of the share
        {share + "/in", "../item", false},
        {share + "/in", "a/b", false},
        {share + "/in", "", false},
        {share + "/in", "item", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest + " | " + c.name);
        EXPECT_EQ(c.moved ? 0 : -1, MoveRestoredItem(Hold(share), WorkFolder(), c.dest, c.name));
    }
    // The item arrives with its content after five refusals, so none of them consumed or damaged
    // it.
    EXPECT_EQ("restored", ReadText(share + "/in/item"));
    EXPECT_EQ("", Listing(Volume() + "/outside"));
    EXPECT_EQ("", Listing(Volume() + "/share2/x"));
}

TEST_F(SubtreeRestoreTest, AbandonedWorkFoldersAreSweptOnlyThere)
{
    Seed(Json::Value(Json::objectValue));  // the two accounts, alice and docs
    // Three restores that ended without removing their folders (one of
    // another account), and this one.
    auto made_by_a_child = [this](const std::string& watch_path) {
        const std::string report = root_.Under("/tmp/child-work");
        // A separate process is needed so that the folder's maker is really gone by the time of
        // the sweep, while this process still runs.
        const pid_t child = fork();
        if (child == 0) {
            const ScopedFd watch(OpenWatchFolder(watch_path));
            ScratchFolder work;  // left behind: this restore "was killed"
            if (MakeRestoreWorkFolder({watch.get(), watch_path}, work) != 0)
                _exit(1);
            WriteText(report, work.path());
            // _exit skips destructors, so the ScratchFolder never gets to clean up and its folder
            // stays on disk, as after a kill.
            _exit(0);
        }
        int status = 0;
        // Waits until the child has ended, so its report is complete and its process is gone. All
        // calls share one report file, which is why it is read before the next child starts.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return ReadText(report);
    };
    const std::string first = made_by_a_child(Home());
    const std::string second = made_by_a_child(Home());
    const std::string other_account = made_by_a_child(Docs());
    ScratchFolder work;
    ASSERT_EQ(0, MakeRestoreWorkFolder(Hold(Home()), work));
    const std::string mine = work.path();
    EXPECT_NE(first, second);
    // Cutting the last component off a work folder's path must give the work root.
    EXPECT_EQ(RestoreWorkRoot(Home()), first.substr(0, first.rfind('/')));
    struct stat st;
    ASSERT_EQ(0, stat(first.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // Gives the abandoned folder nested content, so the sweep has to remove a whole tree and not
    // just an empty folder.
    WriteText(first + "/half/done", "x");
    WriteText(RestoreWorkRoot(Home()) + "/not-ours", "y");

    // Three are swept: two made for the home and one for the other account, though only the home
    // is passed in. This process's own folder is not counted.
    EXPECT_EQ(3, RemoveAbandonedWorkFolders(Hold(Home())));
    EXPECT_FALSE(fs::exists(other_account)) << "another account's are swept too";
    EXPECT_EQ(Names(RestoreWorkRoot(Home())), (std::set<std::string>{"not-ours", fs::path(mine).filename()}))
        << "a running restore's folder stays";
}

TEST_F(SubtreeRestoreTest, WorkFolderIsMadeOnlyInRootsOwnFoldersNeverThroughALink)
{
    constexpr uid_t kAlice = 1026;
    const std::string outside = Volume() + "/outside";
    fs::create_directories(outside);
    struct Case {
        const char* what;
        const char* link;  // planted in the home: a link to `outside`, or ""
        int xadir_mode;    // a planted "@xadir" (-1: none; 0: the link stands there)
        uid_t xadir_uid;
        int tmp_mode;      // a planted "@xadir/@tmp" (-1: none)
        uid_t tmp_uid;
        bool made;
    } const cases[] = {
        {"a link at @xadir", "@xadir", 0, 0, -1, 0, false},
        {"a link at @tmp", "@xadir/@tmp", 0755, 0, 0, 0, false},
        {"the user's own @xadir", "", 0755, kAlice, -1, 0, false},
        {"the user's own @tmp", "", 0755, 0, 0700, kAlice, false},
        {"root's @tmp that all may write", "", 0755, 0, 0777, 0, false},
        {"root's group-writable @xadir", "", 0775, 0, -1, 0, false},
        {"the encrypted share's sticky @tmp", "", 0755, 0, 01777, 0, true},
        {"nothing there", "", -1, 0, -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts afresh. remove_all deletes a planted link itself and does not follow it
        // into the outside folder.
        fs::remove_all(Home() + "/@xadir");
        // Both -1 and 0 skip this: for -1 nothing is planted, and for 0 the link made further down
        // takes the name.
        if (c.xadir_mode > 0) {
            fs::create_directories(Home() + "/@xadir");
            // The mode is set separately because the one given at creation is cut by the umask,
            // which would spoil cases such as 0777.
            ASSERT_EQ(0, chmod((Home() + "/@xadir").c_str(), c.xadir_mode));
            ASSERT_EQ(0, chown((Home() + "/@xadir").c_str(), c.xadir_uid, 100));
        }
        if (c.tmp_mode > 0) {
            fs::create_directories(Home() + "/@xadir/@tmp");
            ASSERT_EQ(0, chmod((Home() + "/@xadir/@tmp").c_str(), c.tmp_mode));
            ASSERT_EQ(0, chown((Home() + "/@xadir/@tmp").c_str(), c.tmp_uid, 100));
        }
        // Has to come after the folders above, as the link at "@xadir/@tmp" needs a real "@xadir"
        // to stand in.
        if (*c.link)
            fs::create_directory_symlink(outside, Home() + "/" + c.link);
        // Takes the path, owner and mode of everything in the home; find does not follow links by
        // default. A refusal that first created or repaired something would show up as a
        // difference.
        const std::string before = CommandOutput("find " + Home() + " -printf '%p %u %m\\n' | sort");
        ScratchFolder work;
        EXPECT_EQ(c.made ? 0 : -1, MakeRestoreWorkFolder(Hold(Home()), work));
        EXPECT_EQ(c.made, work.IsHeld());
        EXPECT_EQ("", Listing(outside)) << "nothing is made through a link";
        if (!c.made)
            EXPECT_EQ(before, CommandOutput("find " + Home() + " -printf '%p %u %m\\n' | sort"))
                << "nothing changed in the home";
        if (c.made) {
            struct stat st;
            ASSERT_EQ(0, stat(RestoreWorkRoot(Home()).c_str(), &st));
            EXPECT_EQ(0u, st.st_uid);
            // An accepted "@tmp" keeps the mode it had, 01777 in the sticky case, and a newly made
            // one gets 0755.
            EXPECT_EQ(c.tmp_mode > 0 ? static_cast<mode_t>(c.tmp_mode) : 0755, st.st_mode & 07777);
            EXPECT_EQ(0, work.Remove());
        }
        // Nothing is left to sweep: an accepted case has removed its folder and a refused one made
        // none. In the link cases the sweep also meets the link.
        EXPECT_EQ(0, RemoveAbandonedWorkFolders(Hold(Home())));
    }
}

TEST_F(SubtreeRestoreTest, AWatchPathThatIsOrPassesThroughALinkIsRefused)
{
    fs::create_directories(Volume() + "/real/home");
    fs::create_directory_symlink(Volume() + "/real/home", Volume() + "/homes/linked");
    fs::create_directory_symlink(Volume() + "/real", Volume() + "/via");
    // Three ways to fail: the last component is a link, a parent is a link, and the folder does
    // not exist.
    for (const std::string& path : {Volume() + "/homes/linked", Volume() + "/via/home", Volume() + "/homes/none"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(-1, OpenWatchFolder(path));
    }
    // The plain home must still open, or a function that refused every path would pass the loop
    // above.
    const ScopedFd home(OpenWatchFolder(Home()));
    EXPECT_GE(home.get(), 0);
}

}  // namespace
