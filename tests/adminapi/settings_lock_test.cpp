// The settings lock's name in /tmp (1777) when another user came to it
// first: "config_set", "rotate_cnt_set" and "rotate_cnt_reset" still store
// what they are asked to, never through her link and never waiting on her
// flock, and the lock is then root's own 0600 file that she cannot open.
#include "adminapi/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "adminapi/handler_fixture.h"
#include "support/other_user.h"

TEST_F(HandlerTest, WhatAnotherUserPutsAtTheSettingsLocksNameHoldsNothingBack)
{
    ShareScratchTmp(root_);
    const std::string lock = SettingsLock::Path();
    const std::string outside = root_.Under("/etc/made-through-her-link");
    const struct {
        const char* what;
        std::function<void()> request;
        std::function<std::string()> stored;  // what the request stores, as sqlite3 shows it
        const char* expected;
    } actions[] = {
        {"config_set", [&] { PostForm("action=config_set&version_values=7"); },
         [&] { return Sql("syncfolder-db.sqlite", "SELECT value FROM config WHERE key = 'default_rotate_cnt';"); },
         "7\n"},
        {"rotate_cnt_set", [&] { Json(R"({"action":"rotate_cnt_set","rotate_cnt":4,"share_names":["docs"]})"); },
         [&] { return Sql("user-db.sqlite", "SELECT view_id, rotate_cnt FROM customized_rotate_cnt_table;"); },
         "3|4\n"},
        {"rotate_cnt_reset", [&] { Json(R"({"action":"rotate_cnt_reset","share_names":["docs"]})"); },
         [&] { return Sql("user-db.sqlite", "SELECT view_id, rotate_cnt FROM customized_rotate_cnt_table;"); },
         ""},
    };
    for (const PlantOfHers& plant : PlantsOfHers(lock, "", outside)) {
        for (const auto& action : actions) {
            SCOPED_TRACE(std::string(plant.what) + ", " + action.what);
            std::filesystem::remove(lock);
            std::optional<OtherUserFlock> hers;
            ASSERT_TRUE(plant.Put(lock, hers));
            action.request();
            Json::Value reply;
            if (hers)
                EXPECT_TRUE(hers->EndsWhileHeld([&] { reply = Run(); })) << "the request waited on her flock";
            else
                reply = Run();
            EXPECT_EQ(reply["success"], true) << reply_text;
            EXPECT_EQ(action.stored(), action.expected);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside))) << "made through her link";
            struct stat st{};
            ASSERT_EQ(0, lstat(lock.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(0u, st.st_uid);
            EXPECT_EQ(0600u, st.st_mode & 07777);
            EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(lock.c_str(), O_RDONLY) < 0 ? errno : 0; }));
        }
    }
}
