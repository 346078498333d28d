// A restore killed with SIGKILL in the middle of a sub-tree, then the same
// restore again: it completes byte-exact (diff -r), leaves no temporary
// file, and nothing outside the destination has changed (find).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "content/restore_progress.h"
#include "content/restore_work_folder.h"
#include "restore_fixture.h"
#include "support/command_output.h"
#include "support/text_file.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 5;
constexpr int kFilesPerFolder = 20;
// The first restore is stopped once this many items are done: well inside
// the tree of kFolders * (kFilesPerFolder + 1) + 1 items.
constexpr unsigned kKillAfter = 8;
// Generous: only a broken restore takes long to get that far.
constexpr auto kProgressWait = std::chrono::seconds(120);

class RestoreKillTest : public RestoreFixture {
protected:
    // /projects with kFolders folders of small files, one of them also
    // holding a version stored as an rdiff chain.
    void SeedProjects()
    {
        const std::string expected = PeerDir() + "/expected/projects";
        Json::Value nodes(Json::arrayValue);
        auto add = [&](const std::string& path, bool dir, const Json::Value& version) {
            Json::Value node;
            node["path"] = path;
            node["dir"] = dir;
            node["mtime"] = 1500000000 + static_cast<int>(nodes.size());
            node["versions"].append(version);
            nodes.append(node);
        };
        Json::Value folder(Json::objectValue);
        folder["mode"] = "0x750";
        add("/projects", true, folder);
        for (int d = 0; d < kFolders; ++d) {
            const std::string sub = "/projects/s" + std::to_string(d);
            add(sub, true, folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string name = sub + "/f" + std::to_string(f) + ".txt";
                Json::Value file;
                file["content"] = "file " + name + std::string(f * 37, 'x');
                add(name, false, file);
                WriteText(expected + name.substr(9), file["content"].asString());
            }
        }
        const std::vector<Bytes> history = {RandomBytes(200000, 9), Concat({RandomBytes(200000, 9), RandomBytes(99, 1)}),
                                            Concat({RandomBytes(500, 2), RandomBytes(200000, 9)})};
        add("/projects/s2/big.bin", false, StoredContent(kHomeView, "big", history));
        WriteBytes(expected + "/s2/big.bin", history.back());
        Json::Value scenario;
        scenario["views"][0]["view_id"] = static_cast<Json::UInt64>(kHomeView);
        scenario["views"][0]["nodes"] = nodes;
        Seed(scenario);
        expected_ = expected;
    }

    pid_t StartRestore()
    {
        const std::string driver = BuildDir() + "/tests/content/restore_driver";
        const std::string sync_root = Volume() + "/@tarnwell/@sync";
        std::vector<std::string> args = {driver, sync_root, std::to_string(kHomeView), ProjectsId(), Home(), Home(),
                                         "projects"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(0, posix_spawn(&pid, driver.c_str(), nullptr, nullptr, argv.data(), environ));
        return pid;
    }
    std::string ProjectsId()
    {
        db::Node node;
        EXPECT_EQ(0, View(kHomeView).QueryNode("/projects", node, 0));
        return std::to_string(node.id);
    }
    // Everything under the home but the destination, the restore's
    // working area and the sidecar folder it makes for the destination.
    std::string Outside()
    {
        return CommandOutput("cd '" + Home() +
                             "' && find . -mindepth 1 \\( -path ./projects -o -path ./@xadir -o -path ./@qovaea \\) "
                             "-prune -o -printf '%p %s %T@ %m %u:%g\\n' | sort");
    }

    std::string expected_;
};

TEST_F(RestoreKillTest, SecondRestoreCompletesAfterAKill)
{
    SeedProjects();
    WriteText(Home() + "/notes.txt", "mine");
    WriteText(Home() + "/keep/old.txt", "old");
    const std::string before = Outside();

    pid_t first = StartRestore();
    ASSERT_GT(first, 0);
    RestoreProgress progress;
    for (auto end = std::chrono::steady_clock::now() + kProgressWait;
         std::chrono::steady_clock::now() < end && progress.current < kKillAfter;) {
        ReadProgress(RestoreProgressPath(), progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(progress.current, kKillAfter);
    // Holding the progress file's lock stops the restore at its next item;
    // it is killed right there, in the middle of the sub-tree.
    int held = open(RestoreProgressPath().c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    kill(first, SIGKILL);
    int status = 0;
    ASSERT_EQ(first, waitpid(first, &status, 0));
    close(held);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed before the end";
    EXPECT_FALSE(fs::exists(Home() + "/projects")) << "nothing reached the destination";
    EXPECT_NE("", Listing(RestoreWorkRoot(Home()))) << "the killed restore left its working folder";

    pid_t second = StartRestore();
    ASSERT_GT(second, 0);
    ASSERT_EQ(second, waitpid(second, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));

    EXPECT_EQ("", CommandOutput("diff -r '" + expected_ + "' '" + Home() + "/projects' 2>&1"));
    EXPECT_EQ("", Listing(RestoreWorkRoot(Home()))) << "no working folder or temporary file is left";
    EXPECT_FALSE(fs::exists(RestoreProgressPath()));
    EXPECT_EQ(before, Outside());
}

}  // namespace
