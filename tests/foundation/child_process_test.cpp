/*
 * Starts real programs, mostly /bin/sh with a short script, and checks what they print, how they
 * end and which errno a failed start leaves. OutputOf carries the usual path: pipe, StartChild,
 * read to end of file, then WaitChild. The last test changes how the whole process treats SIGCHLD,
 * so it has to put the earlier action back before it ends.
 */
#include "foundation/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Runs argv with its standard output on a pipe; what it wrote, and its
// status in `status`.
std::string OutputOf(const std::vector<std::string>& argv, ChildOptions options, int& status)
{
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    options.stdout_fd = out[1];
    pid_t pid = StartChild(argv, options);
    // The parent's copy of the write end has to go before the loop: while it stays open, read
    // never reports end of file and the test hangs.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // Waiting comes after the pipe is drained, since a child with more output than the pipe holds
    // would block in write and not exit. -100 marks a failed start, apart from the -1 of a killed
    // child.
    status = pid < 0 ? -100 : WaitChild(pid);
    return text;
}

}  // namespace

TEST(ChildProcess, RunsTheProgramAsSetUp)
{
    struct Case {
        const char* script;
        const char* work_dir;
        bool null_stdin;
        const char* expect;
        int status;
    };
    const Case cases[] = {
        {"echo out; exit 3", "", false, "out\n", 3},
        {"pwd", "/usr", false, "/usr\n", 0},
        {"cat; echo end", "", true, "end\n", 0},
        {"kill -TERM $$", "", false, "", -1},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.work_dir = c.work_dir;
        if (c.null_stdin)
            options.stdin_fd = ChildOptions::kNullFd;
        int status = 0;
        EXPECT_EQ(OutputOf({"/bin/sh", "-c", c.script}, options, status), c.expect) << c.script;
        EXPECT_EQ(status, c.status) << c.script;
    }
}

TEST(ChildProcess, ClosesOtherDescriptorsAndReplacesTheEnvironmentWhenAsked)
{
    int inherited = open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GT(inherited, 2);
    // /proc/self is the probing process itself, so the answer is about the child's descriptors.
    // The brackets make an empty HOME visible as [].
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(inherited) +
                              " && echo open || echo closed; echo \"[$HOME]\"";
    ChildOptions keep;
    ChildOptions clean;
    clean.close_other_fds = true;
    clean.replace_env = true;
    clean.env = {"PATH=/usr/bin:/bin"};
    int status = 0;
    EXPECT_EQ(OutputOf({"/bin/sh", "-c", probe}, keep, status),
              "open\n[" + std::string(getenv("HOME") ? getenv("HOME") : "") + "]\n");
    EXPECT_EQ(OutputOf({"/bin/sh", "-c", probe}, clean, status), "closed\n[]\n");
    close(inherited);
}

TEST(ChildProcess, AFailedStartIsKnownBeforeItReturns)
{
    struct Case {
        std::vector<std::string> argv;
        const char* work_dir;
        int error;
    };
    const Case cases[] = {
        {{"/no/such/program"}, "", ENOENT},
        {{"/bin/true"}, "/no/such/folder", ENOENT},
        {{"/"}, "", EACCES},
        {{}, "", EINVAL},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.work_dir = c.work_dir;
        // Cleared each round, so an ENOENT left by the round before cannot pass for this one's
        // result.
        errno = 0;
        EXPECT_EQ(StartChild(c.argv, options), -1);
        EXPECT_EQ(errno, c.error) << (c.argv.empty() ? "(empty)" : c.argv[0]) << " " << c.work_dir;
    }
}

TEST(ChildProcess, AnIgnoredSigchldIsSetAsideWhileWaiting)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);

    // The fault the scope prevents: an ignored SIGCHLD reaps the child.
    pid_t lost = StartChild({"/bin/sh", "-c", "exit 4"}, ChildOptions());
    ASSERT_GT(lost, 0);
    // The kernel keeps no status for a child while SIGCHLD is ignored, so exit code 4 is lost and
    // the wait ends in ECHILD.
    EXPECT_EQ(WaitChild(lost), -2);
    EXPECT_EQ(errno, ECHILD);
    {
        DefaultSigchldScope waitable;
        pid_t pid = StartChild({"/bin/sh", "-c", "exit 4"}, ChildOptions());
        EXPECT_EQ(WaitChild(pid), 4);
    }
    struct sigaction after;
    sigaction(SIGCHLD, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);  // put back at the end of the scope
}
