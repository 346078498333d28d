/*
 * Checks who may act on a target account and which shares count as mounted. The first test calls
 * CheckLoginUserAccess directly for each pair of caller and target, while the second adds shares
 * to the appliance description and compares IsShareMounted with the reply of a tree action. Within
 * a test the rows share one data root, so each row sets its own login or form before it runs.
 */
#include "adminapi/access_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "adminapi/handler_fixture.h"
#include "adminapi/tarnwell_handler.h"
#include "pkgctl/package_stores.h"
#include "adminapi/cgi_test_util.h"
#include "appliance/sdk/description.h"
#include "support/standin_daemon.h"

namespace {

class AccessCheckTest : public HandlerTest {
protected:
    std::string SampleOptions() const override { return "--trees"; }
};

}  // namespace

TEST_F(AccessCheckTest, TheTargetsAccountAndWhoMayActOnIt)
{
    // An empty key marks an allowed row, and only then is view_id compared. The 0 in refused rows
    // is a filler.
    const struct {
        const char* caller;
        const char* target;
        bool allow_non_admin;
        const char* key;  // "" = allowed
        const char* msg;
        uint64_t view_id;
    } cases[] = {
        {"admin", "@docs", false, "", "", 3},
        {"alice", "@docs", false, "err_admin_only", "docs is not admin", 0},
        {"alice", "@docs", true, "", "", 3},
        // Offered for sync, but bob has no right on the folder.
        {"bob", "@docs", true, "error_privilege_not_enough", "bob has no right on share docs", 0},
        {"admin", "@media", false, "err_nq_service_disabled", "share media is not enabled", 0},
        {"admin", "@", false, "err_nq_service_disabled", "share  is not enabled", 0},
        // Any other text names the caller's own account.
        {"alice", "bob", false, "", "", 2},
        {"alice", "", false, "", "", 2},
        {"bob", "alice", true, "", "", 4},
        {"old", "", true, "err_nq_service_disabled", "user old is not enabled", 0},
    };
    ASSERT_EQ(InitializeDB(), 0);
    for (const auto& c : cases) {
        LogIn(c.caller);
        CapturedOutput out;
        cgi::CgiReply reply(out.stream());
        TarnwellHandler handler(reply, -1);
        Json::Value result(Json::objectValue);
        // No row expects view 99, so finding it unchanged after a refusal shows that the output
        // was left alone.
        uint64_t view_id = 99;
        int rc = handler.CheckLoginUserAccess(c.target, view_id, result, c.allow_non_admin);
        const std::string what = std::string(c.caller) + " " + c.target;
        if (*c.key == '\0') {
            EXPECT_EQ(rc, 0) << what << result;
            EXPECT_EQ(view_id, c.view_id) << what;
            EXPECT_EQ(result, Json::Value(Json::objectValue)) << what;
        } else {
            EXPECT_EQ(rc, -1) << what;
            EXPECT_EQ(view_id, 99u) << what;
            Json::Value expected(Json::objectValue);
            TarnwellHandler::SetErrorMsg(expected, "warning", c.key, c.msg);
            EXPECT_EQ(result, expected) << what;
        }
    }
}

TEST_F(AccessCheckTest, OnlyAnEncryptedShareCanBeUnmounted)
{
    // A target without a leading "@" names no share and counts as mounted, while the unknown share
    // at the end of the test does not.
    EXPECT_FALSE(IsShareMounted(""));
    EXPECT_TRUE(IsShareMounted("alice"));
    EXPECT_TRUE(IsShareMounted("anything but a share"));

    // A copy is extended and saved whole, so the shares already described stay next to the three
    // new ones.
    appliance::Description description = *appliance::CurrentDescription();
    // Only encryption and lock together make a share unmounted; encryption alone is a share that
    // has been opened.
    const struct {
        const char* name;
        uint32_t status;
        bool mounted;
    } shares[] = {
        {"vault", appliance::kShareEncryption | appliance::kShareLocked, false},
        {"open_vault", appliance::kShareEncryption, true},
        {"plain", appliance::kShareLocked, true},  // the lock bit alone says nothing
    };
    for (const auto& share : shares) {
        description.shares.push_back({share.name, "", root_.Under("/volume1/") + share.name, share.status, "", "",
                                      "", "key", ""});
        // The folder is created for the locked share too, so a missing folder cannot be the reason
        // it counts as unmounted.
        std::filesystem::create_directories(root_.Under("/volume1/") + share.name);
    }
    ASSERT_EQ(0, description.Save());
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    for (const auto& share : shares) {
        EXPECT_EQ(IsShareMounted(std::string("@") + share.name), share.mounted) << share.name;
        // The tree actions refuse an unmounted folder before anything else.
        Form(std::string("action=version_enum&target=@") + share.name + "&path=/a");
        Json::Value reply = Run();
        // The error must appear exactly when the share is unmounted. A mounted share may still be
        // refused for another reason, which this check accepts.
        EXPECT_EQ(reply["errinfo"]["key"] == "error_not_mounted", !share.mounted) << share.name << reply;
    }
    EXPECT_FALSE(IsShareMounted("@nosuch"));
}
