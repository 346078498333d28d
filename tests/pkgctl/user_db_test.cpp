#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "foundation/system_root.h"
#include "pkgctl/user_db_lock.h"
#include "support/other_user.h"
#include "user_manager_fixture.h"

namespace {

// Output of a sqlite3 shell command on the database, through a file.
std::string ShellOutput(const std::string& db_path, const std::string& args)
{
    std::string out_file = db_path + ".out";
    if (system(("sqlite3 '" + db_path + "' " + args + " > '" + out_file + "'").c_str()) != 0)
        return "(sqlite3 failed)";
    std::ifstream in(out_file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for every child and expects each to have exited with 0.
void ExpectAllExitedWithZero(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
    }
}

using UserDbTest = UserDbFixture;

TEST_F(UserDbTest, TheSqliteShellSeesTheSchemaAndSeededRows)
{
    UserManager::Destroy();
    std::string schema = ShellOutput(db_path_, ".schema");
    for (const char* expected : {
             "CREATE TABLE user_table (id INTEGER PRIMARY KEY AUTOINCREMENT, attribute INTEGER, view_id INTEGER,"
             " name VARCHAR COLLATE NOCASE UNIQUE, uid INTEGER, gid INTEGER, user_type INTEGER NOT NULL,"
             " watch_path VARCHAR NOT NULL);",
             "user_id INTEGAR,",
             "ctime DATETIME DEFAULT (strftime('%s','now'))",
             "sess_id VARCHAR UNIQUE ON CONFLICT ABORT",
             "view_id INTEGER PRIMARY KEY ON CONFLICT REPLACE",
             "CREATE INDEX profile_apply_view_vid_idx ON profile_apply_view_table(view_id);",
         })
        EXPECT_NE(std::string::npos, schema.find(expected)) << expected << "\n" << schema;
    EXPECT_EQ("branch|master\nversion|3450\nview_id|1\n",
              ShellOutput(db_path_, "\"SELECT key, value FROM config_table ORDER BY key;\""));
    EXPECT_EQ("internal for enc share|{\"filtered_max_name_length\":143}|7\n",
              ShellOutput(db_path_, "\"SELECT name, context, attribute FROM profile_table;\""));
    struct stat st;
    ASSERT_EQ(0, stat(SystemPath("/tmp/user-mgr-lock-file").c_str(), &st));
}

TEST_F(UserDbTest, ReopeningKeepsRowsAndAddsNoSecondProfile)
{
    AddUserRow("alice", kUserTypeLocal, 4);
    Sql("UPDATE config_table SET value = '9' WHERE key = 'view_id';");
    EXPECT_EQ(0, UserManager::Initialize(db_path_)) << "already open";
    UserManager::Destroy();
    UserManager::Destroy();  // closed: nothing
    EXPECT_EQ(nullptr, UserManager::db);
    EXPECT_EQ(-1, UserManager::lock);
    ASSERT_EQ(0, UserManager::Initialize(db_path_));
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM user_table;"));
    EXPECT_EQ(9, Scalar("SELECT value FROM config_table WHERE key = 'view_id';"));
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM profile_table;"));

    // A database whose marked profile is another one gets none of its own.
    UserManager::Destroy();
    std::string other = sync_root_ + "/other.sqlite";
    ASSERT_EQ(0, system(("sqlite3 '" + other +
                         "' \"CREATE TABLE profile_table (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR NOT NULL,"
                         " context VARCHAR NOT NULL DEFAULT '{}', attribute INTEGER DEFAULT 0);"
                         " INSERT INTO profile_table (name, attribute) VALUES ('mine', 2);\"")
                            .c_str()));
    ASSERT_EQ(0, UserManager::Initialize(other));
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM profile_table;"));
}

TEST_F(UserDbTest, ReopeningCompletesADatabaseThatLacksAPiece)
{
    // Each piece of the table script removed in turn: the next open puts it back.
    for (const char* removal : {
             "DROP INDEX profile_apply_view_vid_idx;",
             "DROP TABLE customized_rotate_cnt_table;",
             "DELETE FROM config_table WHERE key = 'branch';",
             "DELETE FROM profile_table;",
         }) {
        Sql(removal);
        UserManager::Destroy();
        ASSERT_EQ(0, UserManager::Initialize(db_path_)) << removal;
        EXPECT_EQ(12, Scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('user_table', 'session_table',"
                             " 'config_table', 'profile_table', 'profile_apply_table', 'profile_apply_view_table',"
                             " 'customized_rotate_cnt_table', 'profile_id_idx', 'profile_apply_id_idx',"
                             " 'profile_apply_uid_idx', 'profile_apply_view_id_idx', 'profile_apply_view_vid_idx');"))
            << removal;
        EXPECT_EQ(3, Scalar("SELECT count(*) FROM config_table;")) << removal;
        EXPECT_EQ(1, Scalar("SELECT count(*) FROM profile_table WHERE attribute = 7;")) << removal;
    }
}

TEST_F(UserDbTest, AFailedOpenLeavesTheStaticsAlone)
{
    UserManager::Destroy();
    EXPECT_EQ(-1, UserManager::Initialize(sync_root_ + "/no/such/folder/user-db.sqlite"));
    EXPECT_EQ(nullptr, UserManager::db);
    EXPECT_EQ(-1, UserManager::lock);
    // A file that is not a database.
    std::ofstream(sync_root_ + "/junk.sqlite") << std::string(4096, 'x');
    EXPECT_EQ(-1, UserManager::Initialize(sync_root_ + "/junk.sqlite"));
    EXPECT_EQ(nullptr, UserManager::db);
}

TEST_F(UserDbTest, EveryOperationFailsWhileClosed)
{
    UserManager::Destroy();
    UserInfo user;
    std::list<UserInfo> users;
    unsigned offset = 3;
    int count = 0;
    std::vector<UserSessionCount> data;
    std::vector<ProfileInfo> profiles;
    std::multimap<uint64_t, UserInfo> map;
    std::vector<uint64_t> ids;
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    std::map<uint64_t, int> counts;
    ModifiedProfile entry;
    EXPECT_EQ(-1, UserManager::BeginTransaction());
    EXPECT_EQ(-1, UserManager::EndTransaction());
    EXPECT_EQ(-1, UserManager::RollbackTransaction());
    EXPECT_EQ(-1, UserManager::GetUser("a", user));
    EXPECT_EQ(-1, UserManager::GetShareUser("a", user));
    EXPECT_EQ(-1, UserManager::GetUserByDefaultView(1, user));
    EXPECT_EQ(-1, UserManager::GetUserByDefaultViewNoLock(1, user));
    EXPECT_EQ(-1, UserManager::EnumUser(users));
    EXPECT_EQ(-1, UserManager::EnumUser(0, users));
    EXPECT_EQ(-1, UserManager::EnumUser(users, 10, offset, false));
    EXPECT_EQ(-1, UserManager::EnumShareUser(users));
    EXPECT_EQ(-1, UserManager::GetEnabledCount(count, 0));
    EXPECT_EQ(-1, UserManager::CollectUserData(data));
    EXPECT_EQ(-1, UserManager::GetAllProfiles(profiles));
    EXPECT_EQ(-1, UserManager::GetProfileUserMap(map));
    EXPECT_EQ(-1, UserManager::GetProfileViewMap(map));
    EXPECT_EQ(-1, UserManager::GetUserProfileIds(1, ids));
    EXPECT_EQ(-1, UserManager::GetProfileApplyPairs(pairs));
    EXPECT_EQ(-1, UserManager::CommitProfiles({entry}, {1}));
    EXPECT_EQ(-1, UserManager::AddProfile(entry));
    EXPECT_EQ(-1, UserManager::UpdateProfile(entry));
    EXPECT_EQ(-1, UserManager::RemoveProfileById(1));
    EXPECT_EQ(-1, UserManager::ApplyProfilesToView(1, 2));
    EXPECT_EQ(-1, UserManager::RemoveProfileApplyView(1));
    EXPECT_EQ(-1, UserManager::GetCustomizedRotateCount(0, count));
    EXPECT_EQ(-1, UserManager::InsertCustomizedRotateTable(0, 1));
    EXPECT_EQ(-1, UserManager::DeleteCustomizedRotateTable(0));
    EXPECT_EQ(-1, UserManager::EnumCustomizedRotateTable(counts));
    EXPECT_EQ(-1, UserManager::ReadUserRows(nullptr, users));
    UserManager::Close();
}

TEST_F(UserDbTest, CloseAndDestroyNeverLeaveItHalfClosed)
{
    // Each way of closing, with the lock file in order and with a lock
    // descriptor that cannot be locked: afterwards no connection and no lock
    // descriptor is left, and the next Initialize gives a working manager.
    const struct {
        const char* what;
        bool lock_broken;
        bool close_first;
    } cases[] = {
        {"Destroy", false, false},
        {"Close, then Destroy", false, true},
        {"Destroy, lock broken", true, false},
        {"Close, then Destroy, lock broken", true, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, UserManager::Initialize(db_path_)) << c.what;
        const int real_lock = UserManager::lock;
        if (c.lock_broken) {
            const int gone = dup(real_lock);
            close(gone);  // a number that names no descriptor
            UserManager::lock = gone;
        }
        if (c.close_first) {
            UserManager::Close();
            EXPECT_FALSE(UserManager::IsOpen()) << c.what;
        }
        UserManager::Destroy();
        EXPECT_EQ(nullptr, UserManager::db) << c.what;
        EXPECT_EQ(-1, UserManager::lock) << c.what;
        if (c.lock_broken)
            close(real_lock);
        else
            EXPECT_EQ(-1, fcntl(real_lock, F_GETFD)) << c.what << ": the lock descriptor is closed";

        ASSERT_EQ(0, UserManager::Initialize(db_path_)) << c.what;
        UserInfo user;
        EXPECT_EQ(0, UserManager::GetUser("nobody", user)) << c.what;
        UserManager::Destroy();
    }

    // A Close followed by Initialize reopens with one lock descriptor.
    ASSERT_EQ(0, UserManager::Initialize(db_path_));
    const int first_lock = UserManager::lock;
    UserManager::Close();
    ASSERT_EQ(0, UserManager::Initialize(db_path_));
    EXPECT_NE(first_lock, UserManager::lock);
    EXPECT_EQ(-1, fcntl(first_lock, F_GETFD)) << "the earlier lock descriptor is closed";
    UserInfo user;
    EXPECT_EQ(0, UserManager::GetUser("nobody", user));
}

TEST_F(UserDbTest, SqlQuoteFollowsSqliteRules)
{
    EXPECT_EQ("'it''s'", UserManager::SqlQuote("it's"));
    EXPECT_EQ("''", UserManager::SqlQuote(""));
}

// Another user comes first to the lock file's name in /tmp (1777): a link
// there makes nothing outside; a file of hers, even one she holds a shared
// flock on, is replaced by root's own 0600 file, so her flock holds nothing
// of ours and she cannot open the new one to hold another.
TEST_F(UserDbTest, TheLockFileIsRootsOwnWhateverAUserPutAtItsName)
{
    const std::string lock_file = SystemPath("/tmp/user-mgr-lock-file");
    const std::string outside = scratch_.Under("/etc/loaded-as-root");
    ShareScratchTmp(scratch_);
    for (const PlantOfHers& c : PlantsOfHers(lock_file, "", outside)) {
        SCOPED_TRACE(c.what);
        UserManager::Destroy();
        std::filesystem::remove(lock_file);
        std::optional<OtherUserFlock> hers;
        ASSERT_TRUE(c.Put(lock_file, hers));
        ASSERT_EQ(0, UserManager::Initialize(db_path_));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside))) << "made through the link";
        struct stat st{};
        ASSERT_EQ(0, lstat(lock_file.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        struct stat locked{};
        ASSERT_EQ(0, fstat(UserManager::lock, &locked));
        EXPECT_EQ(locked.st_ino, st.st_ino) << "the lock is not the file at the name";
        if (hers) {
            ASSERT_NE(locked.st_ino, hers->ino()) << "her file is used";
        }
        // Her flock holds nothing of ours: an exclusive try succeeds at once
        // (so the statement below cannot wait on her).
        ASSERT_EQ(0, flock(UserManager::lock, LOCK_EX | LOCK_NB));
        EXPECT_EQ(0, flock(UserManager::lock, LOCK_UN));
        UserInfo user;
        EXPECT_EQ(0, UserManager::GetUser("nobody", user));
        EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(lock_file.c_str(), O_RDONLY) < 0 ? errno : 0; }));
    }
}

// A statement waits while another process holds the lock file, and runs
// only after it lets go.
TEST_F(UserDbTest, AStatementWaitsForTheLockFile)
{
    std::string lock_file = SystemPath("/tmp/user-mgr-lock-file");
    std::string marker = sync_root_ + "/released";
    std::string ready = sync_root_ + "/holding";
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        execlp("flock", "flock", "-x", lock_file.c_str(), "sh", "-c",
               ("touch '" + ready + "'; sleep 1; touch '" + marker + "'").c_str(), (char*)nullptr);
        _exit(127);
    }
    // Wait (bounded) until flock(1) holds the lock.
    for (int i = 0; i < 500 && access(ready.c_str(), F_OK) != 0; ++i)
        usleep(10 * 1000);
    ASSERT_EQ(0, access(ready.c_str(), F_OK));
    UserInfo user;
    EXPECT_EQ(0, UserManager::GetUser("nobody", user));
    EXPECT_EQ(0, access(marker.c_str(), F_OK)) << "the statement ran before the holder let go";
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// A child made by fork() inherits the lock file's open description, whose
// flock is shared with the parent. Destroy in the child must not release
// the parent's lock, and Initialize in the child gets a lock of its own.
TEST_F(UserDbTest, AForkedChildNeverSharesItsParentsLock)
{
    ASSERT_EQ(0, flock(UserManager::lock, LOCK_EX));
    auto parent_still_holds = [] {
        int probe = open(SystemPath("/tmp/user-mgr-lock-file").c_str(), O_RDWR | O_CLOEXEC);
        bool held = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (probe >= 0)
            close(probe);
        return held;
    };
    std::vector<pid_t> pids;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        UserManager::Destroy();
        _exit(0);
    }
    pids.push_back(pid);
    ExpectAllExitedWithZero(pids);
    EXPECT_TRUE(parent_still_holds()) << "the child's Destroy released the parent's lock";

    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (UserManager::Initialize(db_path_) != 0)
            _exit(1);
        // Its own lock must wait for the parent, so a try fails.
        _exit(flock(UserManager::lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 2);
    }
    pids = {pid};
    ExpectAllExitedWithZero(pids);
    ASSERT_EQ(0, flock(UserManager::lock, LOCK_UN));
    UserInfo user;
    EXPECT_EQ(0, UserManager::GetUser("nobody", user)) << "the parent's database still works";
}

// Two processes creating the same new database make one internal profile.
TEST_F(UserDbTest, TwoProcessesOpeningANewDatabaseMakeOneProfile)
{
    std::string fresh = sync_root_ + "/fresh.sqlite";
    UserManager::Destroy();
    std::vector<pid_t> pids;
    for (int i = 0; i < 4; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(UserManager::Initialize(fresh) == 0 ? 0 : 1);
        pids.push_back(pid);
    }
    ExpectAllExitedWithZero(pids);
    ASSERT_EQ(0, UserManager::Initialize(fresh));
    EXPECT_EQ(1, Scalar("SELECT count(*) FROM profile_table WHERE attribute & 2;"));
    EXPECT_EQ(3, Scalar("SELECT count(*) FROM config_table;"));
}

// Several processes commit profiles at once: every commit gets in whole.
TEST_F(UserDbTest, ConcurrentCommitsFromSeveralProcesses)
{
    std::vector<pid_t> pids;
    for (int w = 0; w < 4; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            UserManager::Destroy();  // a fresh connection for this process
            if (UserManager::Initialize(db_path_) != 0)
                _exit(1);
            for (int i = 0; i < 10; ++i) {
                ModifiedProfile p;
                p.name = "p" + std::to_string(w) + "-" + std::to_string(i);
                p.context = "{}";
                p.user_ids = {static_cast<uint64_t>(w), 100};
                if (UserManager::CommitProfiles({p}, {}) != 0)
                    _exit(2);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    ExpectAllExitedWithZero(pids);
    EXPECT_EQ(41, Scalar("SELECT count(*) FROM profile_table;"));
    EXPECT_EQ(80, Scalar("SELECT count(*) FROM profile_apply_table;"));
}

// Two processes add users at once, each with the add-user script (new row
// takes the view counter, the counter moves on) under the statement lock:
// every user gets in, each with a view of its own.
TEST_F(UserDbTest, TwoProcessesAddingUsersGetDistinctViews)
{
    std::vector<pid_t> pids;
    for (int w = 0; w < 2; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            UserManager::Destroy();
            if (UserManager::Initialize(db_path_) != 0)
                _exit(1);
            for (int i = 0; i < 20; ++i) {
                UserDbLock guard;
                if (!guard.Held())
                    _exit(2);
                std::string name = "u" + std::to_string(w) + "-" + std::to_string(i);
                std::string script =
                    "BEGIN;INSERT OR IGNORE INTO user_table (name, attribute, view_id, uid, gid, user_type, watch_path)"
                    " VALUES (" + UserManager::SqlQuote(name) + ", 0, (SELECT value FROM config_table WHERE key = 'view_id'),"
                    " 0, 0, 0, '/w');UPDATE config_table SET value = value + 1 WHERE changes() = 1 AND key = 'view_id';END;";
                if (db::ExecScript(UserManager::db, script.c_str()) != SQLITE_OK)
                    _exit(3);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    ExpectAllExitedWithZero(pids);
    EXPECT_EQ(40, Scalar("SELECT count(*) FROM user_table;"));
    EXPECT_EQ(40, Scalar("SELECT count(DISTINCT view_id) FROM user_table;"));
    EXPECT_EQ(41, Scalar("SELECT value FROM config_table WHERE key = 'view_id';"));
}

}  // namespace
