// The real sweepd program, detached in a scratch system root and driven by
// signals.
#include "sweepd_process.h"

#include "foundation/file_test_helpers.h"

#include "support/command_output.h"
#include "support/other_user.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Sweepd : public testing::Test {
protected:
    void SetUp() override
    {
        data_ = root_.Under("/data");
        fs::create_directories(data_);
    }

    // Builds the data root from a scenario with tarnwell-seed.
    void Seed(const std::string& scenario)
    {
        const std::string file = root_.Under("/tmp/scenario.json");
        std::ofstream(file) << scenario;
        ASSERT_EQ(RunProgram(BuildDir() + "/appliance/seed/tarnwell-seed", {file, data_}), 0) << scenario;
    }

    // Work files still waiting under rm/ (all kinds).
    int WorkFilesLeft() const
    {
        int n = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(data_ + "/rm", ec); !ec && it != fs::end(it);
             it.increment(ec))
            n += it->is_regular_file(ec) ? 1 : 0;
        return n;
    }

    ScratchRoot root_;
    std::string data_;
};

// Runs one query on a store file; each row's columns joined by "|".
std::vector<std::string> Query(const std::string& db_file, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"(cannot open " + db_file + ")"};
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("(error ") + sqlite3_errmsg(db) + ")");
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Runs a script on a store file (to make it fail on purpose): the SQLite result.
int Exec(const std::string& db_file, const char* sql)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open(db_file.c_str(), &db);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

int LogCount(const std::string& data)
{
    std::vector<std::string> rows = Query(data + "/log-db.sqlite", "SELECT count(*) FROM log;");
    return rows.size() == 1 ? std::atoi(rows[0].c_str()) : -1;
}

}  // namespace

TEST_F(Sweepd, WrongArgumentCountExitsBeforeAnything)
{
    SweepdProcess sweepd;
    const std::string program = BuildDir() + "/sweepd/sweepd";
    EXPECT_EQ(RunProgram(program, {}), 255);
    EXPECT_EQ(RunProgram(program, {data_, data_}), 255);
    EXPECT_FALSE(Exists(sweepd.pid_file()));
}

TEST_F(Sweepd, SecondStartIsRefusedAndStopRemovesThePidFile)
{
    SweepdProcess first;
    ASSERT_EQ(first.Start(data_), 0);
    const std::string pid_text = ReadFile(first.pid_file());
    EXPECT_EQ(pid_text, std::to_string(first.pid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(first.pid_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    SweepdProcess second;
    EXPECT_NE(second.Start(data_), 0);
    EXPECT_EQ(ReadFile(first.pid_file()), pid_text);
    EXPECT_FALSE(ProcessEnded(first.pid()));

    EXPECT_TRUE(first.Stop()) << "SIGTERM while idle ends it and removes the pid file";
}

// sweepd clears its umask when it detaches, so each file it makes carries
// the mode it gives: nothing under the root (stores, pid file, the user
// database's lock file in /tmp) is writable by group or others, and the
// lock file is root's alone.
TEST_F(Sweepd, NothingItMakesIsWritableByOthers)
{
    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    // It opens its stores after writing its pid file.
    const std::string lock_file = root_.Under("/tmp/user-mgr-lock-file");
    ASSERT_TRUE(WaitFor([&] { return Exists(data_ + "/log-db.sqlite") && Exists(lock_file); }));
    EXPECT_EQ(CommandOutput("find '" + root_.path() + "' -perm /022 ! -type l"), "");
    struct stat st;
    ASSERT_EQ(stat(lock_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(sweepd.Stop());
}

// In a fresh root that its installer left open to everyone, alice (a
// process of her own) can open nothing sweepd stores: it narrows the root
// to root's own and makes every store and side file root's alone, so even
// with the root opened to her again she reads none of them.
TEST_F(Sweepd, NoOtherUserCanOpenWhatItStores)
{
    ShareScratchTmp(root_);
    ASSERT_EQ(chmod(data_.c_str(), 0755), 0);
    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    const std::vector<std::string> made = {"user-db.sqlite", "syncfolder-db.sqlite", "syncfolder-db.sqlite-wal",
                                           "syncfolder-db.sqlite-shm", "log-db.sqlite", "log-db.sqlite-wal",
                                           "log-db.sqlite-shm"};
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& name : made)
            if (!Exists(data_ + "/" + name))
                return false;
        return true;
    }));
    EXPECT_EQ(CommandOutput("find '" + data_ + "' \\( -type f ! -perm 0600 \\) -o \\( -type d ! -perm 0700 \\)"), "");
    auto opened_by_her = [&] {
        std::string opened;
        std::vector<std::string> names = {""};  // the root itself, then what it made
        names.insert(names.end(), made.begin(), made.end());
        for (const std::string& name : names) {
            const std::string path = data_ + "/" + name;
            if (RunAsOtherUser([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 1 : 0; }) != 0)
                opened += path + "\n";
        }
        return opened;
    };
    EXPECT_EQ(opened_by_her(), "");
    ASSERT_EQ(chmod(data_.c_str(), 0755), 0);
    EXPECT_EQ(opened_by_her(), data_ + "/\n") << "only the folder opened to her";
    EXPECT_TRUE(sweepd.Stop());
}

// Another user holds a flock on a stale pid file (root's 0644 file, which
// she may open to read it): the cleaner starts all the same, its starter
// sees it started, and she can open nothing it locks.
TEST_F(Sweepd, HerFlockOnAStalePidFileKeepsNoCleanerOut)
{
    ShareScratchTmp(root_);
    for (int operation : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(operation == LOCK_SH ? "shared" : "exclusive");
        SweepdProcess sweepd;
        WriteFile(sweepd.pid_file(), "2147483647\n");  // no process has this id
        ASSERT_EQ(chmod(sweepd.pid_file().c_str(), 0644), 0);
        OtherUserFlock hers(sweepd.pid_file(), operation);
        ASSERT_TRUE(hers.Held());
        ASSERT_EQ(sweepd.Start(data_), 0) << "started and wrote its pid file";
        EXPECT_FALSE(ProcessEnded(sweepd.pid()));
        const std::string lock_file = sweepd.pid_file() + ".lock";
        EXPECT_EQ(CommandOutput("stat -c '%U %a' '" + lock_file + "'"), "root 600\n");
        EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(lock_file.c_str(), O_RDONLY) < 0 ? errno : 0; }));
        EXPECT_TRUE(sweepd.Stop());
    }
}

TEST_F(Sweepd, SigintStopsItToo)
{
    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    ASSERT_EQ(sweepd.Signal(SIGUSR1), 0);  // log level changes do not stop it
    ASSERT_EQ(sweepd.Signal(SIGUSR2), 0);
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);  // a pass over an empty root
    ASSERT_EQ(sweepd.Signal(SIGINT), 0);
    EXPECT_TRUE(WaitFor([&] { return !Exists(sweepd.pid_file()) && ProcessEnded(sweepd.pid()); }));
}

TEST_F(Sweepd, AStoreThatCannotOpenEndsItWithoutAPidFile)
{
    fs::create_directories(data_ + "/user-db.sqlite");  // a folder: cannot be opened
    SweepdProcess sweepd;  // makes the detached daemon our child
    ASSERT_EQ(RunProgram(BuildDir() + "/sweepd/sweepd", {data_}), 0) << "it detaches first";
    // The detached daemon is our only child left: it ends on its own.
    EXPECT_TRUE(WaitFor([] { return waitpid(-1, nullptr, WNOHANG) > 0; }));
    EXPECT_FALSE(Exists(sweepd.pid_file()));
}

TEST_F(Sweepd, SigcontWorksOffEveryListKind)
{
    Seed(R"({
      "users": [{"name": "alice", "uid": 1001, "view_id": 2}],
      "views": [{"view_id": 2, "rotate_count": 1, "sync_folder": "sf-2", "nodes": [
        {"path": "/docs/a.txt", "id": 40, "versions": [
          {"content": "v1", "file_id": 11, "object_id": 101},
          {"content": "v2", "file_id": 12, "object_id": 102},
          {"content": "v3", "file_id": 13, "object_id": 103}]},
        {"path": "/photos", "id": 50, "dir": true, "versions": [{}, {}, {}]},
        {"path": "/keep.txt", "id": 60, "versions": [
          {"content": "k1", "file_id": 21, "object_id": 201},
          {"content": "k2", "file_id": 22, "object_id": 202}]}]}],
      "objects": [
        {"sync_folder": "sf-2", "kind": "repo", "id": 1000, "content": "x"},
        {"sync_folder": "sf-2", "kind": "delta", "id": 65, "content": "x"},
        {"sync_folder": "sf-2", "kind": "node_delta", "id": 4096, "content": "x"},
        {"sync_folder": "sf-2", "kind": "repo", "id": 1001, "content": "bystander"}],
      "work_lists": [
        {"kind": "rotate_node", "name": "w", "records": [[2, 40, 0], [0, 5, 0], [2, 50, 0]]},
        {"kind": "rotate_base", "name": "w", "records": [["sf-2", 13]]},
        {"kind": "deref_file", "name": "w", "records": [["sf-2", 11], ["sf-2", 21]]},
        {"kind": "file", "name": "w", "records": [["sf-2", 1000], ["sf-2", 99999]]},
        {"kind": "delta", "name": "w", "records": [["sf-2", 65]]},
        {"kind": "node_delta", "name": "w", "records": [["sf-2", 4096]]}]
    })");
    ASSERT_EQ(WorkFilesLeft(), 6);

    // Started with a relative root, and signalled as soon as the pid file
    // appears.
    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start("data", root_.path()), 0);
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);
    ASSERT_TRUE(WaitFor([&] { return WorkFilesLeft() == 0; })) << WorkFilesLeft() << " work files left";

    for (const char* gone : {"/repo/f/.E", "/delta/1/.1", "/node_delta/1/0/.0"})  // 1000, 65, 4096
        EXPECT_FALSE(Exists(data_ + gone)) << gone;
    EXPECT_TRUE(Exists(data_ + "/repo/f/.F")) << "object 1001 was not listed";

    const std::string view_db = data_ + "/view/2/view-db.sqlite";
    EXPECT_EQ(Query(view_db, "SELECT node_id, count(*) FROM version GROUP BY node_id ORDER BY node_id;"),
              (std::vector<std::string>{"40|1", "50|1", "60|2"}))
        << "rotated down to the view's count of 1; node 60 was not listed";

    // One type-16 entry per rotated node, owner from the user database.
    EXPECT_EQ(Query(data_ + "/log-db.sqlite",
                    "SELECT view_id, share_name, share_type, uid, s_args, p_args FROM log WHERE type = 16 "
                    "ORDER BY id;"),
              (std::vector<std::string>{"2|alice|0|0|[\"/docs/a.txt\"]|[\"40\",\"0\"]",
                                        "2|alice|0|0|[\"/photos\"]|[\"50\",\"1\"]"}));

    // rotate_base marked file 13; deref_file dropped 11 (no version left
    // using it) and kept 21 (still used by node 60).
    EXPECT_EQ(Query(data_ + "/file/sf-2/file-db.sqlite", "SELECT id, base_deleted FROM file WHERE id IN (11, 13, 21) ORDER BY id;"),
              (std::vector<std::string>{"13|1", "21|0"}));

    EXPECT_TRUE(sweepd.Stop());
}

TEST_F(Sweepd, ARotationFailureStopsTheFileAndKeepsIt)
{
    Seed(R"({
      "users": [{"name": "alice", "uid": 1001, "view_id": 2}],
      "views": [{"view_id": 2, "rotate_count": 1, "sync_folder": "sf-2", "nodes": [
        {"path": "/a", "id": 40, "versions": [{"content": "a1"}, {"content": "a2"}]},
        {"path": "/b", "id": 50, "versions": [{"content": "b1"}, {"content": "b2"}]},
        {"path": "/c", "id": 60, "versions": [{"content": "c1"}, {"content": "c2"}]}]}],
      "work_lists": [{"kind": "rotate_node", "name": "w", "records": [[2, 40, 0], [2, 50, 0], [2, 60, 0]]}]
    })");
    // The store refuses to drop node 50's versions: its rotation fails.
    const std::string view_db = data_ + "/view/2/view-db.sqlite";
    ASSERT_EQ(Exec(view_db, "CREATE TRIGGER refuse BEFORE DELETE ON version WHEN old.node_id = 50 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              SQLITE_OK);

    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);
    auto versions = [&] {
        return Query(view_db, "SELECT node_id, count(*) FROM version GROUP BY node_id ORDER BY node_id;");
    };
    ASSERT_TRUE(WaitFor([&] { return !versions().empty() && versions().front() == "40|1"; }));
    EXPECT_TRUE(sweepd.Stop()) << "the pass is over once stopped";

    EXPECT_EQ(versions(), (std::vector<std::string>{"40|1", "50|2", "60|2"})) << "the third record is not touched";
    EXPECT_EQ(Query(data_ + "/log-db.sqlite", "SELECT p_args FROM log WHERE type = 16;"),
              (std::vector<std::string>{"[\"40\",\"0\"]"}));
    EXPECT_EQ(WorkFilesLeft(), 1) << "kept for the next pass";
}

TEST_F(Sweepd, AStoreThatCannotAnswerKeepsTheFileAndTheLaterRecordsGoOn)
{
    // View 3's nodes cannot be read (every read of its node table fails), as
    // when its store is busy or has an I/O error; node 99 of view 2 is gone.
    Seed(R"({
      "users": [{"name": "alice", "uid": 1001, "view_id": 2}, {"name": "bob", "uid": 1002, "view_id": 3}],
      "views": [
        {"view_id": 2, "rotate_count": 1, "sync_folder": "sf-2", "nodes": [
          {"path": "/a", "id": 40, "versions": [{"content": "a1"}, {"content": "a2"}]}]},
        {"view_id": 3, "rotate_count": 1, "sync_folder": "sf-3", "nodes": [
          {"path": "/b", "id": 70, "versions": [{"content": "b1"}, {"content": "b2"}]}]}],
      "work_lists": [
        {"kind": "rotate_node", "name": "busy", "records": [[3, 70, 0], [2, 40, 0]]},
        {"kind": "rotate_node", "name": "gone", "records": [[2, 99, 0]]}]
    })");
    const std::string broken_db = data_ + "/view/3/view-db.sqlite";
    ASSERT_EQ(Exec(broken_db, "ALTER TABLE node RENAME TO moved; CREATE VIEW node AS SELECT * FROM moved "
                              "WHERE abs(-9223372036854775808) > 0;"),
              SQLITE_OK);

    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);
    const std::string view_db = data_ + "/view/2/view-db.sqlite";
    auto versions = [&] { return Query(view_db, "SELECT node_id, count(*) FROM version GROUP BY node_id;"); };
    ASSERT_TRUE(WaitFor([&] { return versions() == std::vector<std::string>{"40|1"} && WorkFilesLeft() == 1; }))
        << WorkFilesLeft() << " work files left";
    EXPECT_TRUE(sweepd.Stop());

    EXPECT_TRUE(Exists(data_ + "/rm/rotate_node/busy")) << "kept, so node 70 is rotated on a later pass";
    EXPECT_FALSE(Exists(data_ + "/rm/rotate_node/gone")) << "a node that is gone needs no later pass";
    EXPECT_EQ(Query(broken_db, "SELECT count(*) FROM moved JOIN version ON version.node_id = moved.id;"),
              (std::vector<std::string>{"2"}));
}

TEST_F(Sweepd, AViewStoreOnALinkLoopKeepsItsListUntilItOpensAgain)
{
    Seed(R"({
      "users": [{"name": "bob", "uid": 1002, "view_id": 3}],
      "views": [{"view_id": 3, "rotate_count": 1, "sync_folder": "sf-3", "nodes": [
          {"path": "/b", "id": 70, "versions": [{"content": "b1"}, {"content": "b2"}]}]}],
      "work_lists": [
        {"kind": "rotate_node", "name": "loop", "records": [[3, 70, 0]]},
        {"kind": "rotate_node", "name": "gone", "records": [[99, 1, 0]]}]
    })");
    // View 3's store is there, but its name leads into a loop of links.
    const std::string view_db = data_ + "/view/3/view-db.sqlite";
    const std::string aside = data_ + "/view/3/aside.sqlite";
    ASSERT_EQ(rename(view_db.c_str(), aside.c_str()), 0);
    ASSERT_EQ(symlink(view_db.c_str(), view_db.c_str()), 0);

    {
        SweepdProcess sweepd;
        ASSERT_EQ(sweepd.Start(data_), 0);
        ASSERT_EQ(sweepd.Signal(SIGCONT), 0);
        ASSERT_TRUE(WaitFor([&] { return !Exists(data_ + "/rm/rotate_node/gone"); }, 30))
            << "a view that does not exist has nothing to rotate";
        EXPECT_TRUE(sweepd.Stop()) << "the pass is over once stopped";
    }
    EXPECT_TRUE(Exists(data_ + "/rm/rotate_node/loop")) << "kept: the view was not rotated";

    ASSERT_EQ(unlink(view_db.c_str()), 0);
    ASSERT_EQ(rename(aside.c_str(), view_db.c_str()), 0);
    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);
    EXPECT_TRUE(WaitFor([&] { return WorkFilesLeft() == 0; }, 30));
    EXPECT_TRUE(sweepd.Stop());
    EXPECT_EQ(Query(view_db, "SELECT node_id, count(*) FROM version GROUP BY node_id;"),
              (std::vector<std::string>{"70|1"}));
}

TEST_F(Sweepd, TrimRunsInBatchesOf1000WhileBatchesComeBackFull)
{
    // 2600 entries of which all but the newest 100 are due.
    Seed(R"({"log_rules": {"count": {"enabled": true, "value": 100}},
             "log_generate": [{"type": 1, "username": "admin", "count": 2600, "time": 1600000000}]})");
    ASSERT_EQ(LogCount(data_), 2600);

    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);

    // Batches follow one another every three seconds; record each count
    // seen until the series has ended at 100.
    std::vector<int> seen;
    WaitFor([&] {
        int n = LogCount(data_);
        if (n != 2600 && (seen.empty() || seen.back() != n))
            seen.push_back(n);
        return n == 100;
    }, 20);
    EXPECT_EQ(seen, (std::vector<int>{1600, 600, 100}));

    // A SIGCONT while nothing is due starts a batch that removes nothing.
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);
    EXPECT_EQ(LogCount(data_), 100);
    EXPECT_TRUE(sweepd.Stop());
    EXPECT_EQ(LogCount(data_), 100);
}

TEST_F(Sweepd, KillDuringAPassThenRestartLosesNothing)
{
    // 30 work files of 100 objects each.
    std::string objects, lists;
    for (int f = 0; f < 30; ++f) {
        lists += std::string(f ? "," : "") + R"({"kind": "file", "name": "w)" + std::to_string(f) +
                 R"(", "records": [)";
        for (int i = 0; i < 100; ++i) {
            const int id = 5000 + f * 100 + i;
            objects += std::string(objects.empty() ? "" : ",") + R"({"sync_folder": "sf-1", "kind": "repo", "id": )" +
                       std::to_string(id) + R"(, "content": "o"})";
            lists += std::string(i ? "," : "") + R"(["sf-1", )" + std::to_string(id) + "]";
        }
        lists += "]}";
    }
    Seed(R"({"sync_folders": [{"uuid": "sf-1", "view_id": 0}], "objects": [)" + objects + R"(], "work_lists": [)" +
         lists + "]}");
    auto objects_left = [&] {
        int n = 0;
        for (auto& e : fs::recursive_directory_iterator(data_ + "/repo"))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    ASSERT_EQ(objects_left(), 3000);

    SweepdProcess first;
    ASSERT_EQ(first.Start(data_), 0);
    ASSERT_EQ(first.Signal(SIGCONT), 0);
    ASSERT_TRUE(WaitFor([&] { return WorkFilesLeft() < 30; }));
    ASSERT_EQ(first.Signal(SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return ProcessEnded(first.pid()); }));
    const int files_after_kill = WorkFilesLeft();
    std::cout << "killed with " << files_after_kill << " work files and " << objects_left() << " objects left\n";
    EXPECT_TRUE(Exists(first.pid_file())) << "a killed daemon leaves its pid file";

    SweepdProcess second;
    ASSERT_EQ(second.Start(data_), 0) << "the stale pid file does not stop a new start";
    EXPECT_NE(second.pid(), first.pid());
    ASSERT_EQ(second.Signal(SIGCONT), 0);
    EXPECT_TRUE(WaitFor([&] { return WorkFilesLeft() == 0; }, 30));
    EXPECT_EQ(objects_left(), 0);
    EXPECT_TRUE(second.Stop());
}
