#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "adminapi/cgi_test_util.h"
#include "adminapi/handler_fixture.h"
#include "adminapi/tarnwell_handler.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/user_manager.h"
#include "platform/acl_chain.h"
#include "platform/sdk_acl.h"
#include "support/command_output.h"
#include "support/standin_daemon.h"
#include "support/text_file.h"
#include "support/zip_entries.h"

namespace {

// The sample trees (appliance/web/sample_root.py --trees): alice's home
// root grants nobody anything by its ACL (only the full-control entry of the
// view's owner lets her in); files whose ACL or mode allow or deny her; a
// private folder (0700); removed nodes; a removed folder /lost that still
// holds a live file; nodes in the store only.
class PathPrivilegeTest : public HandlerTest {
protected:
    std::string SampleOptions() const override { return "--trees"; }
    void SetUp() override
    {
        HandlerTest::SetUp();
        ASSERT_EQ(InitializeDB(), 0);
    }

    // CheckPrivilege for `caller` on `path` of the view of account `owner`.
    bool Check(const char* caller, const char* owner, const std::string& path, bool write)
    {
        LogIn(caller);
        UserInfo target;
        UserInfo who;
        EXPECT_EQ(UserManager::GetUser(owner, target), 0);
        EXPECT_EQ(UserManager::GetUser(caller, who), 0);
        db::ViewDBInterface view;
        EXPECT_EQ(db::Manager::GetViewDB(target.view_id, view), 0);
        CapturedOutput out;
        cgi::CgiReply reply(out.stream());
        TarnwellHandler handler(reply, -1);
        return handler.CheckPrivilege(view, target, who, path, write);
    }
};

}  // namespace

TEST_F(PathPrivilegeTest, ReadAndWriteByTheChainOfAclsAndModes)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    const struct {
        const char* caller;
        const char* owner;
        const char* path;
        bool write;
        bool allowed;
    } cases[] = {
        {"alice", "alice", "/docs/report.txt", false, true},   // mode 644
        {"alice", "alice", "/docs/secret.txt", false, false},  // denied by its ACL
        {"alice", "alice", "/docs/shared.txt", false, true},   // allowed by its ACL (mode 600)
        {"alice", "alice", "/docs/broken.txt", false, false},  // unreadable ACL: mode 600 decides
        {"alice", "alice", "/private/plan.txt", false, false}, // folder 0700 not traversed
        {"alice", "alice", "/docs/ghost.txt", false, false},   // store only, mode 600
        {"alice", "alice", "/docs/old.txt", false, true},      // removed: judged by /docs
        {"alice", "alice", "/docs/nothing", false, true},      // unknown: judged by /docs
        {"alice", "alice", "/private/old.txt", false, false},  // removed: judged by /private
        // After the gap the disk judges it by the root, but the store's own
        // facts (root's, 0600) refuse it.
        {"alice", "alice", "/lost/found.txt", false, false},
        {"alice", "alice", "/", false, true},                  // the owner's full control
        {"alice", "alice", "/", true, true},
        {"alice", "alice", "/docs", true, false},              // readable, not writable
        {"alice", "alice", "/docs/shared.txt", true, false},
        {"bob", "alice", "/docs/report.txt", false, false},    // not the view's owner
        {"bob", "bob", "/notes.txt", false, true},
        {"admin", "alice", "/private/plan.txt", true, true},   // administrators pass
        // Not plain node paths: refused before any disk access.
        {"alice", "alice", "/docs/../docs/report.txt", false, false},
        {"alice", "alice", "", false, false},
        {"alice", "alice", "docs/report.txt", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.caller, c.owner, c.path, c.write), c.allowed)
            << c.caller << " " << c.path << (c.write ? " write" : " read");
}

TEST_F(PathPrivilegeTest, ACallerThatCannotBeLoadedIsDenied)
{
    // No cache daemon: nobody is loaded, so nobody passes (never uid 0).
    EXPECT_FALSE(Check("alice", "alice", "/docs/report.txt", false));
    EXPECT_FALSE(Check("alice", "alice", "/", false));
    StandInDaemon cache("memokeepd", {"get_user=ack-minus-one"});
    ASSERT_TRUE(cache.Ready());
    EXPECT_FALSE(Check("alice", "alice", "/docs/report.txt", false));
    EXPECT_TRUE(Check("admin", "alice", "/docs/report.txt", false));
}

TEST_F(PathPrivilegeTest, TheSampleStoresHoldTheFactsOfItsDisk)
{
    // Every live node that is on disk: owner, group, mode and ACL text as
    // the disk has them, so that the store's facts refuse nothing the disk
    // allows.
    int compared = 0;
    for (const auto& [view, folder] : {std::pair{2, "/volume1/homes/alice"}, std::pair{3, "/volume1/docs"},
                                       std::pair{4, "/volume1/homes/bob"}}) {
        std::istringstream rows(Sql("view/" + std::to_string(view) + "/view-db.sqlite",
                                    "SELECT path, uid, gid, mode, acl FROM node WHERE flags & 1 = 0 AND parent_id != 0"));
        for (std::string row; std::getline(rows, row);) {
            std::istringstream fields(row);
            std::string path, uid, gid, mode, acl;
            std::getline(fields, path, '|');
            std::getline(fields, uid, '|');
            std::getline(fields, gid, '|');
            std::getline(fields, mode, '|');
            std::getline(fields, acl);
            const std::string disk = root_.Under(folder + path);
            struct stat st;
            if (lstat(disk.c_str(), &st) != 0)
                continue;
            SDK::ACL on_disk;
            on_disk.Clear();
            on_disk.Get(disk);
            EXPECT_EQ(row, path + "|" + std::to_string(st.st_uid) + "|" + std::to_string(st.st_gid) + "|" +
                               std::to_string(ConvertUnixMode(st.st_mode)) + "|" + on_disk.ToString());
            ++compared;
        }
    }
    EXPECT_GE(compared, 12);
}

namespace {

// What stands at a stored node's name when it is asked for.
enum class AtTheName {
    kTheOriginal,
    kLinkToHerFile,  // the file renamed away, a link to her own file at its name
    kHerFile,        // the file renamed away, her own plain file at its name
    kHerFolder,      // a folder above renamed away, her own folder (and file) at its name
};

// Bob's folders in the shared folder docs: /team is open to everyone
// (0777) with his 0600 payroll.txt; /hr is closed (0700) and only the
// share root is writable to alice; and her own 0600 file in her home.
constexpr const char* kRenameScenario = R"({"views": [
  {"view_id": 3, "nodes": [
    {"path": "/team", "dir": true, "uid": 1027, "mode": "0x777", "versions": [{}]},
    {"path": "/team/payroll.txt", "uid": 1027, "mode": "0x600", "versions": [{"content": "payroll"}]},
    {"path": "/hr", "dir": true, "uid": 1027, "mode": "0x700", "versions": [{}]},
    {"path": "/hr/salaries.txt", "uid": 1027, "mode": "0x600", "versions": [{"content": "salaries"}]}]},
  {"view_id": 2, "nodes": [
    {"path": "/own.txt", "uid": 1025, "mode": "0x600", "versions": [{"content": "own"}]}]}]})";

class RenamedObjectTest : public PathPrivilegeTest {
protected:
    void SetUp() override
    {
        PathPrivilegeTest::SetUp();
        ASSERT_TRUE(Seed(kRenameScenario).isObject());
        PlaceAs(1027, 0777, "/volume1/docs/team", nullptr);
        PlaceAs(1027, 0600, "/volume1/docs/team/payroll.txt", "payroll");
        PlaceAs(1027, 0700, "/volume1/docs/hr", nullptr);
        PlaceAs(1027, 0600, "/volume1/docs/hr/salaries.txt", "salaries");
        PlaceAs(1025, 0600, "/volume1/homes/alice/own.txt", "own");
        chmod(root_.Under("/volume1/docs").c_str(), 0777);
    }
    // A folder (text null) or file under the root, owned by uid, with mode.
    void PlaceAs(uid_t uid, mode_t mode, const std::string& path, const char* text)
    {
        const std::string full = root_.Under(path);
        if (text)
            WriteText(full, text);
        else
            std::filesystem::create_directory(full);
        ASSERT_EQ(chown(full.c_str(), uid, -1), 0) << full;
        ASSERT_EQ(chmod(full.c_str(), mode), 0) << full;
    }
    // What alice does: `moved` (the node's file or a folder above it) is
    // renamed away and her own object is put at its name.
    void Arrange(AtTheName at, const std::string& folder, const std::string& moved, const std::string& path)
    {
        if (at == AtTheName::kTheOriginal)
            return;
        ASSERT_EQ(rename(root_.Under(folder + moved).c_str(), root_.Under(folder + moved + ".away").c_str()), 0);
        if (at == AtTheName::kLinkToHerFile)
            ASSERT_EQ(symlink(root_.Under("/volume1/homes/alice/own.txt").c_str(), root_.Under(folder + moved).c_str()),
                      0);
        if (at == AtTheName::kHerFolder)
            PlaceAs(1025, 0755, folder + moved, nullptr);
        if (at != AtTheName::kLinkToHerFile)
            PlaceAs(1025, 0644, folder + path, "hers");
    }
    void PutBack(AtTheName at, const std::string& folder, const std::string& moved)
    {
        if (at == AtTheName::kTheOriginal)
            return;
        std::filesystem::remove_all(root_.Under(folder + moved));
        ASSERT_EQ(rename(root_.Under(folder + moved + ".away").c_str(), root_.Under(folder + moved).c_str()), 0);
    }
};

}  // namespace

TEST_F(RenamedObjectTest, WhatIsPutAtANameGetsNeitherVersionsNorContent)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    const struct {
        const char* target;
        const char* folder;  // the target's folder on disk
        const char* path;
        AtTheName at;
        const char* moved;    // what alice renames away
        const char* content;  // what she may download; null: refused
    } cases[] = {
        {"alice", "/volume1/homes/alice", "/own.txt", AtTheName::kTheOriginal, "", "own"},
        {"@docs", "/volume1/docs", "/readme.txt", AtTheName::kTheOriginal, "", "readme"},
        {"@docs", "/volume1/docs", "/team/payroll.txt", AtTheName::kTheOriginal, "", nullptr},
        {"@docs", "/volume1/docs", "/team/payroll.txt", AtTheName::kLinkToHerFile, "/team/payroll.txt", nullptr},
        {"@docs", "/volume1/docs", "/team/payroll.txt", AtTheName::kHerFile, "/team/payroll.txt", nullptr},
        {"@docs", "/volume1/docs", "/hr/salaries.txt", AtTheName::kHerFolder, "/hr", nullptr},
        // Root's 0700 folder in her own home, whose name she may take.
        {"alice", "/volume1/homes/alice", "/private/plan.txt", AtTheName::kHerFolder, "/private", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.path + " " + std::to_string(static_cast<int>(c.at)));
        Arrange(c.at, c.folder, c.moved, c.path);
        LogIn("alice");
        Form(std::string("action=version_enum&target=") + UrlEncode(c.target) + "&path=" + c.path);
        Json::Value versions = Run();
        const std::string name = std::filesystem::path(c.path).filename();
        const std::string node = std::string(R"({"path":")") + c.path + R"(","name":")" + name + R"("})";
        Form("action=download_nodes&nodeinfo=" +
             UrlEncode(std::string(R"({"target":")") + c.target + R"(","nodes":[)" + node + "]}"));
        Json::Value downloaded = Run();
        const std::string body = reply_text.substr(reply_text.find("\r\n\r\n") + 4);
        if (c.content) {
            EXPECT_TRUE(versions["success"].asBool()) << versions;
            EXPECT_FALSE(versions["items"].empty()) << versions;
            EXPECT_EQ(body, c.content);
        } else {
            EXPECT_EQ(versions["errinfo"]["key"], "error_privilege_not_enough") << versions;
            EXPECT_FALSE(versions.isMember("items")) << versions;
            EXPECT_EQ(downloaded["errinfo"]["key"], "error_privilege_not_enough") << body;
            // Nor may she restore the stored version over what she put there.
            Json(std::string(R"({"action":"restore_node","target":")") + c.target + R"(","nodes":[)" + node + "]}");
            EXPECT_EQ(Run()["errinfo"]["key"], "error_privilege_not_enough");
        }
        PutBack(c.at, c.folder, c.moved);
    }
}

namespace {

// Alice's folder /drop in her home is open to every user (0777). Bob
// renamed her plan.txt away, put his own 0600 file at its name, let it
// sync, removed it and put hers back: the store keeps his removed node
// beside her live one at that path. Where her old.txt was removed, his
// live 0600 file stands now.
constexpr const char* kHisNodeAtHerPath = R"({"views": [{"view_id": 2, "nodes": [
  {"path": "/drop", "dir": true, "uid": 1025, "mode": "0x777", "versions": [{}]},
  {"path": "/drop/plan.txt", "uid": 1025, "mode": "0x600", "versions": [
    {"sync_id": 9001, "content": "her draft", "updater": "alice"},
    {"sync_id": 9002, "content": "her plan", "updater": "alice"}]},
  {"path": "/drop/note.txt", "uid": 1025, "mode": "0x644", "versions": [{"content": "her note", "updater": "alice"}]},
  {"path": "/drop/old.txt", "removed": true, "uid": 1025, "mode": "0x600", "versions": [
    {"content": "her old", "updater": "alice"}, {"removal": true, "updater": "alice"}]},
  {"path": "/drop/plan.txt", "removed": true, "uid": 1027, "mode": "0x600", "versions": [
    {"content": "his plan", "updater": "bob"}, {"removal": true, "updater": "bob"}]},
  {"path": "/drop/old.txt", "uid": 1027, "mode": "0x600", "versions": [{"content": "his old", "updater": "bob"}]}]}]})";

class HisNodeAtHerPathTest : public RenamedObjectTest {
protected:
    void SetUp() override
    {
        RenamedObjectTest::SetUp();
        ASSERT_TRUE(Seed(kHisNodeAtHerPath).isObject());
        PlaceAs(1025, 0777, "/volume1/homes/alice/drop", nullptr);
        PlaceAs(1025, 0600, "/volume1/homes/alice/drop/plan.txt", "her plan");
        PlaceAs(1025, 0644, "/volume1/homes/alice/drop/note.txt", "her note");
        PlaceAs(1027, 0600, "/volume1/homes/alice/drop/old.txt", "his old");
        his_plan_ = Sql("view/2/view-db.sqlite", "SELECT id FROM node WHERE path = '/drop/plan.txt' AND uid = 1027");
        her_old_ = Sql("view/2/view-db.sqlite", "SELECT id FROM node WHERE path = '/drop/old.txt' AND uid = 1025");
        his_old_ = Sql("view/2/view-db.sqlite", "SELECT id FROM node WHERE path = '/drop/old.txt' AND uid = 1027");
        for (std::string* id : {&his_plan_, &her_old_, &his_old_}) {
            ASSERT_FALSE(id->empty());
            id->pop_back();  // the row's newline
        }
        LogIn("alice");
    }
    std::string Disk(const std::string& name) const { return root_.Under("/volume1/homes/alice/drop/" + name); }
    // A node object naming `path` (and the node `id` when not empty).
    static std::string Object(const std::string& path, const std::string& id, const std::string& name,
                              const std::string& more = "")
    {
        const std::string by_id = id.empty() ? "" : R"(,"node_id":")" + id + "\"";
        return R"({"path":")" + path + R"(","name":")" + name + "\"" + by_id + more + "}";
    }
    // download_nodes of alice's own view: the body, and the reply as JSON
    // in `reply` (null for a file or zip).
    std::string Download(const std::string& objects, Json::Value& reply)
    {
        Form("action=download_nodes&nodeinfo=" + UrlEncode(R"({"target":"alice","nodes":[)" + objects + "]}"));
        reply = Run();
        return reply_text.substr(reply_text.find("\r\n\r\n") + 4);
    }
    std::string his_plan_, her_old_, his_old_;
};

}  // namespace

TEST_F(HisNodeAtHerPathTest, HerNodeIsJudgedOnItsOwnAndHisNeverReachesHer)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    // version_enum: the updaters of the versions listed, newest first; null
    // for a refusal.
    const struct {
        const char* path;
        std::string id;
        const char* updaters;
    } versions[] = {
        {"/drop/plan.txt", "", "alice alice "},      // her live node, beside his removed one
        {"/drop/plan.txt", his_plan_, nullptr},      // his removed node, named by id
        {"/drop/old.txt", her_old_, "alice "},       // her removed node, his live file at its name
        {"/drop/old.txt", "", nullptr},              // the path names his live node
        {"/drop/old.txt", his_old_, nullptr},
    };
    for (const auto& c : versions) {
        SCOPED_TRACE(std::string(c.path) + " " + c.id);
        Form(std::string("action=version_enum&target=alice&path=") + c.path + (c.id.empty() ? "" : "&node_id=" + c.id));
        const Json::Value reply = Run();
        if (!c.updaters) {
            EXPECT_EQ(reply["errinfo"]["key"], "error_privilege_not_enough") << reply;
            EXPECT_FALSE(reply.isMember("items")) << reply;
            continue;
        }
        EXPECT_TRUE(reply["success"].asBool()) << reply;
        std::string updaters;
        for (const Json::Value& item : reply["items"])
            updaters += item["version_updater"].asString() + " ";
        EXPECT_EQ(updaters, c.updaters) << reply;
    }

    // download_nodes: one node as it is, or refused.
    const struct {
        std::string object;
        const char* content;
    } files[] = {
        {Object("/drop/plan.txt", "", "plan.txt"), "her plan"},
        {Object("/drop/plan.txt", his_plan_, "plan.txt"), nullptr},
        {Object("/drop/old.txt", her_old_, "old.txt"), "her old"},
        {Object("/drop/old.txt", "", "old.txt"), nullptr},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.object);
        Json::Value reply;
        const std::string body = Download(c.object, reply);
        if (c.content)
            EXPECT_EQ(body, c.content);
        else
            EXPECT_EQ(reply["errinfo"]["key"], "error_privilege_not_enough") << body;
    }
    // Her folder's zip holds each of her files once, as hers; his nodes
    // are left out.
    Json::Value reply;
    const std::string zip = root_.Under("/tmp/drop.zip");
    WriteText(zip, Download(Object("/drop", "", "drop", R"(,"is_dir":true)"), reply));
    EXPECT_EQ(ZipEntries(zip), (std::set<std::string>{"plan.txt", "note.txt", "old.txt"}));
    EXPECT_EQ(CommandOutput("unzip -p '" + zip + "' plan.txt"), "her plan");
    EXPECT_EQ(CommandOutput("unzip -p '" + zip + "' old.txt"), "her old");
    EXPECT_EQ(CommandOutput("unzip -p '" + zip + "' | grep -c his"), "0\n");

    // restore_node: her file's older version over her file, and her removed
    // file under a free name; never over his file.
    const auto restore = [this](const std::string& object) {
        Json(R"({"action":"restore_node","target":"alice","nodes":[)" + object + "]}");
        return Run();
    };
    EXPECT_TRUE(restore(Object("/drop/plan.txt", "", "plan.txt", R"(,"sync_id":"9001")"))["success"].asBool());
    EXPECT_EQ(ReadText(Disk("plan.txt")), "her draft");
    EXPECT_EQ(restore(Object("/drop/old.txt", her_old_, "old.txt"))["errinfo"]["key"], "error_privilege_not_enough");
    EXPECT_EQ(ReadText(Disk("old.txt")), "his old");
    EXPECT_TRUE(restore(Object("/drop/old.txt", her_old_, "old-hers.txt"))["success"].asBool());
    EXPECT_EQ(ReadText(Disk("old-hers.txt")), "her old");
}
