// "restore_node" through the handler on the sample appliance: alice's home
// (view 2) holds a file with three versions, a live folder and a removed
// folder tree; outside tools (stat, find, sqlite3) judge.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "adminapi/handler_fixture.h"
#include "content/restore_progress.h"
#include "support/standin_daemon.h"
#include "pkgctl/package_paths.h"
#include "support/command_output.h"
#include "support/other_user.h"
#include "support/text_file.h"

namespace {

// A folder has a version record of its own (no content).
constexpr const char* kHomeTree = R"({"views": [{"view_id": 2, "nodes": [
  {"path": "/docs", "dir": true, "uid": 1025, "mode": "0x755", "versions": [{}]},
  {"path": "/docs/a.txt", "uid": 1025, "mode": "0x640", "versions": [
    {"sync_id": 11, "content": "first", "mtime": 1600000100},
    {"sync_id": 12, "content": "second", "mtime": 1600000200},
    {"sync_id": 13, "content": "third", "mtime": 1600000300}]},
  {"path": "/docs/clash.txt", "uid": 1025, "versions": [{"content": "clash"}]},
  {"path": "/gone", "dir": true, "removed": true, "uid": 1025, "mode": "0x700", "mtime": 1600000400,
   "versions": [{}]},
  {"path": "/gone/in.txt", "removed": true, "uid": 1025, "mode": "0x600",
   "versions": [{"content": "inside", "mtime": 1600000500}]},
  {"path": "/gone/deeper", "dir": true, "removed": true, "uid": 1025, "mode": "0x750", "versions": [{}]},
  {"path": "/gone/deeper/leaf.txt", "removed": true, "uid": 1025, "mode": "0x644",
   "versions": [{"content": "leaf", "mtime": 1600000600}]}]}]})";

}  // namespace

class RestoreNodeTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        // The cache daemon tells who the caller is and whether a shared
        // folder is mounted.
        cache_ = std::make_unique<StandInDaemon>("memokeepd");
        ASSERT_TRUE(cache_->Ready());
        ids_ = Seed(kHomeTree);
        ASSERT_TRUE(ids_.isObject());
        WriteText(EnabledMarkerPath(), "");  // the package is enabled and ready
        WriteText(EnableStatusPath(), "status=\"done\"\n");
        // On disk: the live part of the tree, alice's; a folder where the
        // store has the file clash.txt.
        WriteText(Home() + "/docs/a.txt", "third");
        ASSERT_EQ(CommandOutput("mkdir -p '" + Home() + "/docs/clash.txt' && chown -R 1025 '" + Home() +
                                "' && echo ok"),
                  "ok\n");
        LogIn("alice");
    }
    std::string Home() const { return root_.Under("/volume1/homes/alice"); }
    std::string Id(const char* path) const { return std::to_string(ids_["2"][path].asUInt64()); }
    Json::Value Restore(const std::string& node, const std::string& target = "alice")
    {
        Json(R"({"action":"restore_node","target":")" + target + R"(","nodes":[)" + node + "]}");
        return Run();
    }
    // owner, mode, modification time and content of every file under the
    // home, the working folders excluded.
    std::string Tree() const
    {
        return CommandOutput("cd '" + Home() +
                             "' && find . -path ./@xadir -prune -o -printf '%p %U %m %T@\\n' | sort && "
                             "find . -path ./@xadir -prune -o -type f -exec sh -c 'echo {}: $(cat {})' \\;");
    }
    std::string Audit() const { return Sql("log-db.sqlite", "SELECT type, username, view_id, s_args, p_args FROM log"); }
    std::string ProgressFile() const { return root_.Under("/tmp/pelq_restore_progress"); }
    // What a finished restore leaves: no progress file, no working folder.
    void ExpectCleanedUp() const
    {
        EXPECT_NE(access(ProgressFile().c_str(), F_OK), 0) << "the progress file goes with the restore";
        EXPECT_EQ(CommandOutput("ls -A '" + Home() + "/@xadir/@tmp' 2>/dev/null"), "") << "no working folder left";
    }
    Json::Value ids_;
    std::unique_ptr<StandInDaemon> cache_;
};

TEST_F(RestoreNodeTest, FileVersionReplacesTheFileWithItsOwnerModeAndTime)
{
    // The version the file has already: nothing to do, nothing recorded.
    const std::string before = Tree();
    Json::Value reply = Restore(R"({"node_id":")" + Id("/docs/a.txt") + R"(","sync_id":"13","name":"a.txt"})");
    EXPECT_EQ(reply, ParseJson(R"({"success":true})"));
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(Audit(), "");

    reply = Restore(R"({"node_id":")" + Id("/docs/a.txt") +
                    R"(","path":"docs/a.txt","sync_id":"11","name":"a.txt","is_dir":false})");
    EXPECT_EQ(reply, ParseJson(R"({"success":true})"));
    EXPECT_EQ(ReadText(Home() + "/docs/a.txt"), "first");
    EXPECT_EQ(CommandOutput("stat -c '%u %a %Y' '" + Home() + "/docs/a.txt'"), "1025 640 1600000100\n");
    EXPECT_EQ(Audit(), "4|alice|2|[\"/docs/a.txt\"]|[\"" + Id("/docs/a.txt") + "\",\"0\"]\n");
    ExpectCleanedUp();

    // Beside it under another name, by path alone.
    reply = Restore(R"({"path":"/docs/a.txt","sync_id":"12","name":"a (1).txt"})");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(ReadText(Home() + "/docs/a (1).txt"), "second");
    EXPECT_EQ(ReadText(Home() + "/docs/a.txt"), "first");
    // The version the file has already, under another name: a copy.
    reply = Restore(R"({"path":"/docs/a.txt","sync_id":"13","name":"a (2).txt"})");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(ReadText(Home() + "/docs/a (2).txt"), "third");
}

TEST_F(RestoreNodeTest, RemovedFolderComesBackWithItsTree)
{
    Json::Value reply =
        Restore(R"({"node_id":")" + Id("/gone") + R"(","path":"/gone","name":"gone","is_dir":true})");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(CommandOutput("cd '" + Home() + "/gone' && find . -printf '%p %U %m\\n' | sort"),
              ". 1025 700\n./deeper 1025 750\n./deeper/leaf.txt 1025 644\n./in.txt 1025 600\n");
    EXPECT_EQ(ReadText(Home() + "/gone/deeper/leaf.txt"), "leaf");
    EXPECT_EQ(ReadText(Home() + "/gone/in.txt"), "inside");
    EXPECT_EQ(Audit(), "4|alice|2|[\"/gone\"]|[\"" + Id("/gone") + "\",\"1\"]\n");
    ExpectCleanedUp();
}

TEST_F(RestoreNodeTest, RefusalsLeaveTheSyncedFolderAsItWas)
{
    struct Case {
        std::string nodes;   // the "nodes" array's elements
        std::string target;
        const char* key;     // "" for a refusal without "errinfo"
    };
    const Case cases[] = {
        {R"({"path":"/docs/a.txt","name":"a.txt"},{"path":"/gone","name":"gone","is_dir":true})", "alice", ""},
        {"", "alice", ""},
        {R"({"path":"/docs","name":"docs","is_dir":true})", "alice", "restore_conflict"},
        {R"({"path":"/docs/clash.txt","name":"clash.txt"})", "alice", "restore_conflict"},
        {R"({"path":"/docs/a.txt","sync_id":"11","name":"a.txt"})", "", "error_not_mounted"},
        {R"({"node_id":"987654","name":"x"})", "alice", ""},
        {R"({"node_id":"abc","path":"/docs/a.txt","name":"a.txt"})", "alice", ""},
        // An id is judged at its own path, never at one the request states.
        {R"({"node_id":")" + Id("/gone/in.txt") + R"(","path":"/docs/a.txt","name":"in.txt"})", "alice", ""},
        // One plain name in the node's own folder.
        {R"({"path":"/docs/a.txt","sync_id":"11","name":"../../escape.txt"})", "alice", ""},
        {R"({"path":"/docs/a.txt","sync_id":"11","name":"sub/a.txt"})", "alice", ""},
        {R"({"path":"/docs/a.txt","sync_id":"11","name":""})", "alice", ""},
        {R"({"path":"/docs/a.txt","sync_id":"-1","name":"a.txt"})", "alice", ""},
    };
    const std::string before = Tree();
    for (const Case& c : cases) {
        Json::Value reply = Restore(c.nodes, c.target);
        EXPECT_EQ(reply["success"], false) << c.nodes << reply;
        if (*c.key)
            EXPECT_EQ(reply["errinfo"]["key"], c.key) << c.nodes << reply;
        else
            EXPECT_FALSE(reply.isMember("errinfo")) << c.nodes << reply;
        EXPECT_EQ(Tree(), before) << c.nodes;
        ExpectCleanedUp();
    }
    EXPECT_EQ(Audit(), "");
    EXPECT_EQ(CommandOutput("find '" + root_.path() + "' -name escape.txt"), "");
}

// A restore of another process: a child that claims the progress as the
// action does and holds it until it is killed.
class OtherRestore {
public:
    OtherRestore()
    {
        int report[2];
        if (pipe(report) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            const char claimed = static_cast<char>(ClaimProgress(RestoreProgressPath(), {9, 4, 1}));
            (void)!write(report[1], &claimed, 1);
            pause();
            _exit(0);
        }
        close(report[1]);
        char claimed = 1;
        claimed_ = pid_ > 0 && read(report[0], &claimed, 1) == 1 && claimed == 0;
        close(report[0]);
    }
    ~OtherRestore() { Kill(); }
    bool Claimed() const { return claimed_; }
    pid_t pid() const { return pid_; }
    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool claimed_ = false;
};

TEST_F(RestoreNodeTest, OneRestoreAtATimeAndAKilledOneBlocksNothing)
{
    const std::string node = R"({"path":"/docs/a.txt","sync_id":"11","name":"a.txt"})";
    // A running restore of another process: refused, its file left as it is.
    OtherRestore running;
    ASSERT_TRUE(running.Claimed());
    const std::string record = ReadText(ProgressFile());
    Json::Value reply = Restore(node);
    EXPECT_EQ(reply["errinfo"]["key"], "restore_single_task") << reply;
    EXPECT_EQ(ReadText(ProgressFile()), record);
    EXPECT_EQ(ReadText(Home() + "/docs/a.txt"), "third");

    // Killed: its file and its working folder are taken over.
    const pid_t gone = running.pid();
    running.Kill();
    WriteText(Home() + "/@xadir/@tmp/Tarnwell." + std::to_string(gone) + ".1.kill9X/a.txt", "half");
    reply = Restore(node);
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(ReadText(Home() + "/docs/a.txt"), "first");
    ExpectCleanedUp();
}

TEST_F(RestoreNodeTest, OthersMayRestoreOnlyWhereTheyMayWrite)
{
    // The shared folder docs: its file belongs to root and only root may
    // write it.
    ASSERT_TRUE(Seed(R"({"views": [{"view_id": 3, "nodes": [{"path": "/readme.txt", "mode": "0x644",
        "versions": [{"sync_id": 21, "content": "old"}, {"sync_id": 22, "content": "new"}]}]}]})")
                    .isObject());
    const std::string readme = root_.Under("/volume1/docs/readme.txt");
    WriteText(readme, "new");
    const std::string node = R"({"path":"/readme.txt","sync_id":"21","name":"readme.txt"})";
    Json::Value reply = Restore(node, "@docs");
    EXPECT_EQ(reply["errinfo"]["key"], "error_privilege_not_enough") << reply;
    EXPECT_EQ(ReadText(readme), "new");
    LogIn("admin");
    reply = Restore(node, "@docs");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(ReadText(readme), "old");
}

TEST_F(RestoreNodeTest, AFolderLinkedOutOfTheSyncedFolderIsNotFollowed)
{
    // An administrator skips the node checks: only the destination's own
    // check stands between the restore and the folder the link names.
    ASSERT_TRUE(Seed(R"({"views": [{"view_id": 3, "nodes": [{"path": "/out/x.txt",
        "versions": [{"content": "x"}]}]}]})")
                    .isObject());
    const std::string elsewhere = root_.Under("/elsewhere");
    ASSERT_EQ(CommandOutput("mkdir -p '" + elsewhere + "' && ln -s '" + elsewhere + "' '" +
                            root_.Under("/volume1/docs/out") + "' && echo ok"),
              "ok\n");
    LogIn("admin");
    Json::Value reply = Restore(R"({"path":"/out/x.txt","name":"x.txt"})", "@docs");
    EXPECT_EQ(reply["errinfo"]["key"], "err_sys") << reply;
    EXPECT_EQ(CommandOutput("ls -A '" + elsewhere + "'"), "");
    EXPECT_NE(access(ProgressFile().c_str(), F_OK), 0);
}

TEST_F(RestoreNodeTest, ItemsOfARemovedFolderBringTheFolderBack)
{
    // A folder of the removed folder: the folder comes back around it.
    Json::Value reply = Restore(R"({"path":"/gone/deeper","name":"deeper","is_dir":true})");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(CommandOutput("cd '" + Home() + "/gone' && find . -printf '%p %U %m\\n' | sort"),
              ". 1025 700\n./deeper 1025 750\n./deeper/leaf.txt 1025 644\n");
    EXPECT_EQ(ReadText(Home() + "/gone/deeper/leaf.txt"), "leaf");
    EXPECT_EQ(CommandOutput("stat -c %Y '" + Home() + "/gone'"), "1600000400\n");
    ExpectCleanedUp();

    // One file of it, with the folder gone again.
    ASSERT_EQ(CommandOutput("rm -r '" + Home() + "/gone' && echo ok"), "ok\n");
    reply = Restore(R"({"path":"/gone/in.txt","name":"in.txt"})");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(CommandOutput("cd '" + Home() + "/gone' && find . -printf '%p %U %m\\n' | sort"),
              ". 1025 700\n./in.txt 1025 600\n");
    EXPECT_EQ(ReadText(Home() + "/gone/in.txt"), "inside");
    EXPECT_EQ(Audit(), "4|alice|2|[\"/gone/deeper\"]|[\"" + Id("/gone/deeper") + "\",\"1\"]\n" +
                           "4|alice|2|[\"/gone/in.txt\"]|[\"" + Id("/gone/in.txt") + "\",\"0\"]\n");
    ExpectCleanedUp();
}

TEST_F(RestoreNodeTest, ALinkWhereARemovedFolderWouldGoIsNotFollowed)
{
    // Even a link to a folder of the same home leads nowhere.
    ASSERT_EQ(CommandOutput("ln -s docs '" + Home() + "/gone' && echo ok"), "ok\n");
    const std::string before = Tree();
    for (const char* node : {R"({"path":"/gone/in.txt","name":"in.txt"})",
                             R"({"path":"/gone/deeper","name":"deeper","is_dir":true})"}) {
        Json::Value reply = Restore(node);
        EXPECT_EQ(reply["errinfo"]["key"], "err_sys") << node << reply;
        EXPECT_EQ(Tree(), before) << node;
        ExpectCleanedUp();
    }
    EXPECT_EQ(CommandOutput("readlink '" + Home() + "/gone'"), "docs\n");
    EXPECT_EQ(Audit(), "");
}

// Another user came first to the progress file's name in /tmp (1777): her
// record naming a running restore, the same under her shared flock, her
// link. The restore still claims the progress and runs, never through her
// link, and leaves nothing at the name.
TEST_F(RestoreNodeTest, WhatAnotherUserPutsAtTheProgressNameStopsNoRestore)
{
    ShareScratchTmp(root_);
    const std::string outside = root_.Under("/etc/made-through-her-link");
    const std::string running = "status = 1\ntotal = 9\ncurrent = 4\npid = " + std::to_string(getpid()) + "\n";
    // The version each plant's restore brings back: the first, then the
    // second over it, then the first again.
    const struct {
        const char* sync_id;
        const char* content;
    } versions[] = {{"11", "first"}, {"12", "second"}, {"11", "first"}};
    const std::vector<PlantOfHers> plants = PlantsOfHers(ProgressFile(), running, outside);
    ASSERT_EQ(std::size(versions), plants.size());
    for (std::size_t i = 0; i < plants.size(); ++i) {
        const PlantOfHers& c = plants[i];
        const auto& version = versions[i];
        SCOPED_TRACE(c.what);
        std::optional<OtherUserFlock> hers;
        ASSERT_TRUE(c.Put(ProgressFile(), hers));
        const std::string node =
            R"({"node_id":")" + Id("/docs/a.txt") + R"(","sync_id":")" + version.sync_id + R"(","name":"a.txt"})";
        Json::Value reply;
        if (hers)
            EXPECT_TRUE(hers->EndsWhileHeld([&] { reply = Restore(node); })) << "the restore waited on her flock";
        else
            reply = Restore(node);
        EXPECT_EQ(reply["success"], true) << reply;
        EXPECT_EQ(ReadText(Home() + "/docs/a.txt"), version.content);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside))) << "made through her link";
        ExpectCleanedUp();
    }
}
