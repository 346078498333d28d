/*
 * Tests the actions that report or change the state of the service: relay information, package
 * status, the user check, and resuming after a freeze. The state lives in files and in the
 * appliance description, so a test writes these first, then sends a request and compares the
 * reply. Several tests move through a series of states in one sample appliance, and each step
 * builds on what the earlier ones left. For the resume, small recording scripts replace the real
 * programs and show what was started, and in which order.
 */
#include <filesystem>

#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "pkgctl/package_paths.h"
#include "support/command_output.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

namespace {

class ServiceStateTest : public HandlerTest {
protected:
    // The relay as the description and its configuration file give it.
    void SetRelay(bool enabled, bool running, const std::string& status, bool alias_enabled,
                  const std::string& alias_state)
    {
        // Starts from a copy of the current description, so the rest of the sample appliance stays
        // the same. Only the relay daemon's configuration and its state are replaced, and Save
        // makes the next request see them.
        appliance::Description description = *appliance::CurrentDescription();
        description.kv_files["/usr/qova/etc/bridgerd/bridgerd.conf"] = {
            {"enable", enabled ? "yes" : "no"},
            {"alias_enable", alias_enabled ? "yes" : "no"},
            {"alias_name", "home"}};
        description.relay = {running, "tw-0001", status, "fine", {{"home", alias_state, ""}}};
        ASSERT_EQ(0, description.Save());
    }
    void SetEnableStatus(const char* status)
    {
        // Both files are needed: without the marker the package counts as disabled, and with the
        // marker but an empty status file the status is unreadable.
        WriteText(EnabledMarkerPath(), "");
        WriteText(EnableStatusPath(), std::string("status=\"") + status + "\"\n");
    }
    // A program that appends its name and arguments to the record. The
    // sample appliance links its programs to the source tree's stand-ins:
    // the link goes first, or the write would land in the source tree.
    void RecordingProgram(const std::string& path)
    {
        fs::remove(path);
        // Writes the program's name and then each argument on a line of its own. It appends, so
        // runs of several programs stay in the order they happened.
        WriteText(path, "#!/bin/sh\nprintf '%s\\n' \"$(basename \"$0\")\" \"$@\" >> '" + record_ + "'\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    // May use root_ because the base class is constructed first. The file does not exist until a
    // recording program has run.
    std::string record_ = root_.Under("/runs");
};

void ExpectError(const Json::Value& reply, const char* key)
{
    EXPECT_EQ(reply["success"], false) << reply;
    EXPECT_EQ(reply["errinfo"]["key"], key) << reply;
}

}  // namespace

TEST_F(ServiceStateTest, RelayInformation)
{
    // The test supplies the message itself, so the alias error can be compared word for word. Both
    // error_not_found and error_inused lead to this one text.
    WriteText(root_.Under("/usr/qova/ui/texts/enu/strings"),
              "[relayservice]\nrelayservice_err_alias_not_found=\"The alias is taken.\"\n");
    struct Case {
        bool enabled;
        bool running;
        const char* status;
        bool alias_enabled;
        const char* alias_state;
        const char* id;
        const char* shown_status;
        const char* alias_name;
        const char* alias_error;
    };
    // The shown status joins the relay's status and its "fine", or is "--" when the status is
    // empty. The alias and its error appear only when the relay is connected and the alias is
    // enabled: "connecting" with error_inused shows neither.
    const Case cases[] = {
        {false, false, "", false, "", "", "--", "", ""},  // off: nothing asked
        {true, true, "connected", true, "error_not_found", "tw-0001", "connected fine", "home",
         "The alias is taken."},
        {true, true, "connected", true, "error_inused", "tw-0001", "connected fine", "home", "The alias is taken."},
        {true, true, "connected", true, "ok", "tw-0001", "connected fine", "home", ""},
        {true, true, "connected", false, "error_inused", "tw-0001", "connected fine", "", ""},
        {true, true, "connecting", true, "error_inused", "tw-0001", "connecting fine", "", ""},
        {true, true, "", false, "", "tw-0001", "--", "", ""},
    };
    for (const Case& c : cases) {
        SetRelay(c.enabled, c.running, c.status, c.alias_enabled, c.alias_state);
        Form("action=vesksrv_load");
        Json::Value reply = Run();
        Json::Value expect;
        expect["vsrv_enable"] = true;
        expect["vsrv_id"] = c.id;
        expect["vsrv_ddns"] = "relay.example.com";
        expect["vsrv_status"] = c.shown_status;
        expect["vsrv_alias_name"] = c.alias_name;
        expect["vsrv_alias_err"] = c.alias_error;
        EXPECT_EQ(reply["success"], true) << reply;
        EXPECT_EQ(reply["items"], expect) << c.status << " " << c.alias_state;
    }

    // Switched on, but the relay daemon does not answer.
    SetRelay(true, false, "connected", false, "");
    Form("action=vesksrv_load");
    ExpectError(Run(), "err_sys");
    // Even with the package ready, tarnwl_load asks the relay as well and fails with it.
    SetEnableStatus("done");
    Form("action=tarnwl_load");
    ExpectError(Run(), "err_sys");
}

TEST_F(ServiceStateTest, PackageStatusAndFreeze)
{
    // A relay that is switched off is not asked, so it cannot disturb the package status.
    SetRelay(false, false, "", false, "");
    Form("action=tarnwl_load");
    Json::Value reply = Run();
    EXPECT_EQ(reply["items"]["enable_status"], "disabled") << reply;
    // The freeze is reported only once the package is enabled.
    EXPECT_FALSE(reply["items"].isMember("pelq_freeze"));

    SetEnableStatus("done");
    reply = Run();
    EXPECT_EQ(reply["items"]["enable_status"], "done") << reply;
    EXPECT_EQ(reply["items"]["pelq_freeze"], false);
    // The volume list appears only during a freeze; otherwise the member is left out, not sent
    // empty.
    EXPECT_FALSE(reply["items"].isMember("freeze_volume_id"));

    // The database volume and the docs folder's view (3) are frozen; both
    // lie on volume 1. Any user may ask.
    WriteText(FreezeListPath(), "0\n3\n");
    LogIn("alice");
    reply = Run();
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["items"]["pelq_freeze"], true);
    Json::Value volumes(Json::arrayValue);
    // Each line of the freeze list gives one volume, and repeats are kept: entries 0 and 3 both
    // lie on volume 1, so the answer is [1, 1].
    volumes.append(1);
    volumes.append(1);
    EXPECT_EQ(reply["items"]["freeze_volume_id"], volumes);

    // Stores that cannot be opened: an orderly error.
    WriteText(DbPathConfPath(), "db-vol=\"" + root_.Under("/no/such/volume") + "\"\n");
    ExpectError(Run(), "err_sys");

    WriteText(EnableStatusPath(), "");  // unreadable status
    ExpectError(Run(), "err_sys");
}

TEST_F(ServiceStateTest, UserCheckGatesOnStatusAccountAndFreeze)
{
    const std::string user_db = SyncRoot() + "/user-db.sqlite";
    struct Case {
        const char* what;
        const char* status;           // nullptr: package not enabled; "": no status
        // Only the lowest bit disables a user: 1 and 7 (binary 111) are refused, while 6 (binary
        // 110) passes.
        const char* alice_attribute;  // "": alice has no row
        bool frozen;
        const char* user;
        const char* sec;  // nullptr: success
        const char* key;
    };
    // Administrators skip only the test of the account. The package status and a freeze stop them
    // like anyone else.
    const Case cases[] = {
        {"ready", "done", "0", false, "alice", nullptr, nullptr},
        {"ready, administrator", "done", "0", false, "admin", nullptr, nullptr},
        {"not enabled", nullptr, "0", false, "admin", "warning", "err_nq_service_disabled"},
        {"still enabling", "running", "0", false, "admin", "warning", "err_nq_service_disabled"},
        {"status unreadable", "", "0", false, "admin", "warning", "err_sys"},
        {"user disabled", "done", "1", false, "alice", "warning", "err_nq_service_disabled"},
        {"user disabled, other bits set", "done", "7", false, "alice", "warning", "err_nq_service_disabled"},
        {"other bits only", "done", "6", false, "alice", nullptr, nullptr},
        {"user not synced", "done", "", false, "alice", "warning", "err_nq_service_disabled"},
        {"administrators skip the user test", "done", "", false, "admin", nullptr, nullptr},
        {"frozen", "done", "0", true, "alice", "pelq", "diskfull_desc"},
        {"frozen, administrator", "done", "0", true, "admin", "pelq", "diskfull_desc"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left, so that a case without a marker or a freeze really
        // has none.
        fs::remove(EnabledMarkerPath());
        fs::remove(FreezeListPath());
        // The pointer is tested before the character, since a null status means that no marker is
        // written at all.
        if (c.status && *c.status)
            SetEnableStatus(c.status);
        else if (c.status) {
            WriteText(EnabledMarkerPath(), "");
            WriteText(EnableStatusPath(), "");
        }
        // View 2 is the home of alice, but the administrator is refused too: one entry is enough
        // to stop every user.
        if (c.frozen)
            WriteText(FreezeListPath(), "2\n");
        // alice's row as the case has it (renamed away when it has none).
        const std::string update =
            std::string("UPDATE user_table SET name = 'alice', attribute = 0 WHERE name LIKE 'alice%';") +
            (*c.alice_attribute ? std::string("UPDATE user_table SET attribute = ") + c.alice_attribute +
                                      " WHERE name = 'alice'"
                                : std::string("UPDATE user_table SET name = 'alice-gone' WHERE name = 'alice'"));
        // The first UPDATE undoes an earlier case: LIKE 'alice%' also finds "alice-gone", so alice
        // has her row and attribute 0 back before the second UPDATE applies this case.
        ASSERT_EQ(CommandOutput("sqlite3 '" + user_db + "' \"" + update + "\" && echo ok"), "ok\n") << c.what;
        LogIn(c.user);
        Form("action=user_check");
        Json::Value reply = Run();
        Json::Value expect(Json::objectValue);
        expect["success"] = c.sec == nullptr;
        if (c.sec) {
            expect["errinfo"]["sec"] = c.sec;
            expect["errinfo"]["key"] = c.key;
        }
        // Compares the whole reply, so an added member, such as a message text, would fail the
        // case.
        EXPECT_EQ(reply, expect) << c.what;
    }
}

TEST_F(ServiceStateTest, RelaySaveAnswersNothing)
{
    PostForm("action=vesksrv_save");
    // There is no JSON body to parse, so the reply is null and the raw text is checked instead.
    EXPECT_TRUE(Run().isNull());
    EXPECT_EQ(reply_text, "Status: 204 No Content\r\n\r\n");
}

TEST_F(ServiceStateTest, FreezeResumeRestartsTheServiceForAdministratorsOnly)
{
    RecordingProgram(UpdaterPath());
    RecordingProgram(RelayDaemonPath());
    WriteText(FreezeListPath(), "0\n");
    WriteText(DaemonPidPath("peerlinkd"), "999999\n");  // a daemon that is gone

    LogIn("alice");
    PostForm("action=freeze_resume");
    ExpectError(Run(), "err_admin_only");
    // The refusal has to come before any step of the resume: the freeze list is still there and no
    // program has run.
    EXPECT_TRUE(fs::exists(FreezeListPath()));
    EXPECT_FALSE(fs::exists(record_));

    LogIn("admin");
    PostForm("action=freeze_resume");  // a body is read once
    Json::Value done;
    done["success"] = true;
    EXPECT_EQ(Run(), done);
    EXPECT_FALSE(fs::exists(FreezeListPath()));
    EXPECT_FALSE(fs::exists(DaemonPidPath("peerlinkd")));
    // The relay daemon is started first, with -r. Another order or a second start would change
    // this text.
    EXPECT_EQ(ReadText(record_), "bridgerd\n-r\ntarnwell\nfetchsvc\n");
    EXPECT_EQ(ReadText(SettingConfPath()), "pelq_enable=\"1\"\n");
    EXPECT_EQ(Sql("log-db.sqlite", "SELECT type, p_args FROM log WHERE type = 0"), "0|[\"0\"]\n");

    // The updater cannot be run: the service stays stopped.
    fs::remove(UpdaterPath());
    // The first resume removed the freeze list, and the action still goes on to the updater
    // without one.
    PostForm("action=freeze_resume");
    ExpectError(Run(), "err_sys");
    // The failed start does not take back the setting, which still reads 1.
    EXPECT_EQ(ReadText(SettingConfPath()), "pelq_enable=\"1\"\n");
}
