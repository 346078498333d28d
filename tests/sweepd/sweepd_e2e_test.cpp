// The real sweepd program, detached in a scratch system root and driven by
// signals.
#include "sweepd_process.h"

#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class Sweepd : public testing::Test {
protected:
    void SetUp() override
    {
        data_ = root_.Under("/data");
        fs::create_directories(data_);
    }

    ScratchRoot root_;
    std::string data_;
};

}  // namespace

TEST_F(Sweepd, WrongArgumentCountExitsBeforeAnything)
{
    SweepdProcess sweepd;
    const std::string program = BuildDir() + "/sweepd/sweepd";
    EXPECT_EQ(RunProgram(program, {}), 255);
    EXPECT_EQ(RunProgram(program, {data_, data_}), 255);
    EXPECT_FALSE(PathExists(sweepd.pid_file()));
}

TEST_F(Sweepd, SecondStartIsRefusedAndStopRemovesThePidFile)
{
    SweepdProcess first;
    ASSERT_EQ(first.Start(data_), 0);
    const std::string pid_text = ReadFileText(first.pid_file());
    EXPECT_EQ(pid_text, std::to_string(first.pid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(first.pid_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    SweepdProcess second;
    EXPECT_NE(second.Start(data_), 0);
    EXPECT_EQ(ReadFileText(first.pid_file()), pid_text);
    EXPECT_FALSE(ProcessEnded(first.pid()));

    EXPECT_TRUE(first.Stop()) << "SIGTERM while idle ends it and removes the pid file";
}

TEST_F(Sweepd, SigintStopsItToo)
{
    SweepdProcess sweepd;
    ASSERT_EQ(sweepd.Start(data_), 0);
    ASSERT_EQ(sweepd.Signal(SIGUSR1), 0);  // log level changes do not stop it
    ASSERT_EQ(sweepd.Signal(SIGUSR2), 0);
    ASSERT_EQ(sweepd.Signal(SIGCONT), 0);  // a pass over an empty root
    ASSERT_EQ(sweepd.Signal(SIGINT), 0);
    EXPECT_TRUE(WaitFor([&] { return !PathExists(sweepd.pid_file()) && ProcessEnded(sweepd.pid()); }));
}

TEST_F(Sweepd, AStoreThatCannotOpenEndsItWithoutAPidFile)
{
    fs::create_directories(data_ + "/user-db.sqlite");  // a folder: cannot be opened
    SweepdProcess sweepd;
    // It detaches, then fails on the store: the pid file may show up briefly.
    const int status = sweepd.Start(data_);
    if (status == 0) {
        EXPECT_TRUE(WaitFor([&] { return ProcessEnded(sweepd.pid()); }));
    }
    EXPECT_TRUE(WaitFor([&] { return !PathExists(sweepd.pid_file()); }));
}
