/*
 * Drives ProcessRmDir over work lists laid out in a scratch root and judges each pass by which
 * files are left on disk. The fixture opens the stores and registers one sync folder, sf1, whose
 * repository lies outside the data root. A test plants objects and lists through the two helpers,
 * calls ProcessRmDir on data_ + "/rm" in the same process, then checks the objects and the list. A
 * list that disappears counts as finished; one that stays will be read again by the next call, so
 * the tests pin down which failures keep it.
 */
#include "sweepd/rm_dir.h"

#include "foundation/file_test_helpers.h"
#include "pkgctl/db/layout.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "support/scratch_root.h"
#include "support/unprivileged_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class RmDir : public testing::Test {
protected:
    void SetUp() override
    {
        data_ = root_.Under("/data");
        repo_ = root_.Under("/volume1/repo");
        fs::create_directories(data_);
        fs::create_directories(repo_);
        ASSERT_EQ(db::Manager::Initialize(data_), 0);
        ASSERT_EQ(db::LogManager::Initialize(data_), 0);
        ASSERT_EQ(db::Manager::AddSyncFolder("sf1", 7, repo_), 0);
    }
    void TearDown() override
    {
        db::LogManager::Destroy();
        db::Manager::Destroy();
    }

    // Creates an object at the path the program computes for kind and id, parent folders included,
    // so a test finds it where ProcessRmDir will look. The returned path is what the test checks
    // afterwards.
    std::string Object(const std::string& kind, uint64_t id)
    {
        std::string path = db::RepoObjectPath(repo_, kind, id);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "object";
        return path;
    }
    std::string Work(const std::string& kind, const std::string& name, const std::string& text)
    {
        std::string dir = data_ + "/rm/" + kind;
        fs::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the records are on disk
        // before ProcessRmDir reads them.
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    }

    // TearDown closes both stores before this member is destroyed, so neither is still open when
    // the scratch root goes.
    ScratchRoot root_;
    std::string data_;
    std::string repo_;
};

}  // namespace

TEST_F(RmDir, RepositoryObjectsOfEachKindAreUnlinked)
{
    // Ids become path digits in base 64, the last one dotted: 65 = 1 * 64 + 1 gives 1/.1, and 4096
    // = 64 * 64 gives 1/0/.0.
    const std::string delta65 = Object("delta", 65);
    EXPECT_EQ(delta65, repo_ + "/delta/1/.1");
    const std::string repo65 = Object("repo", 65);
    EXPECT_EQ(repo65, repo_ + "/repo/1/.1");
    const std::string repo0 = Object("repo", 0);
    const std::string node_delta = Object("node_delta", 4096);
    // Id 66 shares folder repo/1 with the listed 65, so removing more than the named object would
    // show.
    const std::string bystander = Object("repo", 66);

    // A list of kind "file" removes objects of kind "repo"; the other two kinds share their
    // object's name. Id 65 stands in both w1 and w2, so each list must reach its own tree. w2 has
    // no final newline, and its record must still count.
    const std::string w1 = Work("file", "w1", "(sf1, 65)\n(sf1, 0)\n");
    const std::string w2 = Work("delta", "w2", "(sf1, 65)");
    const std::string w3 = Work("node_delta", "w3", "(sf1, 4096)\n(sf1, 12345)\n");  // second already gone
    ProcessRmDir(data_ + "/rm");

    for (const std::string& gone : {delta65, repo65, repo0, node_delta, w1, w2, w3})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_TRUE(Exists(bystander));
}

TEST_F(RmDir, UnknownOrHostileUuidsTouchNothing)
{
    // What "../" joined into a path would reach from the repository folder.
    const std::string outside = root_.Under("/volume1/delta/1/.1");
    fs::create_directories(fs::path(outside).parent_path());
    std::ofstream(outside) << "not ours";
    // Has the same kind and id as the records below, so it would vanish if an unknown uuid fell
    // back to sf1.
    const std::string kept = Object("delta", 65);

    const std::string w = Work("delta", "w", "(../repo, 65)\n(nosuch, 65)\n(.., 65)\n");
    const std::string empty = Work("delta", "empty", "no records here\n");
    ProcessRmDir(data_ + "/rm");

    EXPECT_TRUE(Exists(outside));
    EXPECT_TRUE(Exists(kept));
    EXPECT_FALSE(Exists(w)) << "nothing to do for unknown folders: done";
    EXPECT_FALSE(Exists(empty));
}

TEST_F(RmDir, AFailedUnlinkKeepsTheWorkFileAndGoesOn)
{
    const std::string stuck = db::RepoObjectPath(repo_, "repo", 5);
    fs::create_directories(stuck + "/inside");  // a non-empty folder: unlink fails
    const std::string other = Object("repo", 6);
    const std::string w = Work("file", "w", "(sf1, 5)\n(sf1, 6)\n");
    ProcessRmDir(data_ + "/rm");
    EXPECT_TRUE(Exists(w)) << "kept for the next pass";
    EXPECT_FALSE(Exists(other)) << "later records still done";

    fs::remove_all(stuck);
    // Object 6 went in the first pass and its record is read again here; a missing object counts
    // as done, so the list can go.
    ProcessRmDir(data_ + "/rm");
    EXPECT_FALSE(Exists(w)) << "the repeat finishes it";
}

TEST_F(RmDir, StoreListsFollowTheirKeepRules)
{
    // View 3's store exists but cannot be read.
    fs::create_directories(db::ViewDir(data_, 3));
    std::ofstream(db::ViewDbPath(data_, 3)) << "not a database, but not missing either";

    struct Case { const char* kind; const char* text; bool kept; };
    const Case cases[] = {
        {"rotate_node", "(0, 5, 0)\n", false},        // view 0: skipped
        {"rotate_node", "(99, 5, 0)\n", false},       // no such view: nothing to rotate
        {"rotate_node", "(3, 5, 0)\n(0, 1, 0)\n", true},  // unreadable store: kept, nothing lost
        {"rotate_node", "", false},
        {"rotate_base", "(nosuch, 5)\n", true},       // store cannot be opened: kept
        {"rotate_base", "(sf1, 5)\n(sf1, 5)\n", false},  // unknown file, repeated: fine
        {"deref_file", "(nosuch, 5)\n", false},       // removed even on failure
        {"deref_file", "(sf1, 5)\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a fresh name, and the unlink below clears a kept list so that later cases
        // do not process it again.
        const std::string w = Work(c.kind, "w" + std::to_string(n++), c.text);
        ProcessRmDir(data_ + "/rm");
        EXPECT_EQ(Exists(w), c.kept) << c.kind << " " << c.text;
        unlink(w.c_str());
    }
}

// Only a view store that is not there has nothing to rotate; one that is
// there but cannot be opened keeps its list for the next pass.
TEST_F(RmDir, AViewStoreThatCannotBeOpenedKeepsTheRotationList)
{
    fs::create_directories(db::ViewDir(data_, 4));
    // The store's name links to itself, so opening it fails with ELOOP although the directory
    // entry exists, unlike view 99, which has nothing there.
    ASSERT_EQ(symlink(db::ViewDbPath(data_, 4).c_str(), db::ViewDbPath(data_, 4).c_str()), 0);
    ASSERT_EQ(db::Manager::CreateView(5), 0);
    ASSERT_EQ(chmod(db::ViewDir(data_, 5).c_str(), 0), 0);
    // Everything else stays within reach, the list's removal included (the
    // data root too, which opening narrowed to root's own).
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(data_.c_str(), 0755), 0);
    fs::create_directories(data_ + "/rm/rotate_node");
    // Removing a list needs write permission on its folder. Without this, a list could stay merely
    // because its unlink was refused, and the view 99 case would fail.
    ASSERT_EQ(chmod((data_ + "/rm/rotate_node").c_str(), 0777), 0);

    struct Case { const char* what; uint64_t view; bool kept; };
    const Case cases[] = {
        {"store on a symbolic link loop", 4, true},
        {"store in a folder that cannot be read", 5, true},
        {"no such store", 99, false},
    };
    for (const Case& c : cases) {
        const std::string w = Work("rotate_node", "w", "(" + std::to_string(c.view) + ", 5, 0)\n");
        {
            // Root ignores permission bits, so mode 0 on view 5's folder only bites while this
            // object lives. The block ends it before the checks and the next case's setup.
            UnprivilegedFiles unprivileged;
            ProcessRmDir(data_ + "/rm");
        }
        EXPECT_EQ(Exists(w), c.kept) << c.what;
        unlink(w.c_str());
    }
    chmod(db::ViewDir(data_, 5).c_str(), 0755);
}
