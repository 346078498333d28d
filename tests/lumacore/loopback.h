// Loopback helpers for the stream tests: connected socket pairs, a TCP
// listener on 127.0.0.1 with a free port, scratch files, and a peer thread
// that is always joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "foundation/lumacore/buffered_io_base.h"

// Two connected unix stream sockets; both closed by the destructor unless
// taken.
struct SocketPair {
    SocketPair();
    ~SocketPair();
    int ours = -1;
    int peer = -1;
    void ClosePeer();
};

// A listening TCP socket on 127.0.0.1 (or ::1) with a kernel-chosen port.
struct TcpListener {
    explicit TcpListener(bool ipv6 = false, int backlog = 8);
    ~TcpListener();
    int Accept();  // blocking accept, -1 on failure
    int fd = -1;
    int port = 0;
};

// Runs `body` on a thread; joins in the destructor.
class Peer {
public:
    explicit Peer(std::function<void()> body) : thread_(std::move(body)) {}
    ~Peer() { Join(); }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// A controller whose abort flag a test can raise; counts transferred bytes.
class TestController : public Lumacore::BufferedIOController {
public:
    bool IsAborted() override { return abort.load(); }
    void OnTransfer(uint64_t bytes) override { transferred += bytes; }
    std::atomic<bool> abort{false};
    std::atomic<uint64_t> transferred{0};
};

// Deterministic test data of n bytes.
std::string Pattern(size_t n, unsigned seed = 1);
// Writes/reads all bytes of a blocking descriptor; false on failure.
bool WriteAll(int fd, const void* buf, size_t n);
std::string ReadUntilEnd(int fd);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& data);
// Runs a shell command; its exit status (or -1).
int RunCommand(const std::string& command);
