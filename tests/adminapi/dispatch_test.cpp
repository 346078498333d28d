/*
 * Checks how a request is turned away before an action does its work, and which action names need
 * the package stores. The handler tests put the scratch appliance into one state, send a form or
 * JSON request and compare the error key and line through ExpectError. Several refusals share the
 * key err_sys, so the line number is what tells them apart.
 */
#include <cstdio>
#include <fstream>
#include <set>

#include "adminapi/handler_fixture.h"
#include "adminapi/needs_database.h"

namespace {

// A line of 0 does not skip the check: it demands that the reply has no "line" member.
void ExpectError(const Json::Value& reply, const char* key, int line)
{
    EXPECT_EQ(reply["success"], false) << reply;
    EXPECT_EQ(reply["errinfo"]["sec"], "warning") << reply;
    EXPECT_EQ(reply["errinfo"]["key"], key) << reply;
    if (line)
        EXPECT_EQ(reply["errinfo"]["line"], line) << reply;
    else
        EXPECT_FALSE(reply["errinfo"].isMember("line")) << reply;
}

}  // namespace

TEST(NeedsDatabase, ExactlyTheTwentySixStoreActions)
{
    const std::set<std::string> with_stores = {
        "privilege_enum", "version_enum", "list_node", "list_parent_node", "config_load",
        "user_check", "log_enum", "share_enum", "pelqshare_get", "pelqshare_get2",
        "pelqshare_get3", "list_profile", "list_enabled_user", "config_set", "client_unlink",
        "download_nodes", "delfile_by_namefilter", "log_delete",
        "privilege_save", "delfile_forever", "share_save", "batch_all_action", "restore_node",
        "set_profile", "rotate_cnt_set", "rotate_cnt_reset"};
    // A set drops repeated names, so an entry typed twice above would show here as 25.
    ASSERT_EQ(with_stores.size(), 26u);
    for (const std::string& action : with_stores)
        EXPECT_TRUE(NeedsDatabase(action)) << action;
    // The last two names differ from a store action only in case or by a trailing space: the match
    // has to be exact.
    for (const char* action : {"", "load", "client_enum", "event_enum", "tarnwl_load",
                               "vesksrv_load", "directory_service_status_get", "client_link_get",
                               "batch_all_polling", "load_extension", "vesksrv_save",
                               "freeze_resume", "database_delete", "restore_polling", "diagnose",
                               "ROTATE_CNT_SET", "rotate_cnt_set "})
        EXPECT_FALSE(NeedsDatabase(action)) << action;
}

TEST_F(HandlerTest, UnauthorisedCallerGetsOnlyTheRefusal)
{
    LogIn("old");  // expired
    Form("action=no_such_action");
    EXPECT_TRUE(Run().isNull());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(reply_text.rfind("Status: 403 Forbidden\r\n", 0), 0u);
    EXPECT_EQ(reply_text.find("success"), std::string::npos);
}

TEST_F(HandlerTest, UnknownMissingAndUnbuiltActions)
{
    // No stores are opened for them: with the package data folder gone, a
    // store action would answer line 4538/4651 instead.
    std::remove(root_.Under("/var/packages/Tarnwell/etc/db-path.conf").c_str());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first request.
    std::ofstream(root_.Under("/var/packages/Tarnwell/etc/db-path.conf")) << "other=1\n";
    // rotate_cnt_set is known as a JSON action but not as a form query, so here it ends like a
    // made-up name.
    for (const char* query : {"", "action=nothing", "action=LOG_ENUM", "action=Config_load",
                              "action=rotate_cnt_set", "action=load"}) {
        Form(query);
        ExpectError(Run(), "err_sys", 4619);
    }
    // An action that is no string, a body that is no object and a text cut short all end at the
    // same line as an empty object.
    for (const char* body : {"{}", R"({"action":"Rotate_cnt_set"})", R"({"action":5})",
                             R"({"action":{"x":1}})", R"({"action":"set_profile "})",
                             "[1]", "{\"action\":"}) {
        Json(body);
        ExpectError(Run(), "err_sys", 4678);
    }
    // Every reply has the JSON content type.
    EXPECT_EQ(reply_text.rfind("Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n", 0), 0u);
}

TEST_F(HandlerTest, StoresThatCannotBeOpenedAnswerErrSys)
{
    std::ofstream(root_.Under("/var/packages/Tarnwell/etc/db-path.conf"))
        << "db-vol=\"" << root_.Under("/no/such/volume") << "\"\n";
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":3,"share_names":["docs"]})");
    ExpectError(Run(), "err_sys", 4651);
}

TEST_F(HandlerTest, RepositoryMoveRefusesEveryAction)
{
    // An empty file is enough: its presence counts, not its text.
    std::ofstream(root_.Under("/tmp/sf_repo_mv")) << "";
    Form("action=user_check");
    ExpectError(Run(), "error_repomove", 4718);
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":3,"share_names":["docs"]})");
    ExpectError(Run(), "error_repomove", 4718);
    // The refused JSON request must not have stored its count either.
    EXPECT_EQ(Sql("user-db.sqlite", "SELECT COUNT(*) FROM customized_rotate_cnt_table"), "0\n");
}
