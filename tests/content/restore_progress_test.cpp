// The restore progress file: its exact text, the reader's tolerance, and
// the ownership rules between processes (one claimant wins, a killed
// owner's file is free, nobody else rewrites or removes it).
#include "content/restore_progress.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "support/scratch_root.h"
#include "support/text_file.h"

namespace {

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

    // The child's claim result (waits for it).
    int result()
    {
        char result;
        if (report_ >= 0 && read(report_, &result, 1) == 1)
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
        result();  // the signal may only come once the claim is done
        kill(pid_, signal_number);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int report_ = -1;
    int result_ = 99;
};

class RestoreProgressTest : public testing::Test {
protected:
    ScratchRoot root_;
    const std::string path_ = RestoreProgressPath();
    const std::string pid_line_ = "pid = " + std::to_string(getpid()) + "\n";
};

TEST_F(RestoreProgressTest, RecordTextIsExact)
{
    EXPECT_EQ(root_.Under("/tmp/pelq_restore_progress"), path_);
    WriteText(path_, "status = 1\ntotal = 123456789\ncurrent = 123456789\npid = " + std::to_string(getpid()) +
                         "\nsomething = 1\n");
    ASSERT_EQ(0, WriteProgress(path_, {12, 3, 1}));
    EXPECT_EQ("status = 1\ntotal = 12\ncurrent = 3\n" + pid_line_, ReadText(path_));
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path_, c.text);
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
}

TEST_F(RestoreProgressTest, OneClaimantWinsAndOnlyTheOwnerWritesOrRemoves)
{
    // All six start before any result is looked at.
    std::vector<std::unique_ptr<Claimant>> claimants;
    for (int i = 0; i < 6; ++i)
        claimants.push_back(std::make_unique<Claimant>(path_));
    int winners = 0;
    pid_t owner = -1;
    for (const auto& c : claimants) {
        EXPECT_TRUE(c->result() == 0 || c->result() == 1) << c->result();
        if (c->result() == 0) {
            ++winners;
            owner = c->pid();
        }
    }
    ASSERT_EQ(1, winners);
    const std::string held = ReadText(path_);
    EXPECT_EQ("status = 1\ntotal = 5\ncurrent = 0\npid = " + std::to_string(owner) + "\n", held);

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

    ASSERT_EQ(0, ClaimProgress(path_, {7, 0, 1}));
    EXPECT_EQ("status = 1\ntotal = 7\ncurrent = 0\n" + pid_line_, ReadText(path_));
    ASSERT_EQ(0, WriteProgress(path_, {7, 1, 1}));
    EXPECT_EQ(0, ReleaseProgress(path_));
    EXPECT_NE(0, access(path_.c_str(), F_OK));

    WriteText(path_, "status = 1\ntotal = 2\ncurrent = 1\n");  // no owner recorded
    EXPECT_EQ(0, ClaimProgress(path_, {3, 0, 1}));
    EXPECT_EQ(0, ReleaseProgress(path_));
}

TEST_F(RestoreProgressTest, NeverFollowsALink)
{
    const std::string victim = root_.Under("/victim");
    WriteText(victim, "keep\n");
    ASSERT_EQ(0, symlink(victim.c_str(), path_.c_str()));
    EXPECT_EQ(-1, ClaimProgress(path_, {1, 0, 1}));
    EXPECT_EQ(-1, WriteProgress(path_, {1, 0, 1}));
    EXPECT_EQ(-1, ReleaseProgress(path_));
    EXPECT_EQ("keep\n", ReadText(victim));
}

}  // namespace
