#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "adminapi/handler_fixture.h"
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
    for (const Case& c : cases) {
        std::remove(path.c_str());
        if (c.file)
            WritePrivateText(path, *c.file);
        LogIn("alice");
        Form("action=restore_polling");
        EXPECT_EQ(Run(), c.expected) << c.file.value_or("(no file)");
    }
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
    auto her_record = [&] {
        ASSERT_EQ(0, RunAsOtherUser([&] {
                      const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                      return fd >= 0 && write(fd, running.data(), running.size()) == ssize_t(running.size()) ? 0 : 1;
                  }));
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        bool held;  // she holds a shared flock on her file
    } cases[] = {
        {"her record", her_record, false},
        {"her record under her shared flock", her_record, true},
        {"her link to root's record", [&] {
             ASSERT_EQ(0, RunAsOtherUser([&] { return symlink(elsewhere.c_str(), path.c_str()); }));
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        c.plant();
        std::optional<OtherUserFlock> hers;
        if (c.held) {
            hers.emplace(path, LOCK_SH);
            ASSERT_TRUE(hers->Held());
        }
        LogIn("alice");
        Form("action=restore_polling");
        Json::Value reply;
        if (hers)
            EXPECT_TRUE(hers->EndsWhileHeld([&] { reply = Run(); })) << "the poll waited on her flock";
        else
            reply = Run();
        EXPECT_EQ(reply, ParseJson(R"({"success":true})"));
    }
}
