/*
 * Runs JSON scenarios through the seeder and checks the result by reading it back through the
 * package's own database managers and straight from the files on disk. Each test seeds a fresh
 * scratch root first and only then initializes the manager it needs on that root. Ids assigned
 * while seeding and the reason for a refusal come back through fixture members, which the tests
 * compare with what the stores hold. The last test runs the built command-line program instead, so
 * argument handling, printed output and exit status are covered as well.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "appliance/seed/seeder.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"
#include "support/scratch_root.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A helper that returns a value cannot use the ASSERT macros, so bad JSON marks the test failed
// and whatever was parsed is still returned.
Json::Value Parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors;
    return v;
}

class SeedToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        options_.root = scratch_.path() + "/vol/@tarnwell/@sync";
        options_.base_dir = scratch_.path();
        // Relative content_file names in a scenario are looked up under base_dir, so this file is
        // what "d1.bin" refers to.
        std::ofstream(scratch_.path() + "/d1.bin") << "first delta";
    }
    void TearDown() override
    {
        db::Manager::Destroy(true);
        db::LogManager::Destroy();
        UserManager::Destroy();
    }
    int Seed(const std::string& text)
    {
        // Starting from an empty value means that ids_ holds nothing from an earlier call in the
        // same test.
        ids_ = Json::Value();
        return SeedScenario(Parse(text), options_, ids_, error_);
    }

    ScratchRoot scratch_;
    SeedOptions options_;
    Json::Value ids_;
    std::string error_;
};

TEST_F(SeedToolTest, ViewsFilesAndRepositoryObjects)
{
    ASSERT_EQ(0, Seed(R"({
      "users": [{"name": "alice", "uid": 1001, "gid": 100, "watch_path": "/w/alice"},
                {"name": "photo", "type": 1, "attribute": 8, "watch_path": "/w/photo"}],
      "rotate_counts": [{"view_id": 0, "count": 4}],
      "views": [{"view_id": 1, "rotate_count": 3, "nodes": [
        {"path": "/docs/a.txt", "removed": true, "versions": [
           {"content": "one", "updater": "alice"}, {"content": "two"}, {"removal": true}]},
        {"path": "/docs/b.txt", "id": 40, "versions": [
           {"sync_id": 90, "base": {"content": "base", "object_id": 64}, "size": 11,
            "deltas": [{"content_file": "d1.bin"}, {"content": "second delta"}],
            "mac_attr": {"content": "AD", "marker": "x"}}]}],
        "generate": [{"parent": "/big", "count": 3, "name": "f{i}", "width": 2, "mtime": 10}]}],
      "objects": [{"sync_folder": "sf-1", "kind": "node_delta", "id": 65, "content": "nd"}]
    })")) << error_;
    ASSERT_EQ(0, db::Manager::Initialize(options_.root));
    db::ViewDBInterface view;
    ASSERT_EQ(0, db::Manager::GetViewDB(1, view));
    db::Node a;
    ASSERT_EQ(0, view.QueryNode("/docs/a.txt", a, 0));
    EXPECT_EQ(db::kNodeRemoved, a.flags);
    // The removal counts as a version of its own, so there are three. The size stays that of the
    // last real content, "two", which is 3 bytes.
    EXPECT_EQ(3u, a.ver_cnt);
    EXPECT_EQ(3u, a.size);
    // Ids are keyed by the view id as a string, then by the node path.
    EXPECT_EQ(a.id, ids_["1"]["/docs/a.txt"].asUInt64());
    std::vector<db::Version> versions;
    ASSERT_EQ(0, view.ListVersion(a.id, versions, 1));
    ASSERT_EQ(3u, versions.size());
    // Versions are expected oldest first: the one by alice at index 0, the removal at index 2.
    EXPECT_EQ("alice", versions[0].updater);
    EXPECT_EQ(db::kVersionRemoval, versions[2].flags);

    db::FileDBInterface files;
    ASSERT_EQ(0, db::Manager::GetFileDB(versions[1].file_uuid, files, false, ""));
    std::string base;
    std::vector<std::string> deltas;
    ASSERT_EQ(0, files.GetPatchFiles(versions[1].file_id, base, deltas));
    EXPECT_EQ("two", ReadFile(base));
    EXPECT_TRUE(deltas.empty());

    db::Version b;
    ASSERT_EQ(0, view.OpenVersion(40, 90, b));
    // The size is taken from the scenario, not from the content: "base" has only 4 bytes, and the
    // deltas are plain text that could not be applied to work it out.
    EXPECT_EQ(11u, b.size);
    // The handle opened for a version of a.txt is used again, which relies on both files of view 1
    // sharing one file database.
    ASSERT_EQ(0, files.GetPatchFiles(b.file_id, base, deltas));
    // Object 64 lands in folder 1 as .0, and object 65 below in folder 1 as .1, as the quotient
    // and remainder of a division by 64 would give.
    EXPECT_EQ(options_.root + "/repo/1/.0", base);
    EXPECT_EQ("base", ReadFile(base));
    ASSERT_EQ(2u, deltas.size());
    EXPECT_EQ("second delta", ReadFile(deltas[0])) << "applied last, listed first";
    EXPECT_EQ("first delta", ReadFile(deltas[1]));
    EXPECT_EQ("x", b.mac_attr);
    EXPECT_EQ("AD", ReadFile(db::Manager::GetFilePath(b.mac_attr_uuid, b.mac_attr_id)));
    EXPECT_EQ("nd", ReadFile(options_.root + "/node_delta/1/.1"));

    db::SearchNodeFilter f;
    // No node entry names /big; it exists because the generate entry needs it as a parent.
    db::Node big;
    ASSERT_EQ(0, view.QueryNode("/big", big, 0));
    f.node_id = big.id;
    std::vector<db::Node> listed;
    ASSERT_EQ(0, view.SearchNode(f, listed));
    ASSERT_EQ(3u, listed.size());
    // Numbering starts at 0 and is padded to two digits, so the third file is f02, with mtime 10 +
    // 2 = 12.
    EXPECT_EQ("/big/f02", listed[2].path);
    EXPECT_EQ(12u, listed[2].mtime);
    int count = 0;
    ASSERT_EQ(0, view.GetRotateCount(count));
    EXPECT_EQ(3, count);

    db::Manager::Destroy(true);
    ASSERT_EQ(0, UserManager::Initialize(options_.root + "/user-db.sqlite"));
    UserInfo photo;
    ASSERT_EQ(0, UserManager::GetShareUser("photo", photo));
    // The scenario gives photo no view id; as the second user it gets 2.
    EXPECT_EQ(2u, photo.view_id);
    EXPECT_EQ(8, photo.attribute);
    // This call answers 1, not 0, when a count is found. The variable still holds 3 from the
    // view's own count, so the 4 has to come from the entry for view 0.
    ASSERT_EQ(1, UserManager::GetCustomizedRotateCount(0, count));
    EXPECT_EQ(4, count);
}

// A removed folder and a live one of the same path each keep their own
// children; a path is looked up as its live node.
TEST_F(SeedToolTest, RemovedAndLiveNodesOfOnePath)
{
    ASSERT_EQ(0, Seed(R"({"views": [{"view_id": 4, "nodes": [
        {"path": "/d", "dir": true, "removed": true},
        {"path": "/d/old.txt", "removed": true},
        {"path": "/d", "dir": true},
        {"path": "/d/new.txt"}]}]})")) << error_;
    ASSERT_EQ(0, db::Manager::Initialize(options_.root));
    db::ViewDBInterface view;
    ASSERT_EQ(0, db::Manager::GetViewDB(4, view));
    db::Node live;
    ASSERT_EQ(0, view.QueryNode("/d", live, 0));
    EXPECT_EQ(0u, live.flags & db::kNodeRemoved);
    db::SearchNodeFilter f;
    f.node_id = live.id;
    std::vector<db::Node> children;
    ASSERT_EQ(0, view.SearchNode(f, children));
    // A single child shows that old.txt was not attached to the live folder, although both folders
    // have the path /d.
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ("new.txt", children[0].name);
    db::Node old;
    ASSERT_EQ(0, view.QueryNode("/d/old.txt", old, 0));
    EXPECT_NE(live.id, old.parent_id);
    // Comparing the whole value also proves that no flag besides the directory one is set.
    EXPECT_EQ(db::kNodeDirectory, live.flags);
}

TEST_F(SeedToolTest, LogsRulesAndWorkLists)
{
    ASSERT_EQ(0, Seed(R"({
      "log_rules": {"count": {"enabled": true, "value": 2}},
      "logs": [{"type": 4, "uid": 7, "username": "alice", "view_id": 3, "share_name": "alice",
                "time": 50, "s": ["/a \"b\""], "p": ["12", "0"]}],
      "log_generate": [{"count": 4, "type": 1, "time": 100, "time_step": 10}],
      "work_lists": [{"kind": "rotate_node", "name": "w1", "text": "(3, 4, 0)\n", "records": [[3, 5, 1]]},
                     {"kind": "deref_file", "name": "w2", "records": [["sf-3", 9]]}]
    })")) << error_;
    // The literal text comes first and the records follow, one parenthesized line each. Strings in
    // records are written without quotes, as w2 shows.
    EXPECT_EQ("(3, 4, 0)\n(3, 5, 1)\n", ReadFile(options_.root + "/rm/rotate_node/w1"));
    EXPECT_EQ("(sf-3, 9)\n", ReadFile(options_.root + "/rm/deref_file/w2"));
    ASSERT_EQ(0, db::LogManager::Initialize(options_.root));
    db::LogManager log;
    db::LogFilter f;
    f.is_admin = true;
    f.whole_log = true;
    std::vector<db::Log> entries;
    ASSERT_EQ(0, log.SearchLog(f, entries));
    // One explicit entry plus four generated ones: the count rule of 2 is stored but does not trim
    // anything while seeding.
    ASSERT_EQ(5u, entries.size());
    EXPECT_EQ((std::vector<std::string>{"/a \"b\""}), entries[0].s_args);
    // Entries come back in time order here; the last generated one is at 100 + 3 * 10 = 130.
    EXPECT_EQ(130, entries[4].time);
    int deleted = 0;
    ASSERT_EQ(0, db::LogManager::DeleteLog(1000, deleted));
    // The rule keeps 2 of the 5 entries, so 3 are deleted.
    EXPECT_EQ(3, deleted);
}

TEST_F(SeedToolTest, BadScenariosAreRefusedWithAReason)
{
    // The reason is a fragment of the expected message. Each row has a different one, so a message
    // left in error_ by an earlier row would not pass for the current one.
    struct Case {
        const char* scenario;
        const char* reason;
    } cases[] = {
        {R"([1])", "JSON object"},
        {R"({"views": [{"nodes": []}]})", "view_id"},
        {R"({"views": [{"view_id": 1, "nodes": [{"path": "/a/../b"}]}]})", "bad node path"},
        {R"({"views": [{"view_id": 1, "nodes": [{"path": "/a", "versions": [{"content_file": "missing"}]}]}]})",
         "cannot read content_file"},
        {R"({"views": [{"view_id": 1, "sync_folder": "../x"}]})", "bad sync folder"},
        {R"({"work_lists": [{"kind": "rotate_node", "name": "../x"}]})", "bad work list name"},
        {R"({"work_lists": [{"kind": "passwd", "name": "x"}]})", "bad work list kind"},
        {R"({"objects": [{"sync_folder": "nowhere", "id": 1, "content": "x"}]})", "no repository"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, Seed(c.scenario)) << c.scenario;
        EXPECT_NE(std::string::npos, error_.find(c.reason)) << c.scenario << ": " << error_;
    }
}

TEST_F(SeedToolTest, TheProgramReadsAFileAndPrintsIds)
{
    std::string scenario = scratch_.path() + "/s.json";
    // The temporary stream is closed at the end of this statement, so the scenario is fully on
    // disk before the program starts.
    std::ofstream(scenario) << R"({"views": [{"view_id": 5, "nodes": [{"path": "/x", "id": 77}]}]})";
    std::string command = "'" + BuildDir() + "/appliance/seed/tarnwell-seed' --ids '" + scenario + "' '" +
                          options_.root + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char buf[256] = {0};
    // One byte is held back for the terminator. The read goes on until the program closes its
    // output or 255 bytes have arrived; the expected line has 16.
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    // Besides giving the exit status, pclose waits for the program to end.
    EXPECT_EQ(0, pclose(p));
    EXPECT_EQ("{\"5\":{\"/x\":77}}\n", std::string(buf, n));
    // Run without arguments it has to fail. A missing binary would give a nonzero status too, but
    // the checks above have already shown that it runs.
    EXPECT_NE(0, system(("'" + BuildDir() + "/appliance/seed/tarnwell-seed' 2>/dev/null").c_str()));
}

}  // namespace
