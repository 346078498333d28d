/*
 * Runs a Python script as a child process and ties its life to one object. Both constructors go
 * through Start, which forks, reads the child's standard output through a pipe and blocks until a
 * line end, end of file or the deadline. pid_ is the shared state: it is positive only while a
 * child is not yet reaped. Wait and Stop set it to -1 as they reap, so later calls, the
 * destructor's included, signal nothing.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/scratch_root.h"

PeerProcess::PeerProcess(const std::vector<std::string>& args)
{
    Start("peer_server.py", args);
}

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args)
{
    Start(script, args);
}

void PeerProcess::Start(const std::string& script, const std::vector<std::string>& args)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    // Stand-ins and wire peers live in appliance/daemons, judges used only
    // by tests in tests/peers.
    std::string path = SourceDir() + "/appliance/daemons/" + script;
    if (access(path.c_str(), F_OK) != 0)
        path = SourceDir() + "/tests/peers/" + script;
    std::vector<std::string> argv_text = {"python3", path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into argv_text, which must not grow from here on: growth could move its
    // strings.
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        execvp("python3", argv.data());
        _exit(127);
    }
    // Without this close the parent would itself hold the pipe open, and a child that fails early
    // (127 when python3 cannot be run) would not show as end of file.
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
        pollfd pfd{out[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        char buf[64];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    ready_ = line.rfind("READY\n", 0) == 0;
}

int PeerProcess::Wait(int seconds)
{
    if (pid_ <= 0)
        return -1;
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The system may give a reaped id to another process, so it must not be signalled
            // again.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

int PeerProcess::Stop()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = Wait(5);
    if (status == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        pid_ = -1;
        status = 128 + SIGKILL;
    }
    return status;
}

PeerProcess::~PeerProcess()
{
    Stop();
}
