#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "adminapi/handler_fixture.h"
#include "content/restore_progress.h"
#include "support/other_user.h"
#include "support/text_file.h"

TEST_F(HandlerTest, RestorePollingShowsTheProgressFileWhenThereIsOne)
{
    struct Case {
        std::optional<std::string> file;  // no value: no restore runs
        Json::Value expected;
    };
    auto reply = [](Json::Value current, Json::Value total) {
        Json::Value r;
        r["success"] = true;
        if (!current.isNull()) {
            r["current"] = current;
            r["total"] = total;
        }
        return r;
    };
    const Case cases[] = {
        {std::nullopt, reply(Json::Value(), Json::Value())},
        {"status = 1\ntotal = 12\ncurrent = 3\npid = 1\n", reply(3, 12)},
        // Keys the file lacks keep the starting values (0).
        {"current = 5\n", reply(5, 0)},
        {"total=7\ngarbage\n", reply(0, 0)},
    };
    const std::string path = root_.Under("/tmp/pelq_restore_progress");
    // A restore runs (this process holds the restore lock); its record is
    // then put in place of the one the claim made.
    ASSERT_EQ(0, ClaimProgress(path, {}));
    for (const Case& c : cases) {
        std::remove(path.c_str());
        if (c.file)
            WritePrivateText(path, *c.file);
        LogIn("alice");
        Form("action=restore_polling");
        EXPECT_EQ(Run(), c.expected) << c.file.value_or("(no file)");
    }
    EXPECT_EQ(0, ReleaseProgress(path));
}

// A restore killed mid-way leaves its record, but no process holds the
// restore lock any more: no restore runs.
TEST_F(HandlerTest, RestorePollingShowsNoRestoreForAKilledOnesRecord)
{
    const std::string path = root_.Under("/tmp/pelq_restore_progress");
    const pid_t restore = fork();
    if (restore == 0)
        _exit(ClaimProgress(path, {12, 3, 1}) == 0 ? 0 : 1);  // ends without releasing
    int status = 0;
    ASSERT_EQ(restore, waitpid(restore, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ("status = 1\ntotal = 12\ncurrent = 3\n", ReadText(path)) << "its record stays";
    LogIn("alice");
    Form("action=restore_polling");
    EXPECT_EQ(Run(), ParseJson(R"({"success":true})"));
}

// Another user came first to the name in /tmp (1777): her record naming a
// running restore, the same under her shared flock, her link to a record
// of root's elsewhere. None is a restore: the reply shows no progress,
// without waiting on her flock.
TEST_F(HandlerTest, RestorePollingShowsNoRestoreForWhatAnotherUserPutThere)
{
    ShareScratchTmp(root_);
    const std::string path = root_.Under("/tmp/pelq_restore_progress");
    const std::string elsewhere = root_.Under("/etc/a-record-of-roots");
    const std::string running = "status = 1\ntotal = 12\ncurrent = 3\npid = " + std::to_string(getpid()) + "\n";
    WritePrivateText(elsewhere, running);
    ASSERT_EQ(0, ClaimProgress(path, {}));  // a restore runs: only the file is hers
    for (const PlantOfHers& c : PlantsOfHers(path, running, elsewhere)) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        std::optional<OtherUserFlock> hers;
        ASSERT_TRUE(c.Put(path, hers));
        LogIn("alice");
        Form("action=restore_polling");
        Json::Value reply;
        if (hers)
            EXPECT_TRUE(hers->EndsWhileHeld([&] { reply = Run(); })) << "the poll waited on her flock";
        else
            reply = Run();
        EXPECT_EQ(reply, ParseJson(R"({"success":true})"));
    }
    std::filesystem::remove(path);
    EXPECT_EQ(0, ReleaseProgress(path));
}
