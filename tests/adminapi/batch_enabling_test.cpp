#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "adminapi/batch_progress.h"
#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "foundation/process_facts.h"
#include "support/other_user.h"
#include "support/standin_daemon.h"

namespace fs = std::filesystem;

namespace {

// How long a test waits for the batch child to come to a point it expects
// (a bound for a broken build, not a timing claim).
constexpr auto kPatience = std::chrono::seconds(120);

// The pids whose parent is this process (zombies included), from /proc.
std::set<pid_t> OwnChildren()
{
    std::set<pid_t> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        ProcessFacts facts;
        if (ReadProcessFacts(pid, facts) && facts.parent == getpid())
            children.insert(pid);
    }
    if (proc)
        closedir(proc);
    return children;
}

// The sample appliance plus `count` local users "u0000"... with homes, and
// the cache daemon, the sync server and the client daemon running.
class BatchEnablingTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        description_ = *appliance::CurrentDescription();
        volume_ = root_.Under("/volume1");
    }
    void TearDown() override
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        const int id = GetBatchShmId(false);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        HandlerTest::TearDown();
    }

    void AddUsers(int count)
    {
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "u%04d", i);
            appliance::User user;
            user.name = name;
            user.uid = 5000 + static_cast<uint32_t>(i);
            user.home = volume_ + "/homes/" + name;
            fs::create_directories(user.home);
            description_.users.push_back(user);
        }
        ASSERT_EQ(0, description_.Save());
    }
    void StartDaemons(const std::vector<std::string>& cache_modes = {})
    {
        cache_ = std::make_unique<StandInDaemon>("memokeepd", cache_modes,
                                                 std::vector<std::string>{"--stall-seconds", "600"});
        mirrord_ = std::make_unique<StandInDaemon>("mirrord");
        peerlinkd_ = std::make_unique<StandInDaemon>("peerlinkd");
        ASSERT_TRUE(cache_->Ready() && mirrord_->Ready() && peerlinkd_->Ready());
    }

    // Runs "batch_all_action" with `members`; child_ is the batch child it
    // started (-1: none).
    Json::Value Start(const std::string& members)
    {
        const std::set<pid_t> before = OwnChildren();
        Json(R"({"action": "batch_all_action", )" + members + "}");
        Json::Value reply = Run();
        child_ = -1;
        for (pid_t pid : OwnChildren())
            if (!before.count(pid))
                child_ = pid;
        return reply;
    }
    // The batch child's exit status (reaped).
    int WaitChild()
    {
        int status = -1;
        EXPECT_EQ(waitpid(child_, &status, 0), child_);
        child_ = -1;
        return status;
    }
    Json::Value Poll()
    {
        Form("action=batch_all_polling");
        return Run();
    }
    // Polls until `done` holds for the reply; false when it never does.
    template <typename Done>
    bool PollUntil(Done done, Json::Value& reply)
    {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            reply = Poll();
            if (done(reply))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string BatchUsers() const
    {
        return Sql("user-db.sqlite", "SELECT name FROM user_table WHERE name LIKE 'u%' ORDER BY name");
    }
    std::string Audit() const
    {
        return Sql("log-db.sqlite",
                   "SELECT username, s_args, p_args FROM log WHERE type = 1 ORDER BY id");
    }

    appliance::Description description_;
    std::string volume_;
    std::unique_ptr<StandInDaemon> cache_, mirrord_, peerlinkd_;
    pid_t child_ = -1;
};

// Users of the batches whose whole run is checked (the long run is the
// terminated one).
constexpr int kSmallBatch = 5;

const char kIdle[] = R"({"batch_all_status": "idle", "success": true})";

TEST_F(BatchEnablingTest, RefusalsStartNothing)
{
    EXPECT_EQ(Poll(), ParseJson(kIdle));
    struct Case {
        const char* user;
        const char* members;
        const char* failing;  // an SDK function made to fail
        const char* key;
        int line;
    } cases[] = {
        {"alice", R"("enable": true, "usertype": "local")", nullptr, "err_admin_only", 0},
        {"admin", R"("enable": true, "usertype": "ldap")", nullptr, "ldap_home_disabled", 0},
        {"admin", R"("enable": false, "usertype": "domain")", nullptr, "domain_home_disabled", 0},
        {"admin", R"("enable": true, "usertype": "local")", "VLIBCProcForkChildNoWait", "err_sys", 1499},
    };
    for (const Case& c : cases) {
        description_.failures.clear();
        if (c.failing)
            description_.failures = {{c.failing, 0x0200}};
        ASSERT_EQ(0, description_.Save());
        LogIn(c.user);
        Json::Value reply = Start(c.members);
        EXPECT_EQ(reply["success"], false) << reply;
        EXPECT_EQ(reply["errinfo"]["key"], c.key) << reply;
        EXPECT_EQ(reply["errinfo"].get("line", 0), c.line) << reply;
        EXPECT_EQ(child_, -1) << c.key;
        EXPECT_EQ(Poll(), ParseJson(kIdle)) << c.key;
    }
}

TEST_F(BatchEnablingTest, EnablesAndDisablesEveryMatchingUserWithTheirAudit)
{
    AddUsers(kSmallBatch);
    StartDaemons();
    std::string names, enabled, disabled;
    for (int i = 0; i < kSmallBatch; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "u%04d", i);
        names += std::string(name) + "\n";
        enabled += std::string("admin|[\"local\",\"") + name + "\"]|[\"1\"]\n";
        disabled += std::string("admin|[\"local\",\"") + name + "\"]|[\"0\"]\n";
    }
    struct Case {
        const char* members;
        const char* status;
        std::string users;  // rows after the batch
        std::string audit;  // audit entries the batch adds
    } cases[] = {
        {R"("enable": true, "usertype": "local", "query": "U0")", "enabling", names, enabled},
        // Already enabled, or matching nobody: no change, no audit entry.
        {R"("enable": true, "usertype": "local", "query": "u0")", "enabling", names, ""},
        {R"("enable": true, "usertype": "local", "query": "nobody")", "enabling", names, ""},
        {R"("enable": false, "usertype": "local", "query": "u0")", "disabling", "", disabled},
    };
    for (const Case& c : cases) {
        const std::string audit_before = Audit();
        Json::Value reply = Start(c.members);
        EXPECT_EQ(reply["batch_all_status"], c.status) << reply;
        EXPECT_EQ(reply["success"], true) << reply;
        ASSERT_GT(child_, 0) << c.members;
        EXPECT_EQ(WaitChild(), 0);
        EXPECT_EQ(Poll(), ParseJson(kIdle)) << c.members;
        EXPECT_LT(GetBatchShmId(false), 0) << "the segment is removed";
        EXPECT_EQ(BatchUsers(), c.users) << c.members;
        EXPECT_EQ(Audit(), audit_before + c.audit) << c.members;
    }
    EXPECT_TRUE(fs::is_directory(volume_ + "/homes/u0004/Tarnwell"));
    EXPECT_EQ(mirrord_->Records(2 * kSmallBatch).size(), 2u * kSmallBatch);
}

// While the child waits on the cache daemon: it has left the request's
// session and streams, its progress is private and refuses a second batch;
// once it dies without cleaning up, the batch reads as idle again.
TEST_F(BatchEnablingTest, TheChildLeavesTheRequestAndADeadOneReadsIdle)
{
    AddUsers(3);
    StartDaemons({"get_user=stall"});
    Json::Value reply = Start(R"("enable": true, "usertype": "local", "query": "u0")");
    EXPECT_EQ(reply, ParseJson(R"({"batch_all_status": "enabling", "success": true})"));
    ASSERT_GT(child_, 0);
    EXPECT_TRUE(PollUntil([](const Json::Value& r) { return r["total"] == 3; }, reply)) << reply;
    EXPECT_EQ(reply, ParseJson(R"({"batch_all_status": "enabling", "progress": 0, "total": 3, "success": true})"));

    EXPECT_EQ(getsid(child_), child_);
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child_) + "/fd/" + std::to_string(fd)), "/dev/null")
            << fd;
    struct shmid_ds segment;
    ASSERT_EQ(shmctl(GetBatchShmId(false), IPC_STAT, &segment), 0);
    EXPECT_EQ(segment.shm_perm.mode & 0777, 0600u);
    for (const char* file : {"/tmp/pelq_batch_shm", "/tmp/pelq_batch_all"}) {
        struct stat st;
        ASSERT_EQ(stat(root_.Under(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    const pid_t running = child_;
    reply = Start(R"("enable": false, "usertype": "local")");
    EXPECT_EQ(reply["errinfo"]["key"], "err_batch_running") << reply;
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(child_, -1);

    child_ = running;
    kill(child_, SIGKILL);
    EXPECT_EQ(WTERMSIG(WaitChild()), SIGKILL);
    EXPECT_GE(GetBatchShmId(false), 0) << "a killed child leaves its segment";
    EXPECT_EQ(Poll(), ParseJson(kIdle));

    cache_->SetModes({});
    reply = Start(R"("enable": true, "usertype": "local", "query": "u0")");
    EXPECT_EQ(reply["success"], true) << reply;
    ASSERT_GT(child_, 0);
    EXPECT_EQ(WaitChild(), 0);
    EXPECT_EQ(BatchUsers(), "u0000\nu0001\nu0002\n");
}

// Another user made the key and lock files first in /tmp (1777) and holds
// an exclusive flock on her key file, which would read as a batch running
// for as long as she likes: both are replaced by root's own 0600 files, the
// batch runs, and she can open neither.
TEST_F(BatchEnablingTest, KeyAndLockFilesAUserMadeFirstHoldNothing)
{
    AddUsers(3);
    StartDaemons();
    ShareScratchTmp(root_);
    const std::string key_file = root_.Under("/tmp/pelq_batch_shm");
    const std::string lock_file = root_.Under("/tmp/pelq_batch_all");
    ASSERT_EQ(0, RunAsOtherUser([&] { return open(lock_file.c_str(), O_CREAT | O_RDWR, 0644) < 0; }));
    OtherUserFlock hers(key_file, LOCK_EX);
    ASSERT_TRUE(hers.Held());

    Json::Value reply = Start(R"("enable": true, "usertype": "local", "query": "u0")");
    ASSERT_EQ(reply["success"], true) << reply;
    ASSERT_GT(child_, 0);
    EXPECT_EQ(WaitChild(), 0);
    EXPECT_EQ(BatchUsers(), "u0000\nu0001\nu0002\n");
    EXPECT_EQ(Poll(), ParseJson(kIdle));
    for (const std::string& file : {key_file, lock_file}) {
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
        EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(file.c_str(), O_RDONLY) < 0 ? errno : 0; })) << file;
    }
}

// A user that fails for a reason every later user shares (-2: the home
// service is off; -3: the cache daemon does not know the user) ends the
// batch: no later user is tried.
TEST_F(BatchEnablingTest, ServiceOffOrUnknownUserEndsTheBatch)
{
    AddUsers(kSmallBatch);
    struct Case {
        const char* what;
        bool home_service;
        std::vector<std::string> cache_modes;
    } cases[] = {
        {"-2: the local home service is off", false, {}},
        {"-3: the cache daemon knows no user", true, {"get_user=ack-minus-one"}},
    };
    for (const Case& c : cases) {
        description_.home_service.local = c.home_service;
        ASSERT_EQ(0, description_.Save());
        cache_.reset();  // a stopping daemon removes its socket
        mirrord_.reset();
        peerlinkd_.reset();
        StartDaemons(c.cache_modes);
        Json::Value reply = Start(R"("enable": true, "usertype": "local", "query": "u0")");
        EXPECT_EQ(reply["success"], true) << c.what << reply;
        ASSERT_GT(child_, 0) << c.what;
        EXPECT_EQ(WaitChild(), 0) << c.what;
        std::vector<std::string> asked;
        for (const Json::Value& record : cache_->Records(1))
            if (record["action"] == "get_user")
                asked.push_back(record["value"]["name"].asString());
        EXPECT_EQ(asked, std::vector<std::string>{"u0000"}) << c.what;
        EXPECT_EQ(BatchUsers(), "") << c.what;
        EXPECT_EQ(Audit(), "") << c.what;
        EXPECT_EQ(Poll(), ParseJson(kIdle)) << c.what;
    }
}

// Only a segment of this program's user with mode 0600 whose batch holds
// its run lock reads as running; a stale one of ours and anyone else's are
// removed.
TEST_F(BatchEnablingTest, OnlyALiveBatchsOwnSegmentReadsRunning)
{
    GetBatchShmId(false);  // makes the key file
    const key_t key = ftok(root_.Under("/tmp/pelq_batch_shm").c_str(), 'S');
    ASSERT_NE(key, -1);
    // The pid of a process that is alive: a batch child that died and whose
    // pid went to another process.
    const std::string alive_pid = std::to_string(getpid());
    constexpr uid_t kOtherUser = 65534;
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        bool other_user;
        bool live;  // a batch holds the run lock
        const char* reply;
        bool kept;
    } cases[] = {
        {"dead writer whose pid lives on", "enabling 0 10 " + alive_pid, 0600, false, false, kIdle, false},
        {"three fields, no batch", "disabling 100 250", 0600, false, false, kIdle, false},
        {"other access bits", "enabling 0 10", 0644, false, true, kIdle, false},
        {"no access bits", "enabling 0 10", 0, false, true, kIdle, false},
        {"another user's", "enabling 0 10", 0600, true, true, kIdle, false},
        {"live batch", "enabling 100 250", 0600, false, true,
         R"({"batch_all_status": "enabling", "progress": 100, "total": 250, "success": true})", true},
    };
    for (const Case& c : cases) {
        const int id = shmget(key, kBatchSegmentBytes, IPC_CREAT | IPC_EXCL | c.mode);
        ASSERT_GE(id, 0) << c.what;
        void* segment = shmat(id, nullptr, 0);
        ASSERT_NE(segment, reinterpret_cast<void*>(-1)) << c.what;
        std::snprintf(static_cast<char*>(segment), kBatchSegmentBytes, "%s", c.text.c_str());
        shmdt(segment);
        if (c.other_user) {
            struct shmid_ds facts;
            ASSERT_EQ(shmctl(id, IPC_STAT, &facts), 0);
            facts.shm_perm.uid = kOtherUser;
            ASSERT_EQ(shmctl(id, IPC_SET, &facts), 0) << "needs root";
        }
        {
            std::unique_ptr<BatchRunLock> live;
            if (c.live) {
                live = std::make_unique<BatchRunLock>();
                ASSERT_TRUE(live->Held()) << c.what;
            }
            EXPECT_EQ(Poll(), ParseJson(c.reply)) << c.what;
            std::string status;
            int done = 0, total = 0;
            EXPECT_EQ(ReadBatchStatus(status, done, total), c.live && c.kept ? 0 : -1) << c.what;
        }
        struct shmid_ds facts;
        EXPECT_EQ(shmctl(id, IPC_STAT, &facts) == 0, c.kept) << c.what;
        shmctl(id, IPC_RMID, nullptr);
    }
}

// Another user made a segment at the key first (she computes it from the
// key file's inode): whatever its size, and also once she gave it to root
// (only its maker stays hers), it is removed, the batch publishes its
// progress in root's own 0600 segment, and polls report the running batch.
TEST_F(BatchEnablingTest, AnotherUsersSegmentAtTheKeyIsReplaced)
{
    AddUsers(3);
    StartDaemons({"get_user=stall"});
    ShareScratchTmp(root_);
    GetBatchShmId(false);  // makes root's key file
    const std::string key_file = root_.Under("/tmp/pelq_batch_shm");
    const key_t key = ftok(key_file.c_str(), 'S');
    ASSERT_NE(key, -1);
    struct Case {
        const char* what;
        size_t size;
        bool given_to_root;
    } cases[] = {
        {"hers", kBatchSegmentBytes, false},
        {"hers, one byte", 1, false},
        {"hers, given to root", kBatchSegmentBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, RunAsOtherUser([&] {
            const key_t her_key = ftok(key_file.c_str(), 'S');
            const int id = shmget(her_key, c.size, IPC_CREAT | IPC_EXCL | 0644);
            if (id < 0)
                return 1;
            void* segment = shmat(id, nullptr, 0);
            if (segment == reinterpret_cast<void*>(-1))
                return 2;
            std::snprintf(static_cast<char*>(segment), c.size, "disabling 7 7");
            shmdt(segment);
            struct shmid_ds facts;
            if (c.given_to_root && (shmctl(id, IPC_STAT, &facts) != 0 ||
                                    (facts.shm_perm.uid = 0, shmctl(id, IPC_SET, &facts) != 0)))
                return 3;
            return 0;
        }));
        const int hers = shmget(key, 0, 0);
        ASSERT_GE(hers, 0);

        Json::Value reply = Start(R"("enable": true, "usertype": "local", "query": "u0")");
        ASSERT_EQ(reply["success"], true) << reply;
        ASSERT_GT(child_, 0);
        EXPECT_TRUE(PollUntil([](const Json::Value& r) { return r["total"] == 3; }, reply)) << reply;
        EXPECT_EQ(reply, ParseJson(R"({"batch_all_status": "enabling", "progress": 0, "total": 3, "success": true})"));
        struct shmid_ds facts;
        EXPECT_NE(shmctl(hers, IPC_STAT, &facts), 0) << "hers is still there";
        ASSERT_EQ(shmctl(shmget(key, 0, 0), IPC_STAT, &facts), 0);
        EXPECT_EQ(facts.shm_perm.cuid, 0u);
        EXPECT_EQ(facts.shm_perm.uid, 0u);
        EXPECT_EQ(facts.shm_perm.mode & 0777, 0600u);

        kill(child_, SIGKILL);
        EXPECT_EQ(WTERMSIG(WaitChild()), SIGKILL);
        shmctl(GetBatchShmId(false), IPC_RMID, nullptr);  // the killed child's
    }
}

// SIGTERM midway: the current user finishes, the segment goes, and exactly
// the users done so far are enabled, with their folder and audit entry.
TEST_F(BatchEnablingTest, TerminatedMidwayLeavesNoUserHalfEnabled)
{
    constexpr int kUsers = 2500;
    // SIGTERM once this many are done: well into the batch, yet quick.
    constexpr int kSigtermAfter = 200;
    // admin and alice (enabled already) and old (no home) come first.
    constexpr int kSampleUsers = 3;
    AddUsers(kUsers);
    StartDaemons();
    Json::Value reply = Start(R"("enable": true, "usertype": "local")");
    ASSERT_GT(child_, 0) << reply;
    std::set<int> seen;
    EXPECT_TRUE(PollUntil(
        [&](const Json::Value& r) {
            if (r["total"] == kUsers)
                seen.insert(r["progress"].asInt());
            return r["progress"].asInt() >= kSigtermAfter || r["batch_all_status"] == "idle";
        },
        reply));
    ASSERT_EQ(reply["batch_all_status"], "enabling") << reply;
    for (int progress : seen)
        EXPECT_EQ(progress % 100, 0) << progress;
    kill(child_, SIGTERM);
    EXPECT_EQ(WaitChild(), 0);
    EXPECT_LT(GetBatchShmId(false), 0) << "the segment is removed";
    EXPECT_EQ(Poll(), ParseJson(kIdle));

    const std::string rows = BatchUsers();
    const long done = std::count(rows.begin(), rows.end(), '\n');
    EXPECT_GE(done, kSigtermAfter - kSampleUsers);
    EXPECT_LT(done, kUsers);
    std::string audited, with_folder;
    for (const Json::Value& line : ParseJson("[" + Sql("log-db.sqlite",
                                                       "SELECT group_concat(s_args) FROM log WHERE type = 1") +
                                             "]"))
        audited += line[1].asString() + "\n";
    for (int i = 0; i < kUsers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "u%04d", i);
        if (fs::exists(volume_ + "/homes/" + name + "/Tarnwell"))
            with_folder += std::string(name) + "\n";
    }
    EXPECT_EQ(audited, rows);
    EXPECT_EQ(with_folder, rows);
    EXPECT_EQ(peerlinkd_->Records(static_cast<size_t>(done)).size(), static_cast<size_t>(done));
}

}  // namespace
