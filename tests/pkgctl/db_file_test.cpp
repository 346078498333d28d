/*
 * Checks the object path layout, the file store of a sync folder and the manager's folder lookups
 * on real stores in a scratch root. The fixture registers sf-1 for view 3, binds files_ to it and
 * then inserts rows over a second connection, so the tests read through files_ what was written
 * beside it. Stored ids become paths under the folder's repository, which here is the data root
 * itself.
 */
#include "db_fixture.h"
#include "pkgctl/db/errors.h"

namespace {

class FileDbTest : public DbFixture {
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        repo_ = root_;
        ASSERT_EQ(0, db::Manager::CreateView(3));
        ASSERT_EQ(0, db::Manager::AddSyncFolder("sf-1", 3, repo_));
        // AddSyncFolder has to come first: with false as third argument GetFileDB answers
        // kErrNoEntry for an unregistered folder, as sf-2 shows below.
        ASSERT_EQ(0, db::Manager::GetFileDB("sf-1", files_, false, ""));
        std::string fdb = db::FileDbPath(root_, "sf-1");
        // File 10: base 65 with deltas 7, 8, 9 applied in that order.
        Sql(fdb, "INSERT INTO file (id, base_id) VALUES (10, 65), (11, 4096);"
                 "INSERT INTO file_delta (file_id, seq, delta_id) VALUES (10, 2, 8), (10, 1, 7), (10, 3, 9);");
    }

    std::string repo_;
    db::FileDBInterface files_;
};

TEST(DbLayout, ObjectIdsAndUuids)
{
    EXPECT_EQ(".0", db::EncodeObjectId(0));
    EXPECT_EQ(".1", db::EncodeObjectId(1));
    EXPECT_EQ("._", db::EncodeObjectId(63));
    // An id is written in base 64, one digit per path part, and the last digit gets a dot. So 64
    // is 1 and 0, giving 1/.0, and the file .1 can stand beside the folder 1. The largest id has
    // 64 bits, 4 for the leading f and 6 for each of the ten digits after it.
    EXPECT_EQ("1/.0", db::EncodeObjectId(64));
    EXPECT_EQ("1/.1", db::EncodeObjectId(65));
    EXPECT_EQ("1/0/.0", db::EncodeObjectId(4096));
    EXPECT_EQ("f/_/_/_/_/_/_/_/_/_/._", db::EncodeObjectId(UINT64_MAX));
    EXPECT_EQ("/vol/r/delta/1/.1", db::RepoObjectPath("/vol/r", "delta", 65));
    EXPECT_TRUE(db::IsValidUuid("0a1b-C2_d.e"));
    for (std::string bad : {std::string(), std::string(".."), std::string(".hidden"), std::string("a/b"),
                            std::string("../x"), std::string("a b"), std::string(256, 'a')})
        EXPECT_FALSE(db::IsValidUuid(bad)) << bad;
}

TEST_F(FileDbTest, PatchFilesComeInChainOrder)
{
    std::string base;
    std::vector<std::string> deltas;
    // The rows went in with seq 2, 1, 3, so this order can only come from sorting by seq.
    ASSERT_EQ(0, files_.GetPatchFiles(10, base, deltas));
    EXPECT_EQ(repo_ + "/repo/1/.1", base);
    // The last element is applied first.
    EXPECT_EQ((std::vector<std::string>{repo_ + "/delta/.9", repo_ + "/delta/.8", repo_ + "/delta/.7"}), deltas);
    // deltas still holds the three paths of file 10, so the empty result shows that the call
    // clears it.
    ASSERT_EQ(0, files_.GetPatchFiles(11, base, deltas));
    EXPECT_EQ(repo_ + "/repo/1/0/.0", base);
    EXPECT_TRUE(deltas.empty());
    EXPECT_EQ(db::kErrNoEntry, files_.GetPatchFiles(12, base, deltas));

    EXPECT_EQ(0, files_.MarkBaseFileDeleted(11));
    EXPECT_EQ(0, files_.MarkBaseFileDeleted(11));
    EXPECT_EQ(0, files_.MarkBaseFileDeleted(999));
    EXPECT_EQ(db::kErrNoEntry, files_.GetPatchFiles(11, base, deltas));
}

TEST_F(FileDbTest, DereferenceKeepsFilesThatVersionsStillUse)
{
    db::ViewDBInterface view;
    ASSERT_EQ(0, db::Manager::GetViewDB(3, view));
    uint64_t node = AddNode(3, view.getRootNodeId(), "f", 0);
    AddVersion(3, node, 1, 0, "sf-1", 10);
    std::string base;
    std::vector<std::string> deltas;
    // DereferenceFile returns 0 whether it drops the file or keeps it; only the lookup that
    // follows tells which.
    EXPECT_EQ(0, files_.DereferenceFile(10));
    EXPECT_EQ(0, files_.GetPatchFiles(10, base, deltas)) << "still used by version 1";
    EXPECT_EQ(0, files_.DereferenceFile(11));
    EXPECT_EQ(0, files_.DereferenceFile(11)) << "a repeat succeeds";
    EXPECT_EQ(db::kErrNoEntry, files_.GetPatchFiles(11, base, deltas));
    Sql(db::ViewDbPath(root_, 3), "DELETE FROM version;");
    EXPECT_EQ(0, files_.DereferenceFile(10));
    EXPECT_EQ(db::kErrNoEntry, files_.GetPatchFiles(10, base, deltas));
    // The file's delta rows went with it.
    sqlite3* handle = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db::FileDbPath(root_, "sf-1").c_str(), &handle));
    {
        // The block ends the statement before sqlite3_close, which refuses a connection with
        // unfinalized statements.
        db::Statement q(handle, "SELECT count(*) FROM file_delta;");
        ASSERT_EQ(SQLITE_ROW, q.Step());
        EXPECT_EQ(0, q.Int(0));
    }
    sqlite3_close(handle);
}

TEST_F(FileDbTest, SyncFolderLookups)
{
    // An unknown or malformed uuid is no error here: the call succeeds and overwrites the old text
    // with an empty path.
    std::string repo = "stale";
    ASSERT_EQ(0, db::Manager::GetRepoPathByUuid("sf-1", repo));
    EXPECT_EQ(repo_, repo);
    ASSERT_EQ(0, db::Manager::GetRepoPathByUuid("unknown", repo));
    EXPECT_EQ("", repo);
    ASSERT_EQ(0, db::Manager::GetRepoPathByUuid("../../etc", repo));
    EXPECT_EQ("", repo);
    EXPECT_EQ(repo_ + "/repo/1/.1", db::Manager::GetFilePath("sf-1", 65));
    EXPECT_EQ("", db::Manager::GetFilePath("unknown", 65));

    db::FileDBInterface other;
    EXPECT_EQ(db::kErrNoEntry, db::Manager::GetFileDB("sf-2", other, false, ""));
    // The uuid is checked even when creation is allowed, so a path cannot pass as a name.
    EXPECT_EQ(db::kErrInvalidArgument, db::Manager::GetFileDB("../sf-1", other, true, "/x"));
    ASSERT_EQ(0, db::Manager::GetFileDB("sf-2", other, true, "/elsewhere"));
    EXPECT_EQ("sf-2", other.GetUuid());
    ASSERT_EQ(0, db::Manager::GetRepoPathByUuid("sf-2", repo));
    EXPECT_EQ("/elsewhere", repo);
    other.Return();
    EXPECT_FALSE(other.IsBound());
    std::string base;
    std::vector<std::string> deltas;
    EXPECT_EQ(db::kErrInvalidArgument, other.GetPatchFiles(10, base, deltas));

    int count = 0;
    ASSERT_EQ(0, db::Manager::GetDefaultRotateCount(count));
    EXPECT_EQ(32, count);
}

}  // namespace
