// The process-wide state a test may change and must put back: environment
// variables, working folder, file-mode mask, signal dispositions and mask,
// resource limits, and the foundation library's settings (the logger, the
// default prefixes of the temporary files, the channel's TLS file paths).
//
//   ProcessState before = ProcessState::Capture();
//   ... change what the test needs ...
//   before.Restore();
//
// SavedProcessState does the same for a scope. The test runner's main
// captures the state before every test and fails a test that leaves it
// changed, naming what changed.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct ProcessState {
    std::map<std::string, std::string> environment;
    std::string cwd;
    unsigned umask_bits = 0;
    std::vector<struct sigaction> actions;  // by signal number
    sigset_t blocked;
    std::vector<rlimit> limits;  // by RLIMIT_* number

    int log_type = 0;
    FILE* log_fp = nullptr;
    std::string log_path;
    int rotate_cnt = 0;
    int log_size = -1;  // put back, not compared: it counts what was written
    std::map<std::string, int> log_level;
    std::string sffile_prefix;
    std::string tempfile_prefix;
    std::string cert_path, key_path, ca_path;

    static ProcessState Capture();
    // Puts every part back (a variable set since is removed again; a log
    // file opened since is closed).
    void Restore() const;
    // One line per part that differs from `later` ("" when none does).
    std::string Differences(const ProcessState& later) const;
};

class SavedProcessState {
public:
    SavedProcessState() : saved_(ProcessState::Capture()) {}
    ~SavedProcessState() { saved_.Restore(); }
    SavedProcessState(const SavedProcessState&) = delete;
    SavedProcessState& operator=(const SavedProcessState&) = delete;

private:
    ProcessState saved_;
};
