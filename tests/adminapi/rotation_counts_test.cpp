/*
 * Sends rotate_cnt_set and rotate_cnt_reset through the handler and checks the places where a
 * count lands: the rows of the user database, the count each view store applies, and the activity
 * log. A test builds a request with Json, gets the reply from Run, then reads the databases with
 * SQL or through the package's own calls. Those calls need the stores open, so they stand between
 * InitializeDB and DestroyDB. The last test damages one store step at a time and compares the
 * numbers the handler logs for it.
 */
#include "adminapi/rotation_counts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "adminapi/handler_fixture.h"
#include "adminapi/settings_lock.h"
#include "support/command_output.h"
#include "support/without_overrides.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/user_manager.h"

namespace {

// A store made to fail one step: `sql` breaks it, `undo` mends it.
struct Fault {
    const char* db;  // under the sync data root
    // Runs inside a double-quoted shell argument, so it may hold single quotes but no double
    // quotes, dollar signs or backquotes. Both strings are empty where the request fails without
    // any damage.
    const char* sql;
    const char* undo;
};

// A trigger that refuses the statements it is declared for.
#define REFUSE(when) "CREATE TRIGGER refuse " when " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
// The trigger name is fixed, so a database can hold one refusal at a time, and it must be dropped
// before the next.
constexpr const char* kUndoRefuse = "DROP TRIGGER refuse;";
// A table whose every read fails at its first step: its rows move away and
// a view that overflows abs() takes its name.
#define UNREADABLE(table, ...)                                                                   \
    Fault { __VA_ARGS__, "ALTER TABLE " table " RENAME TO moved; CREATE VIEW " table             \
            " AS SELECT * FROM moved WHERE abs(-9223372036854775808) > 0;",                      \
            "DROP VIEW " table "; ALTER TABLE moved RENAME TO " table ";" }
// A view without its root node cannot be opened.
#define NO_ROOT(db)                                                                              \
    Fault { db, "UPDATE view_info SET key = 'moved' WHERE key = 'root_node_id';",                \
            "UPDATE view_info SET key = 'root_node_id' WHERE key = 'moved';" }

// The numbers of the "tarnwell(N)" log lines in `log`, in order.
std::vector<int> TarnwellLines(const std::string& log)
{
    std::vector<int> lines;
    const std::regex line_number(R"(tarnwell\((\d+)\))");
    // A default-constructed iterator marks the end of the matches. Group 1 holds the digits alone,
    // so a log with "tarnwell(2520)" and later "tarnwell(2601)" gives {2520, 2601}.
    for (std::sregex_iterator it(log.begin(), log.end(), line_number), end; it != end; ++it)
        lines.push_back(std::stoi((*it)[1]));
    return lines;
}

// The rotation count the view store applies to `view`.
int ViewCount(uint64_t view)
{
    // Needs the stores opened by InitializeDB. A view that cannot be opened or read gives -100,
    // which no test expects, so the failure shows up as a wrong count.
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
        // Gives one line for each row with a bar between the columns, as in "3|5" for view 3 and
        // count 5. The ORDER BY keeps the text independent of the order in which rows were
        // written.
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
    // The three names take different ways: "homes" covers the views of all the users, "docs" is
    // one folder, and "surveillance" leaves neither a row nor a log entry, yet does not fail the
    // request.
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":5,"share_names":["homes","surveillance","docs"]})");
    Json::Value reply = Run();
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply.size(), 1u) << reply;
    // Homes share the single row 0, which is no view's number; the count still reaches views 1 and
    // 2 below.
    EXPECT_EQ(Rows(), "0|5\n3|5\n");
    ASSERT_EQ(InitializeDB(), 0);
    EXPECT_EQ(ViewCount(1), 5);
    EXPECT_EQ(ViewCount(2), 5);
    EXPECT_EQ(ViewCount(3), 5);
    EXPECT_EQ(GetRotateCountText(3), "5");
    // The text follows the row of the view itself. View 2 applies 5, but that came through row 0
    // and there is no row 2, so it reads "default".
    EXPECT_EQ(GetRotateCountText(2), "default");
    ASSERT_EQ(DestroyDB(), 0);
    EXPECT_EQ(GetRotateCountText(3), "--");  // user database closed
    // One entry per name: type 7, the caller, no view or share, the name and
    // the count.
    EXPECT_EQ(AuditEntries(), "7|1024|admin|0||0|[\"homes\"]|[\"5\"]\n"
                              "7|1024|admin|0||0|[\"docs\"]|[\"5\"]\n");
}

// A count below one would make the next rotation delete every version but
// one: refused as "config_set" refuses it, with nothing stored or audited.
TEST_F(RotationTest, CountsBelowOneAreRefused)
{
    // The last value is the lowest a 32-bit int can hold, so the range check also has to work at
    // the far end of the type.
    for (const char* count : {"0", "-3", "-2147483648"}) {
        Json(std::string(R"({"action":"rotate_cnt_set","rotate_cnt":)") + count +
             R"(,"share_names":["homes","docs"]})");
        Json::Value reply = Run();
        EXPECT_EQ(reply, ParseJson(R"({"success":false,"errinfo":{"sec":"warning","key":"err_sys",)"
                                   R"("msg":"rotate_cnt out of range"}})"))
            << count;
    }
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(Audit(), "");
    ASSERT_EQ(InitializeDB(), 0);
    int def = 0;
    ASSERT_EQ(db::Manager::GetDefaultRotateCount(def), 0);
    // The views must still apply the default: a refusal that came after the first view was changed
    // would show here.
    for (uint64_t view : {1, 2, 3})
        EXPECT_EQ(ViewCount(view), def) << view;
    ASSERT_EQ(DestroyDB(), 0);

    // One is the lowest count accepted, which fixes the bound from the other side.
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":1,"share_names":["docs"]})");
    EXPECT_EQ(Run()["success"], true) << reply_text;
    EXPECT_EQ(Rows(), "3|1\n");
}

// Both actions change rows and views under the lock "config_set" takes:
// without it they refuse and change nothing.
TEST_F(RotationTest, WithoutTheSettingsLockNothingChanges)
{
    // No lock file can be made where root may not write: its folder closed
    // to its owner, and the request without root's overrides (whatever is
    // at the name itself would be replaced).
    const std::string tmp = root_.Under("/tmp");
    // Keeps the folder's mode so that it can be put back for the request at the end.
    struct stat open_tmp;
    ASSERT_EQ(stat(tmp.c_str(), &open_tmp), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0555), 0);
    for (const char* body : {R"({"action":"rotate_cnt_set","rotate_cnt":4,"share_names":["homes","docs"]})",
                             R"({"action":"rotate_cnt_reset","share_names":["homes","docs"]})"}) {
        Json(body);
        testing::internal::CaptureStderr();
        Json::Value reply;
        {
            // The block limits the loss of overrides to this one request; the checks and the
            // database reads after it run as before.
            const WithoutOverrides plain_owner;
            ASSERT_TRUE(plain_owner.Dropped());
            reply = Run();
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply["success"], false) << body;
        EXPECT_EQ(reply["errinfo"]["key"], "err_sys") << body;
        // Many failures answer err_sys, so the log has to show that it was the lock that stopped
        // the request.
        EXPECT_NE(log.find("Cannot lock " + SettingsLock::Path()), std::string::npos) << body << "\n" << log;
    }
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(Audit(), "");
    // The mask keeps the permission bits, the sticky bit included, and cuts off the file type bits
    // that st_mode also carries.
    ASSERT_EQ(chmod(tmp.c_str(), open_tmp.st_mode & 07777), 0);
    // With the folder writable again the same kind of request succeeds, so nothing else had held
    // it back.
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":4,"share_names":["docs"]})");
    EXPECT_EQ(Run()["success"], true) << reply_text;
    EXPECT_EQ(Rows(), "3|4\n");
}

TEST_F(RotationTest, FailedFolderMakesTheReplyAnErrorButOthersAreSet)
{
    // "docs" stands between two names that fail, which shows that a failure neither stops the
    // names after it nor takes back what was stored.
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":9,"share_names":["media","docs","nosuch"]})");
    Json::Value reply = Run();
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errinfo"]["key"], "err_sys");
    EXPECT_EQ(Rows(), "3|9\n");
    // Only a folder that was set gets an entry, even though the reply as a whole is an error.
    std::string audit = Audit();
    EXPECT_NE(audit.find("docs"), std::string::npos);
    EXPECT_EQ(audit.find("media"), std::string::npos);
}

TEST_F(RotationTest, ResetRestoresTheDefaultAndDropsTheRows)
{
    Json(R"({"action":"rotate_cnt_set","rotate_cnt":4,"share_names":["homes","docs"]})");
    Run();
    // "surveillance" is passed over here too: it has no row to drop and does not fail the reset.
    Json(R"({"action":"rotate_cnt_reset","share_names":["homes","docs","surveillance"]})");
    EXPECT_EQ(Run()["success"], true);
    EXPECT_EQ(Rows(), "");
    ASSERT_EQ(InitializeDB(), 0);
    int def = 0;
    ASSERT_EQ(db::Manager::GetDefaultRotateCount(def), 0);
    EXPECT_EQ(ViewCount(1), def);
    EXPECT_EQ(ViewCount(3), def);
    ASSERT_EQ(DestroyDB(), 0);
    // The log still begins with the two entries of the set request, so the reset entries are
    // searched for instead of comparing the whole text.
    std::string audit = AuditEntries();
    EXPECT_NE(audit.find("7|1024|admin|0||0|[\"homes\"]|[\"default\"]\n"
                         "7|1024|admin|0||0|[\"docs\"]|[\"default\"]\n"),
              std::string::npos)
        << audit;

    // A folder not offered for sync fails on reset as it does on set, though there is nothing to
    // reset.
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
    // In turn: no count, a count as text, a fractional count, names that are no array, a name that
    // is itself an array, and no names at all. None of them is converted or filled in with a
    // default.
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

TEST_F(RotationTest, EachFailingStepLogsItsOwnLineNumber)
{
    // Homes are views 1 (admin) and 2 (alice); "docs" is view 3; "media" is
    // not offered for sync.
    const char* kSetHomes = R"({"action":"rotate_cnt_set","rotate_cnt":6,"share_names":["homes"]})";
    const char* kSetDocs = R"({"action":"rotate_cnt_set","rotate_cnt":6,"share_names":["docs"]})";
    const char* kSetMedia = R"({"action":"rotate_cnt_set","rotate_cnt":6,"share_names":["media"]})";
    const char* kResetHomes = R"({"action":"rotate_cnt_reset","share_names":["homes"]})";
    const char* kResetDocs = R"({"action":"rotate_cnt_reset","share_names":["docs"]})";
    const char* kResetMedia = R"({"action":"rotate_cnt_reset","share_names":["media"]})";
    const char* kUserDb = "user-db.sqlite";
    const struct {
        const char* what;
        const char* body;
        Fault fault;
        // The failing step comes first, then the place in the action that gave up because of it. A
        // home view that cannot open logs 2537 and 2601 on set, but 2537 and 2656 on reset. A step
        // that fails in the action itself logs one number.
        std::vector<int> lines;
    } cases[] = {
        {"homes row refused", kSetHomes, {kUserDb, REFUSE("BEFORE INSERT ON customized_rotate_cnt_table"), kUndoRefuse},
         {2520, 2601}},
        {"users unreadable", kSetHomes, UNREADABLE("user_table", kUserDb), {2525, 2601}},
        {"home view cannot open", kSetHomes, NO_ROOT("view/2/view-db.sqlite"), {2537, 2601}},
        {"home view refuses the count", kSetHomes,
         {"view/1/view-db.sqlite", REFUSE("BEFORE INSERT ON view_info"), kUndoRefuse}, {2542, 2601}},
        {"folder not synced", kSetMedia, {kUserDb, "", ""}, {2556, 2606}},
        {"folder row refused", kSetDocs, {kUserDb, REFUSE("BEFORE INSERT ON customized_rotate_cnt_table"), kUndoRefuse},
         {2561, 2606}},
        {"folder view cannot open", kSetDocs, NO_ROOT("view/3/view-db.sqlite"), {2566, 2606}},
        {"folder view refuses the count", kSetDocs,
         {"view/3/view-db.sqlite", REFUSE("BEFORE INSERT ON view_info"), kUndoRefuse}, {2571, 2606}},
        {"default unreadable", kResetHomes, UNREADABLE("config", "syncfolder-db.sqlite"), {2641}},
        {"homes reset fails", kResetHomes, NO_ROOT("view/1/view-db.sqlite"), {2537, 2656}},
        {"homes row kept", kResetHomes, {kUserDb, REFUSE("BEFORE DELETE ON customized_rotate_cnt_table"), kUndoRefuse},
         {2661}},
        {"folder not synced on reset", kResetMedia, {kUserDb, "", ""}, {2668}},
        {"folder reset fails", kResetDocs, {"view/3/view-db.sqlite", REFUSE("BEFORE INSERT ON view_info"), kUndoRefuse},
         {2571, 2673}},
        {"folder row kept", kResetDocs, {kUserDb, REFUSE("BEFORE DELETE ON customized_rotate_cnt_table"), kUndoRefuse},
         {2678}},
    };
    // The cases share one set of stores and their order matters. SQLite fires a BEFORE DELETE
    // trigger once per row deleted, so the two "row kept" resets need rows to delete, and those
    // come from the set cases before them, which store the row and then fail at a view.
    for (const auto& c : cases) {
        const std::string db = SyncRoot() + "/" + c.fault.db;
        // The echo turns the exit status into text: "ok" alone means that sqlite3 succeeded and
        // printed nothing.
        ASSERT_EQ(CommandOutput("sqlite3 '" + db + "' \"" + c.fault.sql + "\" && echo ok"), "ok\n") << c.what;
        Json(c.body);
        testing::internal::CaptureStderr();
        Json::Value reply = Run();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply["success"], false) << c.what;
        // The whole list is compared, so an extra, missing or reordered log line fails the case.
        EXPECT_EQ(TarnwellLines(log), c.lines) << c.what << "\n" << log;
        // Stops the test if the store cannot be mended, because the later cases would then fail
        // for this damage and not for their own.
        ASSERT_EQ(CommandOutput("sqlite3 '" + db + "' \"" + c.fault.undo + "\" && echo ok"), "ok\n") << c.what;
    }
}
