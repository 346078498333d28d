#include "sweepd_process.h"

#include "foundation/file_test_helpers.h"
#include "foundation/system_root.h"
#include "support/scratch_root.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    pid_t child = fork();
    if (child == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const std::function<bool()>& ready, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

bool ProcessEnded(int pid)
{
    // A daemon started by this process is its child (see SweepdProcess):
    // reap it, so a later liveness check does not find a zombie.
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        return true;
    if (kill(pid, 0) != 0)
        return true;
    // State is the field after "(comm)" in /proc/<pid>/stat.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    bool zombie = close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
    if (zombie)
        waitpid(pid, &status, 0);  // ours: reaped once its last thread is gone
    return zombie;
}

SweepdProcess::SweepdProcess()
    : program_(BuildDir() + "/sweepd/sweepd"), pid_file_(SystemPath("/var/run/sweepd.pid"))
{
    // Detached daemons become our children instead of init's, so the test
    // reaps them itself when they end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

SweepdProcess::~SweepdProcess()
{
    if (pid_ > 0 && !ProcessEnded(pid_)) {
        kill(pid_, SIGKILL);
        WaitFor([&] { return ProcessEnded(pid_); }, 5);
    }
}

int SweepdProcess::Start(const std::string& data_root, const std::string& cwd)
{
    const std::string before = ReadFile(pid_file_);
    int status = RunProgram(program_, {data_root}, cwd);
    if (status != 0)
        return status;
    // The pid file is complete once it holds a line feed.
    // Parse the text that was seen complete: the daemon may remove the
    // file again at once (a store that cannot open).
    std::string text;
    auto written = [&] {
        text = ReadFile(pid_file_);
        return !text.empty() && text != before && text.back() == '\n';
    };
    if (!WaitFor(written))
        return -1;
    pid_ = std::stoi(text);
    return 0;
}

int SweepdProcess::Signal(int sig) const
{
    return kill(pid_, sig);
}

bool SweepdProcess::Stop()
{
    if (Signal(SIGTERM) != 0)
        return false;
    return WaitFor([&] { return !Exists(pid_file_) && ProcessEnded(pid_); });
}
