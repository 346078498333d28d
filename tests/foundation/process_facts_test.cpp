#include "foundation/process_facts.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

// This process, an ended child not yet reaped, and one already reaped.
TEST(ProcessFacts, RunningZombieAndGone)
{
    ProcessFacts self;
    ASSERT_TRUE(ReadProcessFacts(getpid(), self));
    EXPECT_EQ(self.state, 'R');
    EXPECT_EQ(self.parent, getppid());
    EXPECT_LE(self.start_time, static_cast<double>(time(nullptr)) + 2);
    EXPECT_GT(self.start_time, 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    siginfo_t info{};
    // Wait for the end without reaping, so the child stays a zombie.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    ProcessFacts zombie;
    ASSERT_TRUE(ReadProcessFacts(child, zombie));
    EXPECT_EQ(zombie.state, 'Z');
    EXPECT_EQ(zombie.parent, getpid());

    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ProcessFacts gone;
    EXPECT_FALSE(ReadProcessFacts(child, gone));
    EXPECT_FALSE(ReadProcessFacts(0, gone));
}

// The program file a process runs, reached through a link or its own path.
TEST(ProcessFacts, ProcessRunsFile)
{
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_TRUE(ProcessRunsFile(getpid(), self));
    EXPECT_TRUE(ProcessRunsFile(getpid(), "/proc/self/exe"));
    EXPECT_FALSE(ProcessRunsFile(getpid(), "/bin/sh"));
    EXPECT_FALSE(ProcessRunsFile(getpid(), "/no/such/program"));
    EXPECT_FALSE(ProcessRunsFile(0, self));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(ProcessRunsFile(child, self));  // gone
}

// A program removed while it runs keeps its path (the kernel's
// " (deleted)" dropped); the command line comes argument by argument.
TEST(ProcessFacts, ProgramPathAndCommandLine)
{
    char folder_template[] = "/tmp/tw-facts-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string program = folder + "/napper";
    ASSERT_EQ(0, system(("cp \"$(command -v sleep)\" '" + program + "'").c_str()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), "napper", "600", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    ProcessFacts facts;
    // Until the exec is done the child still carries this program.
    for (int i = 0; i < 1000 && (!ReadProcessFacts(child, facts) || facts.comm != "napper"); ++i)
        usleep(10000);
    ASSERT_EQ(0, unlink(program.c_str()));
    rmdir(folder.c_str());

    ASSERT_TRUE(ReadProcessFacts(child, facts));
    EXPECT_EQ(facts.exe_path, program);
    EXPECT_EQ(facts.exe_name, "napper");
    EXPECT_EQ(facts.arguments, (std::vector<std::string>{"napper", "600", "1"}));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A command line far beyond one page comes whole, and every fact is read.
TEST(ProcessFacts, LongCommandLineComesWhole)
{
    const std::vector<std::string> argv = {"sh", "-c", "while :; do sleep 0.1; done", "waiter",
                                           std::string(100000, 'a'), std::string(100000, 'b'), "last"};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<char*> pointers;
        for (const std::string& arg : argv)
            pointers.push_back(const_cast<char*>(arg.c_str()));
        pointers.push_back(nullptr);
        execv("/bin/sh", pointers.data());
        _exit(127);
    }
    ProcessFacts facts;
    // Until the exec is done the child still carries this program.
    for (int i = 0; i < 1000 && (!ReadProcessFacts(child, facts) || facts.arguments != argv); ++i)
        usleep(10000);
    EXPECT_EQ(facts.arguments, argv);
    EXPECT_TRUE(facts.complete);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
