/*
 * Exercises the settings, volume move, database removal, profile and extension status actions
 * against a temporary appliance tree. Each test sets a request with Form, PostForm or Json, calls
 * Run, and compares the reply with what the SQLite stores, the audit log and the file system hold
 * afterwards. The appliance is shaped through its description, which tests load, alter and save to
 * add volumes or make a named call fail. Many cases matter for what must not change, so they
 * compare stored text before and after a refused request.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "adminapi/batch_progress.h"
#include "adminapi/database_volume.h"
#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "support/command_output.h"
#include "support/standin_daemon.h"
#include "support/text_file.h"

namespace {

namespace fs = std::filesystem;

// Every setting "config_set" may change, as the sqlite3 shell reads them:
// the default rotation count, then the deletion rules.
constexpr const char* kStartSettings =
    "32\ndel_cnt|1000000\ndel_cnt_enabled|0\ndel_span|2592000\ndel_span_enabled|0\n";

class ConfigurationTest : public HandlerTest {
protected:
    std::string Settings() const
    {
        // The rotation count and the deletion rules live in two databases; their outputs are
        // joined into one text. Ordering by key keeps that text stable, so it can be compared
        // whole.
        return Sql("syncfolder-db.sqlite", "SELECT value FROM config WHERE key = 'default_rotate_cnt';") +
               Sql("log-db.sqlite", "SELECT key, value FROM log_config ORDER BY key;");
    }
    // The count each view store applies (views 1, 2, 3: admin, alice, docs).
    std::string ViewCounts() const
    {
        std::string out;
        for (const char* view : {"1", "2", "3"})
            out += Sql(std::string("view/") + view + "/view-db.sqlite",
                       "SELECT value FROM view_info WHERE key = 'rotate_cnt';");
        return out;
    }
    std::string Audit() const { return Sql("log-db.sqlite", "SELECT type, username, p_args FROM log ORDER BY id;"); }
    void ChangeDescription(const std::function<void(appliance::Description&)>& change)
    {
        // Every call starts from the description saved last, so changes from successive calls add
        // up until a test undoes them.
        appliance::Description d = *appliance::CurrentDescription();
        change(d);
        ASSERT_EQ(0, d.Save());
    }
    std::string Volume1() const { return root_.Under("/volume1"); }
    std::string ProgramRecords() const { return root_.Under("/var/log/tw-standins/programs.jsonl"); }
    // The starts of the volume-change program, once `count` are recorded
    // (it runs in the background; waits up to 10 s).
    std::vector<Json::Value> VolumeChanges(size_t count) const
    {
        std::vector<Json::Value> starts;
        // 500 tries 20 ms apart make the 10 seconds. When time runs out, whatever was found is
        // returned, so check the size before indexing.
        for (int tries = 0; tries < 500; ++tries) {
            // The whole file is read again on each try, so starts found earlier are dropped to
            // avoid counting them twice.
            starts.clear();
            std::istringstream lines(ReadText(ProgramRecords()));
            for (std::string line; std::getline(lines, line);) {
                Json::Value record = ParseJson(line);
                if (record["program"] == "PELQVolChange")
                    starts.push_back(record);
            }
            if (starts.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return starts;
    }
    // A second internal volume "volume2" with `free` bytes.
    void AddVolume2(uint64_t free)
    {
        fs::create_directories(root_.Under("/volume2"));
        ChangeDescription([&](appliance::Description& d) {
            // The free space is only a figure in the description, not a property of the real disk.
            // The volume is appended last, which tests rely on when they change volumes.back() or
            // take it away with pop_back.
            d.volumes.push_back({root_.Under("/volume2"), appliance::kInternalVolume, 0, free, "ext4", ""});
        });
    }
};

TEST_F(ConfigurationTest, LoadShowsTheStoredSettingsAndVolumes)
{
    // The expected numbers below are those of the untouched stores, so this guards against a
    // fixture that starts out differently.
    ASSERT_EQ(kStartSettings, Settings());
    Form("action=config_load");
    Json::Value reply = Run();
    EXPECT_EQ(true, reply["success"]) << reply;
    EXPECT_EQ(32, reply["rotate_count"]);
    EXPECT_EQ(false, reply["use_del_by_cnt"]);
    EXPECT_EQ(1000000, reply["del_cnt"]);
    EXPECT_EQ(false, reply["use_del_by_span"]);
    EXPECT_EQ(2592000, reply["del_span"]);
    EXPECT_EQ(false, reply["is_pocketbay"]);
    EXPECT_EQ(Volume1(), reply["volume_select"].asString());
    EXPECT_EQ(Volume1(), reply["volume_list"][0]["mount_point"].asString());

    PostForm("action=config_set&version_values=7&use_del_by_cnt=true&del_cnt=50&use_del_by_span=yes&del_span=60");
    ASSERT_EQ(true, Run()["success"]) << reply_text;
    Form("action=config_load");
    reply = Run();
    EXPECT_EQ(7, reply["rotate_count"]);
    EXPECT_EQ(true, reply["use_del_by_cnt"]);
    EXPECT_EQ(50, reply["del_cnt"]);
    EXPECT_EQ(true, reply["use_del_by_span"]) << "any text but \"false\" is on";
    EXPECT_EQ(60, reply["del_span"]);

    // From here the named call fails. The request from the last Form is still in place, so Run
    // repeats config_load and must report an error instead of a partial reply.
    ChangeDescription([](appliance::Description& d) { d.failures["Volume::VolumeListGet"] = 1; });
    reply = Run();
    EXPECT_EQ(false, reply["success"]);
    EXPECT_EQ("err_sys", reply["errinfo"]["key"].asString());
}

TEST_F(ConfigurationTest, FieldsLeftOutKeepTheirSettings)
{
    struct Case {
        const char* body;
        const char* settings;  // after the request
        const char* audit;     // the records it adds
    };
    // The rows build on each other: the 500 set by the first is still expected in all later ones.
    // An audit record carries the switch and the value together, even when only one was sent, as
    // in ["0","500"] after del_cnt=500 alone.
    const Case cases[] = {
        {"del_cnt=500", "32\ndel_cnt|500\ndel_cnt_enabled|0\ndel_span|2592000\ndel_span_enabled|0\n",
         R"(9|admin|["0","500"])"
         "\n"},
        {"use_del_by_span=true", "32\ndel_cnt|500\ndel_cnt_enabled|0\ndel_span|2592000\ndel_span_enabled|1\n",
         R"(10|admin|["1","2592000"])"
         "\n"},
        {"version_values=9", "9\ndel_cnt|500\ndel_cnt_enabled|0\ndel_span|2592000\ndel_span_enabled|1\n",
         R"(7|admin|["9"])"
         "\n"},
        // Unchanged values and the current volume: nothing written.
        {"version_values=9&use_del_by_cnt=false&del_cnt=500&del_span=2592000",
         "9\ndel_cnt|500\ndel_cnt_enabled|0\ndel_span|2592000\ndel_span_enabled|1\n", ""},
        {"", "9\ndel_cnt|500\ndel_cnt_enabled|0\ndel_span|2592000\ndel_span_enabled|1\n", ""},
    };
    for (const Case& c : cases) {
        // The log is never emptied between rows, so each row checks only what is appended to the
        // text taken here.
        const std::string before = Audit();
        PostForm(std::string("action=config_set&") + c.body);
        Json::Value reply = Run();
        EXPECT_EQ(true, reply["success"]) << c.body << ": " << reply;
        EXPECT_EQ(c.settings, Settings()) << c.body;
        EXPECT_EQ(before + c.audit, Audit()) << c.body;
    }
    // The same volume named explicitly is no change either.
    PostForm("action=config_set&db_volume=" + Volume1());
    // A move that did start would answer with success false, so a success here shows that none was
    // tried.
    EXPECT_EQ(true, Run()["success"]) << reply_text;
}

TEST_F(ConfigurationTest, NumbersOutOfRangeChangeNothing)
{
    // Every body also carries a valid use_del_by_cnt=true, and its staying 0 shows that all fields
    // are checked before the first is written. 2147483648 is one more than a 32-bit signed integer
    // holds; %2B5 decodes to "+5" and %20 to a trailing space, so a sign or a blank is refused
    // too.
    for (const char* body : {"version_values=0", "version_values=-3", "version_values=abc", "version_values=",
                             "version_values=2147483648", "version_values=99999999999", "del_cnt=-1",
                             "del_cnt=1e3", "del_span=%2B5", "del_span=5%20", "version_values=4&del_span=x"}) {
        PostForm(std::string("action=config_set&use_del_by_cnt=true&") + body);
        Json::Value reply = Run();
        EXPECT_EQ(false, reply["success"]) << body;
        EXPECT_EQ("err_sys", reply["errinfo"]["key"].asString()) << body;
        EXPECT_EQ(kStartSettings, Settings()) << body;
    }
    EXPECT_EQ("", Audit());
    // The outermost accepted values: 2147483647 for the rotation count, and 0 for both deletion
    // limits, although 0 is refused as a rotation count.
    PostForm("action=config_set&version_values=2147483647&del_cnt=0&del_span=0");
    EXPECT_EQ(true, Run()["success"]) << reply_text;
    EXPECT_EQ("2147483647\ndel_cnt|0\ndel_cnt_enabled|0\ndel_span|0\ndel_span_enabled|0\n", Settings());
}

// A body cut short (run directly, not behind a web server that buffers
// whole bodies) is refused before any action: "del_cnt=5000" cut to
// "del_cnt=5" sets nothing.
TEST_F(ConfigurationTest, CutBodyChangesNothing)
{
    const std::string whole = "action=config_set&use_del_by_cnt=true&del_cnt=5000";
    PostForm(whole.substr(0, whole.size() - 3));
    // This has to follow PostForm so that the larger length stands: 50 bytes are announced, but
    // the descriptor delivers 47 and then ends.
    setenv("CONTENT_LENGTH", std::to_string(whole.size()).c_str(), 1);
    // The refusal is not JSON, so Run gives null and the raw text is examined instead.
    EXPECT_TRUE(Run().isNull()) << reply_text;
    // rfind with position 0 looks only at the start of the text, so a result of 0 means the reply
    // begins with this status line.
    EXPECT_EQ(0u, reply_text.rfind("Status: 400 ", 0)) << reply_text;
    EXPECT_EQ(kStartSettings, Settings());
    EXPECT_EQ("", Audit());

    // The same body in full is accepted, which shows that the missing bytes were the only reason
    // for the refusal.
    PostForm(whole);
    EXPECT_EQ(true, Run()["success"]) << reply_text;
    EXPECT_EQ("32\ndel_cnt|5000\ndel_cnt_enabled|1\ndel_span|2592000\ndel_span_enabled|0\n", Settings());
}

TEST_F(ConfigurationTest, NewDefaultCountReachesViewsWithoutTheirOwn)
{
    const std::string start = ViewCounts();
    PostForm("action=config_set&version_values=12");
    ASSERT_EQ(true, Run()["success"]) << reply_text;
    EXPECT_EQ("12\n12\n12\n", ViewCounts());

    // docs has its own count, and then the homes have theirs (view 0).
    ASSERT_EQ("", CommandOutput("sqlite3 '" + SyncRoot() +
                                "/user-db.sqlite' 'INSERT INTO customized_rotate_cnt_table VALUES (3, 4);' 2>&1"));
    PostForm("action=config_set&version_values=20");
    ASSERT_EQ(true, Run()["success"]) << reply_text;
    // docs keeps the 12 it took from the previous change: the row with 4 only shields it from the
    // default, and this action does not copy that 4 into the view store.
    EXPECT_EQ("20\n20\n12\n", ViewCounts());
    ASSERT_EQ("", CommandOutput("sqlite3 '" + SyncRoot() +
                                "/user-db.sqlite' 'INSERT INTO customized_rotate_cnt_table VALUES (0, 6);' 2>&1"));
    PostForm("action=config_set&version_values=25");
    ASSERT_EQ(true, Run()["success"]) << reply_text;
    // The row for view 0 shields both homes at once, so they stay at 20 while docs stays at 12.
    EXPECT_EQ("20\n20\n12\n", ViewCounts());
    // The default itself is stored even when no view takes it over.
    EXPECT_EQ("25\n", Sql("syncfolder-db.sqlite", "SELECT value FROM config WHERE key = 'default_rotate_cnt';"));
}

TEST_F(ConfigurationTest, AdministratorsOnly)
{
    LogIn("alice");
    // The actions are tried in the form each one accepts, query, form body or JSON, so that the
    // refusal comes from the login and not from the method.
    for (const char* query : {"action=config_load", "action=list_profile"}) {
        Form(query);
        EXPECT_EQ("err_admin_only", Run()["errinfo"]["key"].asString()) << query;
    }
    for (const char* body : {"action=config_set&version_values=3", "action=database_delete"}) {
        PostForm(body);
        EXPECT_EQ("err_admin_only", Run()["errinfo"]["key"].asString()) << body;
    }
    Json(R"({"action":"set_profile","modify_profiles":[]})");
    EXPECT_EQ("err_admin_only", Run()["errinfo"]["key"].asString());
    EXPECT_EQ(kStartSettings, Settings());
    // The user database still being there shows that database_delete was stopped before it removed
    // anything.
    EXPECT_TRUE(fs::exists(SyncRoot() + "/user-db.sqlite"));
}

TEST_F(ConfigurationTest, VolumeChangeChecksTheTargetBeforeStarting)
{
    // One free byte makes volume2 fail the space check at the latest. A case that reports another
    // key therefore shows that its own check comes before the one for space.
    AddVolume2(1);
    struct Case {
        const char* name;
        std::function<void(appliance::Description&)> change;
        std::string volume;
        const char* key;
        // A reply without a line number also reads as 0, since a null JSON value converts to 0.
        int line;
    };
    // The "made up" path leads to the same directory as /volume2 but is still not found: the
    // target must be spelt exactly like a listed mount point.
    const Case cases[] = {
        {"not a volume", nullptr, root_.Under("/volume1/docs"), "error_volume_not_found", 0},
        {"made up", nullptr, root_.Under("/volume2/../volume2"), "error_volume_not_found", 0},
        {"empty", nullptr, "", "error_volume_not_found", 0},
        {"unmounted", [&](appliance::Description& d) { d.volumes.back().mounted = false; }, root_.Under("/volume2"),
         "error_volume_not_found", 0},
        {"usb", [&](appliance::Description& d) { d.volumes.back().type = appliance::kUsbVolume; },
         root_.Under("/volume2"), "invalid_repo_path", 0},
        {"read-only", [&](appliance::Description& d) { d.volumes.back().writable = false; },
         root_.Under("/volume2"), "error_volume_readonly", 0},
        {"too small", nullptr, root_.Under("/volume2"), "not_enough_space", 2486},
        {"portable model", [&](appliance::Description& d) { d.portable = true; }, root_.Under("/volume2"),
         "invalid_repo_path", 0},
        {"cannot start",
         [&](appliance::Description& d) {
             // With 2^40 free bytes the space check passes, so the injected failure of the
             // background start is what gets reported.
             d.volumes.back().free_bytes = uint64_t{1} << 40;
             d.failures["VLIBCBackgroundExec"] = 1;
         },
         root_.Under("/volume2"), "err_sys", 2492},
    };
    // Taken after volume2 was added. Each case edits its own copy of this, so an unmounted or
    // read-only volume does not carry over into the next case.
    const appliance::Description original = *appliance::CurrentDescription();
    for (const Case& c : cases) {
        appliance::Description d = original;
        if (c.change)
            c.change(d);
        ASSERT_EQ(0, d.Save());
        // del_cnt=77 goes along with every refused move; it is looked up after the loops to show
        // that earlier steps are not rolled back.
        PostForm("action=config_set&del_cnt=77&db_volume=" + c.volume);
        Json::Value reply = Run();
        EXPECT_EQ(false, reply["success"]) << c.name << ": " << reply;
        EXPECT_EQ(c.key, reply["errinfo"]["key"].asString()) << c.name;
        EXPECT_EQ(c.line, reply["errinfo"]["line"].asInt()) << c.name;
    }
    // A batch at work: its kind refuses the move; another status does not;
    // a live batch that has not published its status yet refuses it too.
    ASSERT_EQ(0, original.Save());
    const struct {
        const char* status;  // nullptr: no segment written
        const char* key;
    } batches[] = {{"enabling", "err_enable_all"},
                   {"disabling", "err_disable_all"},
                   {"idle", "not_enough_space"},
                   {nullptr, "err_batch_running"}};
    // The run lock is taken anew for each row and dropped at its end. "idle" gets past the batch
    // check and then fails on the single free byte, hence not_enough_space.
    for (const auto& batch : batches) {
        const BatchRunLock live;  // as the batch child holds it
        ASSERT_TRUE(live.Held());
        if (batch.status) {
            // The inner block confines this lock to the write, so it is no longer held when the
            // action looks at the status.
            BatchLock lock;
            ASSERT_EQ(0, WriteBatchStatusLocked(batch.status, 1, 10));
        }
        PostForm("action=config_set&db_volume=" + root_.Under("/volume2"));
        const char* shown = batch.status ? batch.status : "(none)";
        EXPECT_EQ(batch.key, Run()["errinfo"]["key"].asString()) << shown;
        // Without this removal the last row, which needs a live batch with no segment, would find
        // the status of the row before.
        if (batch.status)
            EXPECT_EQ(0, RemoveBatchSegment()) << shown;
    }
    // The records file is created by the first program start, so its absence proves that no case
    // got that far.
    EXPECT_FALSE(fs::exists(ProgramRecords()));
    // The settings before the volume step stay applied.
    EXPECT_EQ("77\n", Sql("log-db.sqlite", "SELECT value FROM log_config WHERE key = 'del_cnt';"));
    // A refused move leaves no audit record; type 8 is the one written when the program is
    // started.
    EXPECT_EQ("0\n", Sql("log-db.sqlite", "SELECT count(*) FROM log WHERE type = 8;"));
}

// The bytes the volume change measures: every object of the package data
// folder but the repositories, the deltas and links, as find reports them.
uint64_t PackageDataBytes(const std::string& volume)
{
    const std::string data = volume + "/@tarnwell";
    // -prune keeps find from entering the three skipped folders, and ! -type l leaves out links.
    // Directories count with their own size, not just files. If nothing is found, awk prints a
    // blank line and stoull throws, so the folder must exist.
    return std::stoull(CommandOutput("find '" + data + "' \\( -path '" + data + "/@sync/repo' -o -path '" + data +
                                     "/@sync/delta' -o -path '" + data +
                                     "/@sync/node_delta' \\) -prune -o ! -type l -printf '%s\\n' | awk '{s+=$1} END {print s}'"));
}

TEST_F(ConfigurationTest, VolumeChangeNeedsMoreFreeSpaceThanThePackageData)
{
    // A quiet package data folder (not the live stores, whose journals grow).
    const std::string current = root_.Under("/volume3");
    WriteText(current + "/@tarnwell/@sync/user-db.sqlite", std::string(3000, 'u'));
    WriteText(current + "/@tarnwell/@sync-client/alice/a", std::string(500, 'a'));
    for (const char* skipped : {"/repo", "/delta", "/node_delta"})
        WriteText(current + "/@tarnwell/@sync" + skipped + "/big", std::string(100000, 'x'));
    // The name begins like the skipped "repo" but is a different folder, so its 700 bytes must
    // count; a comparison by prefix would lose them.
    WriteText(current + "/@tarnwell/@sync/repo2/kept", std::string(700, 'k'));
    // Following this link would add the contents of the first volume to the sum.
    fs::create_symlink(root_.Under("/volume1"), current + "/@tarnwell/link");
    const uint64_t needed = PackageDataBytes(current);
    // The counted files make 3000 + 500 + 700 = 4200 bytes and the directories add their own
    // sizes. A single skipped file of 100000 bytes would break the upper bound, so the two limits
    // show that the measure itself is right.
    ASSERT_GT(needed, 4200u);
    ASSERT_LT(needed, 100000u);
    // The comparison is strict: free space equal to the need is not enough, and one byte more is.
    for (const uint64_t free : {needed - 1, needed, needed + 1}) {
        AddVolume2(free);
        EXPECT_EQ(free > needed, HasRoomForPackageData(current, root_.Under("/volume2"))) << free;
        // Takes volume2 away again, so that the next round does not list it twice with different
        // free space.
        ChangeDescription([](appliance::Description& d) { d.volumes.pop_back(); });
    }
    AddVolume2(needed + 1);
    // There is ample room here, so these two fail for other reasons: a current volume without
    // package data cannot be measured, and volume4 is not a listed volume.
    EXPECT_FALSE(HasRoomForPackageData(root_.Under("/none"), root_.Under("/volume2")));
    EXPECT_FALSE(HasRoomForPackageData(current, root_.Under("/volume4")));
}

TEST_F(ConfigurationTest, VolumeChangeStartsTheProgramWithBothVolumes)
{
    AddVolume2(uint64_t{1} << 40);
    const std::string volume2 = root_.Under("/volume2");
    PostForm("action=config_set&db_volume=" + volume2);
    Json::Value reply = Run();
    // A move that has started is answered with success false and the key error_repomove, so
    // callers must look at the key to tell it from a refusal.
    EXPECT_EQ(false, reply["success"]) << reply;
    EXPECT_EQ("error_repomove", reply["errinfo"]["key"].asString());
    // The program runs in the background and may record its start after the reply, so the test
    // waits for the record and checks the count before using it.
    std::vector<Json::Value> starts = VolumeChanges(1);
    ASSERT_EQ(1u, starts.size());
    Json::Value argv(Json::arrayValue);
    argv.append(Volume1());
    argv.append(volume2);
    EXPECT_EQ(argv, starts[0]["argv"]);
    // A different process number shows that the move does not run inside the calling process.
    EXPECT_NE(getpid(), starts[0]["pid"].asInt());
    EXPECT_EQ("8|admin|[\"" + Volume1() + "\",\"" + volume2 + "\"]\n", Audit());
    // The program moves the data and rewrites the setting, not the action.
    EXPECT_NE(std::string::npos, ReadText(root_.Under("/var/packages/Tarnwell/etc/db-path.conf")).find(Volume1()));
}

TEST_F(ConfigurationTest, DatabaseDeleteRemovesOnlyThePackageData)
{
    const std::string package = root_.Under("/var/packages/Tarnwell");
    WriteText(package + "/etc/enable_status", "status=\"done\"\n");
    WriteText(package + "/enabled", "");
    PostForm("action=database_delete");
    Json::Value reply = Run();
    EXPECT_EQ(false, reply["success"]) << "refused while enabled: " << reply;
    EXPECT_EQ("package enabled", reply["errinfo"]["msg"].asString());
    EXPECT_TRUE(fs::exists(SyncRoot() + "/user-db.sqlite"));
    // enable_status still says "done" at this point, so the marker file alone decides whether the
    // deletion is refused.
    fs::remove(package + "/enabled");

    // Beside the package data: a second volume whose data folder is a link
    // to a user's folder, and a third whose share-bin setting points out of
    // it into a shared folder of the first.
    const std::string keep = root_.Under("/volume1/docs/keep.txt");
    WriteText(keep, "keep");
    fs::create_directories(root_.Under("/volume2"));
    fs::create_symlink(root_.Under("/volume1/docs"), root_.Under("/volume2/@tarnwell"));
    fs::create_directories(root_.Under("/volume3"));
    fs::create_directories(root_.Under("/volume1/media/@tarnwell"));
    WriteText(root_.Under("/volume1/media/@tarnwell/x"), "x");
    // Both volumes are listed only after their folders and links exist. The last field of the
    // third is its share-bin setting, which leads to /volume1/media.
    ChangeDescription([&](appliance::Description& d) {
        d.volumes.push_back({root_.Under("/volume2"), appliance::kInternalVolume, 0, 0, "ext4", ""});
        d.volumes.push_back(
            {root_.Under("/volume3"), appliance::kInternalVolume, 0, 0, "ext4", root_.Under("/volume1/media")});
    });
    PostForm("action=database_delete");
    reply = Run();
    // One volume that cannot be handled makes the whole reply a failure, but the others are still
    // cleared and the package's own settings files removed.
    EXPECT_EQ(false, reply["success"]) << "the third volume is reported: " << reply;
    EXPECT_FALSE(fs::exists(root_.Under("/volume1/@tarnwell")));
    // is_symlink looks at the link itself, while exists would follow it into docs. The link must
    // go and the folder behind it must stay, as keep.txt shows.
    EXPECT_FALSE(fs::is_symlink(root_.Under("/volume2/@tarnwell")));
    EXPECT_EQ("keep", ReadText(keep));
    EXPECT_TRUE(fs::exists(root_.Under("/volume1/media/@tarnwell/x")));
    EXPECT_FALSE(fs::exists(package + "/etc/enable_status"));
    EXPECT_FALSE(fs::exists(package + "/etc/db-path.conf"));

    // With the third volume no longer listed, the request is repeated on an already cleared tree:
    // missing folders and files are no error, so a deletion can be run again after a partial
    // failure.
    ChangeDescription([&](appliance::Description& d) { d.volumes.pop_back(); });
    PostForm("action=database_delete");
    reply = Run();
    EXPECT_EQ(true, reply["success"]) << "nothing left to remove: " << reply;
}

TEST_F(ConfigurationTest, ProfilesCreatedListedUpdatedAndRemoved)
{
    StandInDaemon service("vesk_service");
    ASSERT_TRUE(service.Ready());
    // A profile_id of -1 creates a profile. User ids are accepted as a number or as a string of
    // digits, and the description may be any JSON value, here an object and a plain text.
    Json(R"({"action":"set_profile","modify_profiles":[
            {"profile_id":-1,"profile_name":"office","profile_desc":{"sync":[1,2],"name":"x"},
             "profile_applied":[{"user_id":1},{"user_id":"2"}]},
            {"profile_id":-1,"profile_name":"empty","profile_desc":"text"}],"ids_to_remove":[]})");
    Json::Value reply = Run();
    ASSERT_EQ(true, reply["success"]) << reply;
    // The description is stored as JSON text with a newline at its end, which is why "|0" starts a
    // new line. Its keys come back sorted, so the posted order sync, name turns into name, sync.
    EXPECT_EQ("office|{\"name\":\"x\",\"sync\":[1,2]}\n|0\nempty|\"text\"\n|0\n",
              Sql("user-db.sqlite", "SELECT name, context, attribute FROM profile_table WHERE attribute = 0 ORDER BY id;"));

    Form("action=list_profile");
    reply = Run();
    ASSERT_EQ(true, reply["success"]) << reply;
    ASSERT_EQ(2u, reply["total"].asUInt()) << "the internal profile is hidden: " << reply;
    const Json::Value& office = reply["profile_list"][0];
    EXPECT_EQ("office", office["profile_name"].asString());
    EXPECT_EQ(ParseJson(R"({"sync":[1,2],"name":"x"})"), office["profile_desc"]);
    ASSERT_EQ(2u, office["profile_applied"].size());
    EXPECT_EQ("admin", office["profile_applied"][0]["user_name"].asString());
    EXPECT_EQ("alice", office["profile_applied"][1]["user_name"].asString());
    // A profile applied to nobody has no profile_applied member at all, rather than an empty list.
    EXPECT_FALSE(reply["profile_list"][1].isMember("profile_applied"));
    EXPECT_EQ("text", reply["profile_list"][1]["profile_desc"].asString());

    // Update one, remove the other, in one commit.
    const uint64_t office_id = office["profile_id"].asUInt64();
    const uint64_t empty_id = reply["profile_list"][1]["profile_id"].asUInt64();
    Json(R"({"action":"set_profile","modify_profiles":[{"profile_id":)" + std::to_string(office_id) +
         R"(,"profile_name":"office2","profile_desc":[],"profile_applied":[{"user_id":2}]}],"ids_to_remove":[)" +
         std::to_string(empty_id) + "]}");
    ASSERT_EQ(true, Run()["success"]) << reply_text;
    EXPECT_EQ("office2|[]\n\n", Sql("user-db.sqlite", "SELECT name, context FROM profile_table WHERE attribute = 0;"));
    // The list of users is replaced, not extended: office had users 1 and 2, and after the update
    // naming only 2 a single row is left.
    EXPECT_EQ(std::to_string(office_id) + "|2\n", Sql("user-db.sqlite", "SELECT profile_id, user_id FROM profile_apply_table;"));
    // Each of the two commits tells the service task once, so the second record belongs to the
    // update.
    std::vector<Json::Value> seen = service.Records(2);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("reload_profile", seen[1]["value"]["cgi_action"].asString());
}

TEST_F(ConfigurationTest, MalformedProfileCommitsNothing)
{
    // The table already holds a row of its own, so the comparison is with this text and not with
    // an empty result.
    const std::string before = Sql("user-db.sqlite", "SELECT * FROM profile_table;");
    // In the second entry a valid profile comes before a broken one, and the valid one must not be
    // kept either. -1 is accepted only as a profile_id to create: it is refused in ids_to_remove,
    // just as -2 is refused everywhere.
    for (const char* entries :
         {R"("modify_profiles":[{"profile_id":-2,"profile_name":"a","profile_desc":1}])",
          R"("modify_profiles":[{"profile_id":-1,"profile_name":"a","profile_desc":1},{"profile_id":"x","profile_name":"b","profile_desc":1}])",
          R"("modify_profiles":[{"profile_id":-1,"profile_name":5,"profile_desc":1}])",
          R"("modify_profiles":[{"profile_id":-1,"profile_name":"a"}])",
          R"("modify_profiles":[{"profile_id":-1,"profile_name":"a","profile_desc":1,"profile_applied":[{"user_id":-4}]}])",
          R"("modify_profiles":{"profile_id":-1})", R"("ids_to_remove":[1.5])", R"("ids_to_remove":["-1"])"}) {
        Json(std::string(R"({"action":"set_profile",)") + entries + "}");
        Json::Value reply = Run();
        EXPECT_EQ(false, reply["success"]) << entries;
        EXPECT_EQ("err_sys", reply["errinfo"]["key"].asString()) << entries;
    }
    EXPECT_EQ(before, Sql("user-db.sqlite", "SELECT * FROM profile_table;"));
}

TEST_F(ConfigurationTest, ExtensionStatusForEveryCaller)
{
    struct Case {
        const char* user;
        bool enabled;
        const char* reply;
    };
    // While the package is disabled even admin gets user_enabled false and no folders, so both
    // flags and the list depend on the marker file.
    const Case cases[] = {
        {"admin", false, R"({"package_enabled":false,"service_enabled":false,"share_list":[],"success":true,"user_enabled":false})"},
        {"admin", true, R"({"package_enabled":true,"service_enabled":true,"share_list":[{"name":"docs"}],"success":true,"user_enabled":true})"},
        {"alice", true, R"({"package_enabled":true,"service_enabled":true,"share_list":[{"name":"docs"}],"success":true,"user_enabled":true})"},
    };
    const std::string marker = root_.Under("/var/packages/Tarnwell/enabled");
    for (const Case& c : cases) {
        if (c.enabled)
            WriteText(marker, "");
        else
            fs::remove(marker);
        LogIn(c.user);
        Form("action=load_extension");
        // The whole object is compared, so a member added to the reply fails this test as well.
        EXPECT_EQ(ParseJson(c.reply), Run()) << c.user << " " << c.enabled;
    }
    // Not a sync user: no folders.
    ASSERT_EQ("", CommandOutput("sqlite3 '" + SyncRoot() + "/user-db.sqlite' \"DELETE FROM user_table WHERE name = 'alice';\" 2>&1"));
    // alice is still logged in and the load_extension request still set, so the deleted row is the
    // only difference from the last case.
    EXPECT_EQ(ParseJson(R"({"package_enabled":true,"service_enabled":true,"share_list":[],"success":true,"user_enabled":false})"),
              Run());
    // Stores that cannot be opened: the flags alone.
    WriteText(root_.Under("/var/packages/Tarnwell/etc/db-path.conf"), "db-vol=\"" + root_.Under("/none") + "\"\n");
    // admin is still in the user table and got user_enabled true above, so the false here can only
    // come from the stores that do not open. The request nevertheless succeeds.
    LogIn("admin");
    EXPECT_EQ(ParseJson(R"({"package_enabled":true,"service_enabled":true,"share_list":[],"success":true,"user_enabled":false})"),
              Run());
}

}  // namespace
