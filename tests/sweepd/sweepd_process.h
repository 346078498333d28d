// Driving the real sweepd program from a test: start it (it detaches), find
// it through its pid file under the scratch system root, signal it and wait
// for effects with bounded polls.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs `program` with `args` (cwd: `cwd` when not empty) and waits for it;
// its exit status, or -1 when it did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "");

// Polls every 10 ms for up to `seconds`; whether `ready` became true.
bool WaitFor(const std::function<bool()>& ready, double seconds = 10);

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool ProcessEnded(int pid);

class SweepdProcess {
public:
    // The program in the build tree and the pid file under the current
    // TARNWELL_ROOT.
    SweepdProcess();
    // Kills a daemon that is still running (SIGKILL).
    ~SweepdProcess();

    // Starts sweepd on data_root and waits for its pid file; 0 or the exit
    // status of the start when it did not detach.
    int Start(const std::string& data_root, const std::string& cwd = "");
    int pid() const { return pid_; }
    const std::string& pid_file() const { return pid_file_; }
    int Signal(int sig) const;
    // SIGTERM and wait for the pid file to go and the process to end.
    bool Stop();

private:
    std::string program_;
    std::string pid_file_;
    int pid_ = 0;
};
