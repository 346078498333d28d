// A Python peer or stand-in daemon from appliance/daemons/ run as a child
// process for one test.
//
//   PeerProcess peer({"--socket", path, "--mode", "echo"});
//   ASSERT_TRUE(peer.Ready());
//
// The constructor starts `python3 appliance/daemons/peer_server.py ARGS...`
// (or another script given with the script form: one of appliance/daemons,
// else of tests/peers) and waits up to 20 s for its "READY" line. Stop() or the destructor sends SIGTERM
// and reaps it (SIGKILL after 5 s).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args);
    PeerProcess(const std::string& script, const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Ready() const { return ready_; }
    // Waits up to `seconds` for the peer to exit on its own (after its
    // --count connections): its exit status, or -1 when it is still running.
    int Wait(int seconds);
    // SIGTERM, then reaps it: its exit status (128 + signal when killed),
    // or -1 when it was not running.
    int Stop();

private:
    void Start(const std::string& script, const std::vector<std::string>& args);

    pid_t pid_ = -1;
    bool ready_ = false;
};
