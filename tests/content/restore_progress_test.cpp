// The restore progress file: its exact text, the reader's tolerance, the
// ownership rules between processes (one claimant wins, a killed owner's
// claim is free, nobody else rewrites or removes the file), and what
// another user put at its name first or keeps putting there.
#include "content/restore_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/fd_io.h"
#include "support/other_user.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

namespace {

// Far more than a claim or a read needs when nothing holds it back (a
// lock of another, a FIFO).
constexpr int kAnswerSeconds = 60;
constexpr int kNoAnswer = 99;

// body's result, run in a child process: kNoAnswer when the child has not
// answered within kAnswerSeconds (it is then killed).
int InBoundedChild(const std::function<int()>& body)
{
    int report[2];
    if (pipe(report) != 0)
        return -100;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const int result = body();
        (void)!write(report[1], &result, sizeof result);
        _exit(0);
    }
    close(report[1]);
    int result = kNoAnswer;
    struct pollfd ready = {report[0], POLLIN, 0};
    if (child < 0 || poll(&ready, 1, kAnswerSeconds * 1000) != 1 || read(report[0], &result, sizeof result) !=
                                                                        sizeof result)
        result = kNoAnswer;
    close(report[0]);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return result;
}

// A child process that claims the file, reports the result and then holds
// on (as a running restore would) until SIGTERM tells it to release what it
// claimed, or SIGKILL ends it.
class Claimant {
public:
    explicit Claimant(const std::string& path)
    {
        int report[2];
        if (pipe(report) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            sigprocmask(SIG_BLOCK, &term, nullptr);
            close(report[0]);
            char result = static_cast<char>(ClaimProgress(path, {5, 0, 1}));
            (void)!write(report[1], &result, 1);
            int signal_number;
            sigwait(&term, &signal_number);
            if (result == 0)
                ReleaseProgress(path);
            _exit(0);
        }
        close(report[1]);
        report_ = report[0];
    }
    ~Claimant() { Finish(); }

    // The child's claim result (waits for it, up to kAnswerSeconds; then
    // kNoAnswer).
    int result()
    {
        char result;
        struct pollfd ready = {report_, POLLIN, 0};
        if (report_ >= 0 && poll(&ready, 1, kAnswerSeconds * 1000) == 1 && read(report_, &result, 1) == 1)
            result_ = result;
        if (report_ >= 0)
            close(report_);
        report_ = -1;
        return result_;
    }
    pid_t pid() const { return pid_; }
    // Lets the child release what it claimed and exit.
    void Finish() { Stop(SIGTERM); }
    void Kill() { Stop(SIGKILL); }

private:
    void Stop(int signal_number)
    {
        if (pid_ <= 0)
            return;
        // The signal may only come once the claim is done; a child that
        // never answered is stuck in it.
        kill(pid_, result() == kNoAnswer ? SIGKILL : signal_number);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int report_ = -1;
    int result_ = kNoAnswer;
};

class RestoreProgressTest : public testing::Test {
protected:
    ScratchRoot root_;
    const std::string path_ = RestoreProgressPath();
};

TEST_F(RestoreProgressTest, RecordTextIsExact)
{
    EXPECT_EQ(root_.Under("/tmp/pelq_restore_progress"), path_);
    EXPECT_EQ(-1, WriteProgress(path_, {12, 3, 1})) << "written without a claim";
    ASSERT_EQ(0, ClaimProgress(path_, {123456789, 123456789, 1}));
    ASSERT_EQ(0, WriteProgress(path_, {12, 3, 1}));
    EXPECT_EQ("status = 1\ntotal = 12\ncurrent = 3\n", ReadText(path_));
    struct stat st;
    ASSERT_EQ(0, lstat(path_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ(0, ReleaseProgress(path_));
}

TEST_F(RestoreProgressTest, ReaderTakesWhatItCanParse)
{
    const std::string long_key(200, 'k');
    const struct {
        const char* name;
        std::string text;
        RestoreProgress expected;  // from the defaults {total 10, current 20, status 30}
    } cases[] = {
        {"only current", "current = 5\n", {10, 5, 30}},
        {"no blank before the equals sign", "total=7\n", {10, 20, 30}},
        {"key word too long", long_key + " = 4\ntotal = 9\n", {9, 20, 30}},
        {"keys in any order, others skipped", "x = 1\ncurrent = 2\nnonsense\nstatus = -1\ntotal = 3\n", {3, 2, -1}},
        {"line over 511 bytes", "total = 8" + std::string(600, ' ') + "\ncurrent = 6\n", {8, 6, 30}},
    };
    ASSERT_EQ(0, ClaimProgress(path_, {}));  // a restore runs; its record is replaced below
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritePrivateText(path_, c.text);
        RestoreProgress got{10, 20, 30};
        ASSERT_EQ(0, ReadProgress(path_, got));
        EXPECT_EQ(c.expected.total, got.total);
        EXPECT_EQ(c.expected.current, got.current);
        EXPECT_EQ(c.expected.status, got.status);
    }
    unlink(path_.c_str());
    RestoreProgress untouched{1, 2, 3};
    EXPECT_EQ(-1, ReadProgress(path_, untouched));
    EXPECT_EQ(1u, untouched.total);
    EXPECT_EQ(0, ReleaseProgress(path_));
}

TEST_F(RestoreProgressTest, OneClaimantWinsAndOnlyTheOwnerWritesOrRemoves)
{
    // All six start before any result is looked at.
    std::vector<std::unique_ptr<Claimant>> claimants;
    for (int i = 0; i < 6; ++i)
        claimants.push_back(std::make_unique<Claimant>(path_));
    int winners = 0;
    for (const auto& c : claimants) {
        EXPECT_TRUE(c->result() == 0 || c->result() == 1) << c->result();
        if (c->result() == 0)
            ++winners;
    }
    ASSERT_EQ(1, winners);
    const std::string held = ReadText(path_);
    EXPECT_EQ("status = 1\ntotal = 5\ncurrent = 0\n", held);

    EXPECT_EQ(1, ClaimProgress(path_, {1, 1, 1}));
    EXPECT_EQ(-1, WriteProgress(path_, {1, 1, 1}));
    EXPECT_EQ(1, ReleaseProgress(path_));
    EXPECT_EQ(held, ReadText(path_)) << "nobody but the owner changes it";

    claimants.clear();  // the owner releases, the others exit
    EXPECT_NE(0, access(path_.c_str(), F_OK));
    EXPECT_EQ(0, ReleaseProgress(path_)) << "nothing to release";
}

TEST_F(RestoreProgressTest, KilledOwnersFileIsFree)
{
    Claimant killed(path_);
    ASSERT_EQ(0, killed.result());
    killed.Kill();
    ASSERT_EQ(0, access(path_.c_str(), F_OK)) << "a killed restore leaves its file";
    RestoreProgress left;
    EXPECT_EQ(-1, ReadProgress(path_, left)) << "but no restore runs";

    ASSERT_EQ(0, ClaimProgress(path_, {7, 0, 1}));
    EXPECT_EQ("status = 1\ntotal = 7\ncurrent = 0\n", ReadText(path_));
    ASSERT_EQ(0, WriteProgress(path_, {7, 1, 1}));
    EXPECT_EQ(0, ReleaseProgress(path_));
    EXPECT_NE(0, access(path_.c_str(), F_OK));

    WritePrivateText(path_, "status = 1\ntotal = 2\ncurrent = 1\n");  // a record nobody claims
    EXPECT_EQ(1, ReleaseProgress(path_)) << "not the owner";
    EXPECT_EQ(0, ClaimProgress(path_, {3, 0, 1}));
    EXPECT_EQ(0, ReleaseProgress(path_));
    EXPECT_NE(0, access(path_.c_str(), F_OK));
}

// Another user comes first to the name in /tmp (1777): whatever she puts
// there is no progress file. A read finds no restore running, a release
// leaves it, a claim replaces it (never through it, never waiting on her
// flock or her FIFO) with our own 0600 file, which she cannot open.
TEST_F(RestoreProgressTest, NothingButOurOwnFileAtTheNameIsTheProgress)
{
    ShareScratchTmp(root_);
    const std::string outside = root_.Under("/outside");
    const std::string victim = root_.Under("/victim");
    // A record naming a running process (the test's own).
    const std::string running = "status = 1\ntotal = 40\ncurrent = 7\npid = " + std::to_string(getpid()) + "\n";
    std::vector<PlantOfHers> cases = PlantsOfHers(path_, running, outside);
    cases.push_back({"a FIFO of hers", [&] { return RunAsOtherUser([&] { return mkfifo(path_.c_str(), 0666); }) == 0; },
                     false});
    cases.push_back({"a second link to a file of root's", [&] {
                         WritePrivateText(victim, running);
                         return link(victim.c_str(), path_.c_str()) == 0;
                     }, false});
    for (const PlantOfHers& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path_);
        std::optional<OtherUserFlock> flock_of_hers;
        ASSERT_TRUE(c.Put(path_, flock_of_hers));
        struct stat planted;
        ASSERT_EQ(0, lstat(path_.c_str(), &planted));
        const ScopedFd pinned(open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));  // its inode number stays hers

        EXPECT_EQ(-1, InBoundedChild([&] {
                      RestoreProgress got;
                      return ReadProgress(path_, got);
                  })) << "read as a running restore (or held)";
        EXPECT_EQ(0, InBoundedChild([&] { return ReleaseProgress(path_); }));
        struct stat left;
        ASSERT_EQ(0, lstat(path_.c_str(), &left)) << "released";
        EXPECT_EQ(planted.st_ino, left.st_ino) << "released";

        Claimant claimant(path_);
        ASSERT_EQ(0, claimant.result()) << "not claimed (1: busy, 99: held)";
        struct stat st;
        ASSERT_EQ(0, lstat(path_.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(geteuid(), st.st_uid);
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(1u, st.st_nlink);
        EXPECT_NE(planted.st_ino, st.st_ino);
        EXPECT_EQ("status = 1\ntotal = 5\ncurrent = 0\n", ReadText(path_));
        EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(path_.c_str(), O_RDONLY) < 0 ? errno : 0; }));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside))) << "made through the link";
        if (std::filesystem::exists(victim)) {
            EXPECT_EQ(running, ReadText(victim)) << "written through the second link";
        }
        RestoreProgress seen;
        EXPECT_EQ(0, ReadProgress(path_, seen));
        EXPECT_EQ(5u, seen.total);

        claimant.Finish();
        EXPECT_NE(0, access(path_.c_str(), F_OK)) << "the claimant's release left its file";
    }
}

// Her program puts her file back at the name whenever it goes (and,
// toggling, removes it again at once): every restore still claims, one
// after another, and leaves the name to her again only when it ends.
TEST_F(RestoreProgressTest, HerReplantingProgramStopsNoClaim)
{
    constexpr int kRestores = 100;
    ShareScratchTmp(root_);
    for (const bool toggle : {false, true}) {
        SCOPED_TRACE(toggle ? "she also removes her file at once" : "she re-plants");
        std::filesystem::remove(path_);
        OtherUserReplanter hers({path_}, toggle);
        ASSERT_TRUE(hers.Started());
        int failed = 0;
        for (int i = 0; i < kRestores; ++i) {
            if (InBoundedChild([&] {
                    const int claimed = ClaimProgress(path_, {2, 0, 1});
                    const int written = WriteProgress(path_, {2, 1, 1});
                    RestoreProgress seen;
                    const bool read = ReadProgress(path_, seen) == 0 && seen.current == 1;
                    return claimed == 0 && written == 0 && read && ReleaseProgress(path_) == 0 ? 0 : 1;
                }) != 0)
                ++failed;
        }
        EXPECT_EQ(0, failed) << "of " << kRestores << "; she planted " << hers.Plants() << " times";
    }
}

}  // namespace
