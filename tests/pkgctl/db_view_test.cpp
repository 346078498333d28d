/*
 * Checks the store of a view: looking up, searching, deleting and rotating nodes and their
 * versions, and how the manager and its handles behave when stores are unreachable, closed, opened
 * late or inherited by fork. The fixture creates view 7 and binds view_ to it. Rows are written
 * over short-lived connections of the fixture and read through view_, so a test sees what another
 * connection committed. Search results are compared as lists of names, in the order the store
 * gives them.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "db_fixture.h"
#include "pkgctl/db/errors.h"
#include "support/unprivileged_files.h"

namespace fs = std::filesystem;

namespace {

class ViewDbTest : public DbFixture {
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        ASSERT_EQ(0, db::Manager::CreateView(7));
        ASSERT_EQ(0, db::Manager::GetViewDB(7, view_));
        // Every node the tests add hangs below this one. AddNode builds its row from the parent's
        // row, so without a root nothing could be inserted.
        root_id_ = view_.getRootNodeId();
        ASSERT_NE(0u, root_id_);
    }

    std::vector<std::string> Listed(const db::SearchNodeFilter& f)
    {
        std::vector<db::Node> nodes;
        EXPECT_EQ(0, view_.SearchNode(f, nodes));
        std::vector<std::string> names;
        for (const auto& n : nodes)
            names.push_back(n.name);
        return names;
    }

    db::ViewDBInterface view_;
    uint64_t root_id_ = 0;
};

using Names = std::vector<std::string>;

TEST_F(ViewDbTest, CreateViewIsIdempotentAndUnknownViewsAreNoEntry)
{
    EXPECT_EQ(0, db::Manager::CreateView(7));
    db::ViewDBInterface again;
    ASSERT_EQ(0, db::Manager::GetViewDB(7, again));
    // The same root id shows that the second CreateView kept the existing store.
    EXPECT_EQ(root_id_, again.getRootNodeId());
    EXPECT_EQ(7u, again.getViewId());

    db::ViewDBInterface missing;
    EXPECT_EQ(db::kErrNoEntry, db::Manager::GetViewDB(8, missing));
    // View 0 is merely not found when looked up, but refused as an argument when it is to be
    // created.
    EXPECT_EQ(db::kErrNoEntry, db::Manager::GetViewDB(0, missing));
    EXPECT_EQ(db::kErrInvalidArgument, db::Manager::CreateView(0));
    EXPECT_FALSE(missing.IsBound());
    db::Node n;
    // A failed GetViewDB leaves the handle unbound, and calls on an unbound handle answer
    // kErrInvalidArgument. The uint64_t picks the overload that looks up by id.
    EXPECT_EQ(db::kErrInvalidArgument, missing.QueryNode(uint64_t{1}, n, 0));

    db::Node root;
    ASSERT_EQ(0, view_.QueryNode("/", root, 5));
    EXPECT_EQ(root_id_, root.id);
    EXPECT_EQ(db::kNodeDirectory, root.flags);
}

// Only a store that is not there is "no such entry": one that is there but
// cannot be reached must not read as missing, or callers would take its
// view for gone.
TEST_F(ViewDbTest, AStoreThatCannotBeReachedIsNotMissing)
{
    fs::create_directories(db::ViewDir(root_, 8));
    // The link points to itself, so the name exists but resolving it never ends.
    ASSERT_EQ(0, symlink(db::ViewDbPath(root_, 8).c_str(), db::ViewDbPath(root_, 8).c_str()));  // ELOOP
    ASSERT_EQ(0, db::Manager::CreateView(9));
    // View 11 can be reported as missing only if the folders above it can be searched.
    ASSERT_EQ(0, chmod(scratch_.path().c_str(), 0755));  // only view 9's own folder is closed
    ASSERT_EQ(0, chmod(db::ViewDir(root_, 9).c_str(), 0));  // EACCES
    std::ofstream(db::ViewDir(root_, 10)) << "a file where the view's folder belongs";  // ENOTDIR

    struct Case {
        uint64_t view;
        int result;
    };
    const Case cases[] = {{8, db::kErrIo}, {9, db::kErrIo}, {10, db::kErrIo}, {11, db::kErrNoEntry}};
    for (const Case& c : cases) {
        db::ViewDBInterface view;
        // Mode 0 does not stop a superuser, so view 9 is closed only to a process without that
        // privilege. The object lives for one pass of the loop, and the calls after the loop run
        // without it.
        UnprivilegedFiles unprivileged;
        EXPECT_EQ(c.result, db::Manager::GetViewDB(c.view, view)) << "view " << c.view;
    }
    // The file store's reference check cannot tell either: the file stays.
    ASSERT_EQ(0, db::Manager::AddSyncFolder("sf-8", 8, root_));
    db::FileDBInterface files;
    ASSERT_EQ(0, db::Manager::GetFileDB("sf-8", files, false, ""));
    Sql(db::FileDbPath(root_, "sf-8"), "INSERT INTO file (id, base_id) VALUES (10, 65);");
    // To decide whether file 10 is still used the call has to read view 8, which sf-8 is
    // registered for. The link loop stops any user, so this fails without reduced rights too.
    // Taking the error for an absent view would drop a file that versions may still need.
    EXPECT_EQ(db::kErrIo, files.DereferenceFile(10));
    std::string base;
    std::vector<std::string> deltas;
    EXPECT_EQ(0, files.GetPatchFiles(10, base, deltas));
    chmod(db::ViewDir(root_, 9).c_str(), 0755);
}

TEST_F(ViewDbTest, QueryNodeFindsRemovedNodesAndPrefersTheLiveOne)
{
    uint64_t old_a = AddNode(7, root_id_, "a.txt", db::kNodeRemoved);
    db::Node n;
    ASSERT_EQ(0, view_.QueryNode("/a.txt", n, 0));
    EXPECT_EQ(old_a, n.id);
    uint64_t live_a = AddNode(7, root_id_, "a.txt", 0);
    AddNode(7, root_id_, "a.txt", db::kNodeRemoved);
    // The live node now lies between two removed ones with the same path, so taking the first or
    // the last row would find the wrong one.
    ASSERT_EQ(0, view_.QueryNode("/a.txt", n, 0));
    EXPECT_EQ(live_a, n.id);
    // A lookup by id gives exactly that node, live or not.
    ASSERT_EQ(0, view_.QueryNode(old_a, n, 1));
    EXPECT_EQ(db::kNodeRemoved, n.flags);
    EXPECT_EQ("/a.txt", n.path);
    EXPECT_EQ(db::kErrNoEntry, view_.QueryNode("/nothing", n, 0));
    EXPECT_EQ(db::kErrNoEntry, view_.QueryNode(uint64_t{9999}, n, 1));
}

TEST_F(ViewDbTest, SearchNodeFilterFields)
{
    // Modification times and sizes are chosen so that sorting by name, by time and by size gives
    // three different orders. The removed folder deep holds a live file, which the recursive
    // searches must still reach.
    uint64_t docs = AddNode(7, root_id_, "docs", db::kNodeDirectory, 50);
    AddNode(7, root_id_, "b.TXT", 0, 30, 5);
    AddNode(7, root_id_, "a.txt", db::kNodeRemoved, 10, 9);
    AddNode(7, root_id_, "50%_off", 0, 40, 1);
    AddNode(7, root_id_, "5000off", 0, 20, 2);
    uint64_t sub = AddNode(7, docs, "deep", db::kNodeDirectory | db::kNodeRemoved, 60);
    AddNode(7, sub, "x.txt", 0, 70);

    db::SearchNodeFilter f;  // defaults: root, by name, ascending, everything
    // Only direct children are listed, removed ones among them. The percent sign sorts before the
    // digit 0, hence 50%_off before 5000off.
    EXPECT_EQ((Names{"50%_off", "5000off", "a.txt", "b.TXT", "docs"}), Listed(f));

    f.sort_by = "mtime";
    f.sort_direction = db::kSortDescending;
    EXPECT_EQ((Names{"docs", "50%_off", "b.TXT", "5000off", "a.txt"}), Listed(f));
    f.sort_by = "size";
    f.sort_direction = db::kSortAscending;
    // docs was added without a size and counts as 0, so the sizes run 0, 1, 2, 5, 9.
    EXPECT_EQ((Names{"docs", "50%_off", "5000off", "b.TXT", "a.txt"}), Listed(f));

    f.limit = 2;
    f.offset = 1;
    // The offset skips docs in the order by size, and the limit takes the next two.
    EXPECT_EQ((Names{"50%_off", "5000off"}), Listed(f));
    unsigned count = 0;
    ASSERT_EQ(0, view_.CountNode(f, count));
    EXPECT_EQ(5u, count) << "CountNode ignores limit and offset";
    // A limit of 0 means no limit, not an empty result.
    f.limit = 0;
    f.offset = 0;

    // Wildcards are the only special characters; case is ignored.
    f.sort_by = "name";
    f.pattern = "*.txt";
    EXPECT_EQ((Names{"a.txt", "b.TXT"}), Listed(f));
    // Read as SQL wildcards, the percent sign and the underscore would match 5000off as well.
    f.pattern = "50%_off";
    EXPECT_EQ((Names{"50%_off"}), Listed(f));
    // Each question mark stands for exactly one character, here either %_ or 00.
    f.pattern = "50??off";
    EXPECT_EQ((Names{"50%_off", "5000off"}), Listed(f));
    f.pattern = "' OR 1=1 --";
    EXPECT_EQ(Names{}, Listed(f));
    f.pattern.clear();

    f.kind_mask = db::kKindFolder;
    EXPECT_EQ((Names{"docs"}), Listed(f));
    f.kind_mask = db::kKindFile;
    // The two masks apply together: b.TXT is a file but live, so only a.txt is left.
    f.state_mask = db::kStateRemoved;
    EXPECT_EQ((Names{"a.txt"}), Listed(f));
    f.state_mask = db::kStateLive;
    EXPECT_EQ((Names{"50%_off", "5000off", "b.TXT"}), Listed(f));
    f.kind_mask = db::kKindAll;
    f.state_mask = db::kStateAll;

    f.recursive = true;
    EXPECT_EQ((Names{"50%_off", "5000off", "a.txt", "b.TXT", "deep", "docs", "x.txt"}), Listed(f));
    f.node_id = docs;
    // The start node is not part of its own result. x.txt is found although the folder between is
    // removed.
    EXPECT_EQ((Names{"deep", "x.txt"}), Listed(f));
    ASSERT_EQ(0, view_.CountNode(f, count));
    EXPECT_EQ(2u, count);
    f.recursive = false;
    EXPECT_EQ((Names{"deep"}), Listed(f));

    f.node_id = 0;
    f.recursive = true;
    f.match_field = db::kMatchPath;
    // The pattern is held against the whole path and the star runs across slashes, so
    // /docs/deep/x.txt matches. /docs itself lacks the second slash and does not.
    f.pattern = "/docs/*";
    EXPECT_EQ((Names{"deep", "x.txt"}), Listed(f));
}

TEST_F(ViewDbTest, SearchNodeRefusesKeysOutsideTheFixedList)
{
    AddNode(7, root_id_, "a", 0);
    // One node and the count of 42 are markers: a refused call must leave its outputs as they
    // were.
    std::vector<db::Node> nodes(1);
    unsigned count = 42;
    // Column names cannot be bound as SQL parameters, so a sort key has to equal a name on the
    // list exactly. Another case, an added direction or an empty key is refused, by CountNode as
    // well, though order means nothing to a count.
    for (std::string key : {"", "uid", "name; DROP TABLE node", "NAME", "mtime DESC"}) {
        db::SearchNodeFilter f;
        f.sort_by = key;
        EXPECT_EQ(db::kErrInvalidArgument, view_.SearchNode(f, nodes)) << key;
        EXPECT_EQ(db::kErrInvalidArgument, view_.CountNode(f, count)) << key;
    }
    EXPECT_EQ(1u, nodes.size());
    EXPECT_EQ(42u, count);
    db::SearchNodeFilter f;
    f.sort_direction = 3;
    EXPECT_EQ(db::kErrInvalidArgument, view_.SearchNode(f, nodes));
    // A fresh filter clears the bad direction, so that the next refusal can only be due to the
    // limit.
    f = db::SearchNodeFilter();
    f.limit = -1;
    EXPECT_EQ(db::kErrInvalidArgument, view_.SearchNode(f, nodes));
    for (std::string key : {"id", "name", "path", "mtime", "size", "ver_cnt"}) {
        f = db::SearchNodeFilter();
        f.sort_by = key;
        EXPECT_EQ(0, view_.SearchNode(f, nodes)) << key;
    }
}

TEST_F(ViewDbTest, ParentsRunFromTheRootToTheNode)
{
    uint64_t a = AddNode(7, root_id_, "a", db::kNodeDirectory);
    uint64_t b = AddNode(7, a, "b", db::kNodeDirectory);
    uint64_t c = AddNode(7, b, "c.txt", 0);
    std::vector<db::Node> chain;
    ASSERT_EQ(0, view_.QueryParentNodes(c, chain));
    ASSERT_EQ(4u, chain.size());
    EXPECT_EQ(root_id_, chain[0].id);
    // The chain is the root, a, b and c.txt, with the node itself included at the end.
    EXPECT_EQ("/a/b", chain[2].path);
    EXPECT_EQ(c, chain[3].id);
    EXPECT_EQ(db::kErrNoEntry, view_.QueryParentNodes(12345, chain));
    // The failed call left the previous chain untouched.
    EXPECT_EQ(4u, chain.size());
}

TEST_F(ViewDbTest, VersionsListOldestFirstAndKeepTheNodeInStep)
{
    uint64_t n = AddNode(7, root_id_, "f", 0);
    // The versions go in as 30, 10, 20, so the list order has to come from sync_id.
    AddVersion(7, n, 30);
    AddVersion(7, n, 10);
    AddVersion(7, n, 20, db::kVersionRemoval);
    std::vector<db::Version> versions;
    ASSERT_EQ(0, view_.ListVersion(n, versions, 1));
    ASSERT_EQ(3u, versions.size());
    EXPECT_EQ(10u, versions[0].sync_id);
    EXPECT_EQ(20u, versions[1].sync_id);
    EXPECT_EQ(db::kVersionRemoval, versions[1].flags);
    EXPECT_EQ(30u, versions[2].sync_id);
    db::Node node;
    ASSERT_EQ(0, view_.QueryNode(n, node, 1));
    // AddVersion writes only to the version table, yet the node shows the new figures. The removal
    // record counts as a version, and sync_id is the highest one, 30, not the 20 inserted last.
    EXPECT_EQ(3u, node.ver_cnt);
    EXPECT_EQ(30u, node.sync_id);

    db::Version v;
    ASSERT_EQ(0, view_.OpenVersion(n, 20, v));
    EXPECT_EQ(n, v.node_id);
    EXPECT_EQ(db::kErrNoEntry, view_.OpenVersion(n, 21, v));
    // A node without versions and an unknown node look alike here: success and an emptied list.
    // QueryNode is the call that tells them apart.
    ASSERT_EQ(0, view_.ListVersion(999, versions, 0));
    EXPECT_TRUE(versions.empty());
}

TEST_F(ViewDbTest, DeleteNodeRemovesOnlyRemovedSubtrees)
{
    uint64_t live = AddNode(7, root_id_, "live", 0);
    uint64_t gone = AddNode(7, root_id_, "gone", db::kNodeDirectory | db::kNodeRemoved);
    uint64_t inner = AddNode(7, gone, "inner", db::kNodeRemoved);
    AddVersion(7, inner, 1);
    AddVersion(7, live, 1);

    EXPECT_EQ(db::kErrInvalidArgument, view_.DeleteNode(live));
    // The root never carries the removed flag in this test, so it is refused just like the live
    // file.
    EXPECT_EQ(db::kErrInvalidArgument, view_.DeleteNode(root_id_));
    // An id that is not there counts as already deleted, which lets a caller repeat an interrupted
    // deletion.
    EXPECT_EQ(0, view_.DeleteNode(987654));
    ASSERT_EQ(0, view_.DeleteNode(gone));
    EXPECT_EQ(0, view_.DeleteNode(gone)) << "a repeat succeeds";
    db::Node n;
    EXPECT_EQ(db::kErrNoEntry, view_.QueryNode(inner, n, 1));
    EXPECT_EQ(0, view_.QueryNode(live, n, 1));
    std::vector<db::Version> versions;
    // The versions of inner went with it although only its parent was named.
    ASSERT_EQ(0, view_.ListVersion(inner, versions, 0));
    EXPECT_TRUE(versions.empty());
    ASSERT_EQ(0, view_.ListVersion(live, versions, 0));
    EXPECT_EQ(1u, versions.size());
}

TEST_F(ViewDbTest, DeleteNodesMatchesRemovedNodesByNameOnly)
{
    AddNode(7, root_id_, "keep.tmp", 0);
    uint64_t d = AddNode(7, root_id_, "old.tmp", db::kNodeRemoved);
    AddNode(7, root_id_, "OTHER.TMP", db::kNodeRemoved);
    AddNode(7, root_id_, "note.txt", db::kNodeRemoved);
    AddVersion(7, d, 1);

    db::DeleteNodeFilter empty;
    // In SearchNode an empty pattern sets no condition; here, where it would wipe out all removed
    // nodes, it selects none.
    EXPECT_EQ(0, view_.DeleteNodes(empty)) << "an empty pattern matches nothing";
    db::DeleteNodeFilter f;
    f.name_pattern = "*.tmp";
    // The result is the number of matches. old.tmp and OTHER.TMP go, since case is ignored, while
    // keep.tmp is live and stays.
    EXPECT_EQ(2, view_.DeleteNodes(f));
    db::SearchNodeFilter all;
    EXPECT_EQ((Names{"keep.tmp", "note.txt"}), Listed(all));
    f.name_pattern = "%";
    EXPECT_EQ(0, view_.DeleteNodes(f)) << "SQL wildcards are plain characters";

    // kind_mask: folders only, then files only.
    uint64_t dir = AddNode(7, root_id_, "n1", db::kNodeDirectory | db::kNodeRemoved);
    AddNode(7, dir, "inside", db::kNodeRemoved);
    AddNode(7, root_id_, "n2", db::kNodeRemoved);
    f.name_pattern = "n?";
    f.kind_mask = db::kKindFolder;
    // n1 and n2 both fit the pattern but only n1 is a folder. The file inside it is deleted as
    // well and does not add to the count.
    EXPECT_EQ(1, view_.DeleteNodes(f));
    EXPECT_EQ((Names{"keep.tmp", "n2", "note.txt"}), Listed(all)) << "the folder went with what it held";
    db::SearchNodeFilter deep;
    deep.recursive = true;
    EXPECT_EQ(3u, Listed(deep).size());
    f.kind_mask = db::kKindFile;
    EXPECT_EQ(1, view_.DeleteNodes(f));
}

TEST_F(ViewDbTest, RotateNodeKeepsTheNewestContentVersions)
{
    ASSERT_EQ(0, view_.SetRotateCount(2));
    uint64_t n = AddNode(7, root_id_, "f", 0);
    // Sync ids decide what is newest, not the order of insertion: 4 is written after 5. Removal
    // records do not use up the count of 2, or 6 and 5 would fill it and version 3 would be lost.
    for (uint64_t s : {1, 2, 3, 5})
        AddVersion(7, n, s);
    AddVersion(7, n, 4, db::kVersionRemoval);
    AddVersion(7, n, 6, db::kVersionRemoval);
    // Keep 2 content versions (3 and 5) and every removal record newer
    // than the oldest of them (4 and 6).
    EXPECT_EQ(2, view_.RotateNode(n, false));
    EXPECT_EQ(0, view_.RotateNode(n, false)) << "a repeat drops nothing";
    std::vector<db::Version> versions;
    ASSERT_EQ(0, view_.ListVersion(n, versions, 0));
    std::vector<uint64_t> ids;
    for (const auto& v : versions)
        ids.push_back(v.sync_id);
    EXPECT_EQ((std::vector<uint64_t>{3, 4, 5, 6}), ids);

    // A removed node is rotated only when asked to.
    uint64_t r = AddNode(7, root_id_, "r", db::kNodeRemoved);
    for (uint64_t s : {1, 2, 3})
        AddVersion(7, r, s);
    EXPECT_EQ(0, view_.RotateNode(r, false));
    // With a count of 2, versions 3 and 2 stay and version 1 goes.
    EXPECT_EQ(1, view_.RotateNode(r, true));
    EXPECT_EQ(0, view_.RotateNode(424242, true));

    // A count below 1 keeps one version; the view count falls back to the
    // package default when unset.
    ASSERT_EQ(0, view_.SetRotateCount(0));
    // The one content version kept is 5. Removal record 4 is older than that and goes, while 6 is
    // newer and stays.
    EXPECT_EQ(2, view_.RotateNode(n, false)) << "3 and the removal record 4";
    int count = 0;
    ASSERT_EQ(0, db::Manager::SetDefaultRotateCount(9));
    ASSERT_EQ(0, db::Manager::CreateView(8));
    db::ViewDBInterface other;
    ASSERT_EQ(0, db::Manager::GetViewDB(8, other));
    ASSERT_EQ(0, other.GetRotateCount(count));
    EXPECT_EQ(9, count);
    ASSERT_EQ(0, view_.SetRotateCount(-5));
    ASSERT_EQ(0, view_.GetRotateCount(count));
    // The setting is stored and returned as given; the minimum of one version is applied only when
    // RotateNode uses it.
    EXPECT_EQ(-5, count);
}

TEST_F(ViewDbTest, DestroyReleasesBoundHandles)
{
    db::ViewDBInterface kept;
    ASSERT_EQ(0, db::Manager::GetViewDB(7, kept));
    db::Manager::Destroy(false);
    EXPECT_TRUE(kept.IsBound()) << "release_handles false keeps bound handles";
    db::Node n;
    EXPECT_EQ(0, kept.QueryNode("/", n, 0));
    ASSERT_EQ(0, db::Manager::Initialize(root_));
    // kept was bound before the earlier Destroy and the new Initialize, and is still reached by
    // this one. Handles therefore stay known to the manager until they are released.
    db::Manager::Destroy(true);
    EXPECT_FALSE(kept.IsBound());
    EXPECT_EQ(db::kErrInvalidArgument, kept.QueryNode("/", n, 0));
    // This getter has no error code to return, so 0 stands for an unbound handle; a bound view's
    // root id is never 0 in these tests.
    EXPECT_EQ(0u, kept.getRootNodeId());
    ASSERT_EQ(0, db::Manager::Initialize(root_));
}

// A process that only reads views never opens the sync-folder store; one
// that cannot be opened fails only the calls that read it.
TEST_F(ViewDbTest, SyncFolderStoreOpensOnFirstUse)
{
    // The stores are closed before the file is unlinked, so no open connection goes on using the
    // deleted file. View 7 itself stays on disk from SetUp.
    db::Manager::Destroy(true);
    const std::string store = db::SyncFolderDbPath(root_);
    ASSERT_EQ(0, unlink(store.c_str()));
    ASSERT_EQ(0, db::Manager::Initialize(root_, db::Manager::kOpenOnFirstUse));
    db::ViewDBInterface view;
    ASSERT_EQ(0, db::Manager::GetViewDB(7, view));
    struct stat st;
    EXPECT_NE(0, stat(store.c_str(), &st)) << "a view alone must not create the sync-folder store";

    db::Manager::Destroy(true);
    // SQLite cannot open a folder as a database, whatever rights the process has.
    ASSERT_EQ(0, mkdir(store.c_str(), 0755));  // cannot be opened as a store
    EXPECT_LT(db::Manager::Initialize(root_), 0) << "kOpenNow reports it at once";
    ASSERT_EQ(0, db::Manager::Initialize(root_, db::Manager::kOpenOnFirstUse));
    EXPECT_EQ(0, db::Manager::GetViewDB(7, view));
    int count = 0;
    EXPECT_LT(db::Manager::GetDefaultRotateCount(count), 0);
    ASSERT_EQ(0, rmdir(store.c_str()));
    // The failure is not remembered: with the folder out of the way the same call creates the
    // store and answers with the built-in default.
    EXPECT_EQ(0, db::Manager::GetDefaultRotateCount(count)) << "the next call opens it";
    EXPECT_EQ(db::Manager::kDefaultRotateCount, count);
}

// A child made by fork() reopens the stores instead of using its parent's
// connections, and its writes are seen by the parent.
TEST_F(ViewDbTest, AForkedChildUsesItsOwnConnections)
{
    uint64_t n = AddNode(7, root_id_, "f", 0);
    for (uint64_t s : {1, 2, 3})
        AddVersion(7, n, s);
    ASSERT_EQ(0, view_.SetRotateCount(1));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The inherited handle is no longer usable; a new one is.
        db::Node node;
        // An SQLite connection must not be carried across fork, so the inherited handle has to
        // refuse instead of touching the parent's connection.
        if (view_.QueryNode(n, node, 1) != db::kErrInvalidArgument)
            _exit(1);
        db::ViewDBInterface mine;
        // With a rotate count of 1 only version 3 stays, so two are dropped. Exit code 1 points to
        // the inherited handle, 2 to the new one.
        if (db::Manager::GetViewDB(7, mine) != 0 || mine.RotateNode(n, false) != 2)
            _exit(2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::vector<db::Version> versions;
    // The parent reads through the handle it bound before the fork, which the child's work has not
    // disturbed.
    ASSERT_EQ(0, view_.ListVersion(n, versions, 0));
    ASSERT_EQ(1u, versions.size());
    EXPECT_EQ(3u, versions[0].sync_id);
}

TEST(DbErrors, MessagesByAbsoluteValue)
{
    EXPECT_STREQ("Successful", db::GetErrMsg(0));
    EXPECT_STREQ("No such entry", db::GetErrMsg(-3));
    EXPECT_STREQ("No such entry", db::GetErrMsg(3));
    EXPECT_STREQ("Node already exists", db::GetErrMsg(-6));
    EXPECT_STREQ("Invalid error number", db::GetErrMsg(7));
    // The smallest int is written as a difference because 2147483648 does not fit an int. For the
    // same reason it has no absolute value of that type, and plain negation would overflow.
    EXPECT_STREQ("Invalid error number", db::GetErrMsg(-2147483647 - 1));
}

}  // namespace
