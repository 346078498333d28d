#include "adminapi/rotation_counts.h"

#include "adminapi/handler_fixture.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/user_manager.h"

namespace {

// The rotation count the view store applies to `view`.
int ViewCount(uint64_t view)
{
    db::ViewDBInterface handle;
    int count = -100;
    if (db::Manager::GetViewDB(view, handle) < 0 || handle.GetRotateCount(count) < 0)
        return -100;
    return count;
}

}  // namespace

class RotationTest : public HandlerTest {
protected:
    std::string Rows()
    {
        return Sql("user-db.sqlite",
                   "SELECT view_id, rotate_cnt FROM customized_rotate_cnt_table ORDER BY view_id");
    }
    std::string Audit()
    {
        return Sql("log-db.sqlite",
                   "SELECT type, uid, username, s_args, p_args FROM log ORDER BY id");
    }
    // Every field of the activity-log rows but the id and the time.
    std::string AuditEntries()
    {
        return Sql("log-db.sqlite", "SELECT type, uid, username, view_id, share_name, share_type, "
                                    "s_args, p_args FROM log ORDER BY id");
    }
};

TEST_F(RotationTest, SetHomesAndShareWritesRowsViewsAndAudit)
{
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":5,"share_names":["homes","surveillance","docs"]})");
    Json::Value reply = Run();
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply.size(), 1u) << reply;
    EXPECT_EQ(Rows(), "0|5\n3|5\n");
    ASSERT_EQ(InitializeDB(), 0);
    EXPECT_EQ(ViewCount(1), 5);
    EXPECT_EQ(ViewCount(2), 5);
    EXPECT_EQ(ViewCount(3), 5);
    EXPECT_EQ(GetRotateCountText(3), "5");
    EXPECT_EQ(GetRotateCountText(2), "default");
    ASSERT_EQ(DestroyDB(), 0);
    EXPECT_EQ(GetRotateCountText(3), "--");  // user database closed
    // One entry per name: type 7, the caller, no view or share, the name and
    // the count.
    EXPECT_EQ(AuditEntries(), "7|1024|admin|0||0|[\"homes\"]|[\"5\"]\n"
                              "7|1024|admin|0||0|[\"docs\"]|[\"5\"]\n");
}

TEST_F(RotationTest, NegativeCountIsAuditedAsUnsigned)
{
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":-5,"share_names":["docs"]})");
    EXPECT_EQ(Run()["success"], true);
    EXPECT_EQ(Rows(), "3|-5\n");
    EXPECT_NE(Audit().find("18446744073709551611"), std::string::npos) << Audit();
}

TEST_F(RotationTest, FailedFolderMakesTheReplyAnErrorButOthersAreSet)
{
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":9,"share_names":["media","docs","nosuch"]})");
    Json::Value reply = Run();
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errinfo"]["key"], "err_sys");
    EXPECT_EQ(Rows(), "3|9\n");
    std::string audit = Audit();
    EXPECT_NE(audit.find("docs"), std::string::npos);
    EXPECT_EQ(audit.find("media"), std::string::npos);
}

TEST_F(RotationTest, ResetRestoresTheDefaultAndDropsTheRows)
{
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":4,"share_names":["homes","docs"]})");
    Run();
    Json(R"({"action":"rotate_cnt_reset","share_names":["homes","docs","surveillance"]})");
    EXPECT_EQ(Run()["success"], true);
    EXPECT_EQ(Rows(), "");
    ASSERT_EQ(InitializeDB(), 0);
    int def = 0;
    ASSERT_EQ(db::Manager::GetDefaultRotateCount(def), 0);
    EXPECT_EQ(ViewCount(1), def);
    EXPECT_EQ(ViewCount(3), def);
    ASSERT_EQ(DestroyDB(), 0);
    std::string audit = AuditEntries();
    EXPECT_NE(audit.find("7|1024|admin|0||0|[\"homes\"]|[\"default\"]\n"
                         "7|1024|admin|0||0|[\"docs\"]|[\"default\"]\n"),
              std::string::npos)
        << audit;

    Json(R"({"action":"rotate_cnt_reset","share_names":["media"]})");
    EXPECT_EQ(Run()["errinfo"]["key"], "err_sys");
}

TEST_F(RotationTest, NonAdministratorChangesNothing)
{
    LogIn("alice");
    for (const char* body : {R"({"action":"rotate_cnt_set","rotate_cnt":2,"share_names":["homes"]})",
                             R"({"action":"rotate_cnt_reset","share_names":["homes"]})"}) {
        Json(body);
        Json::Value reply = Run();
        EXPECT_EQ(reply["success"], false);
        EXPECT_EQ(reply["errinfo"]["key"], "err_admin_only");
    }
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(Audit(), "");
}

TEST_F(RotationTest, MalformedMembersAreErrSys)
{
    for (const char* body : {R"({"action":"rotate_cnt_set","share_names":["docs"]})",
                             R"({"action":"rotate_cnt_set","rotate_cnt":"5","share_names":["docs"]})",
                             R"({"action":"rotate_cnt_set","rotate_cnt":5.5,"share_names":["docs"]})",
                             R"({"action":"rotate_cnt_set","rotate_cnt":5,"share_names":"docs"})",
                             R"({"action":"rotate_cnt_set","rotate_cnt":5,"share_names":[["docs"]]})",
                             R"({"action":"rotate_cnt_reset"})"}) {
        Json(body);
        Json::Value reply = Run();
        EXPECT_EQ(reply["success"], false) << body;
        EXPECT_EQ(reply["errinfo"]["key"], "err_sys") << body;
    }
    EXPECT_EQ(Rows(), "");
}
