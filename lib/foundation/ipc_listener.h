// Listening sockets for the server side of our request/response
// conversations: a TCP listener on 127.0.0.1 with an upward port search and
// a unix-socket listener. Accepted descriptors go to IPCSender::Open or
// Channel::Open. Everything logs under the component "ipc"; a failed set-up
// never leaves a descriptor open.
#pragma once

#include <string>

// shutdown + close; -1 for the descriptor -1 (nothing done), else 0.
int CloseSocket(int fd);
// A TCP socket on 127.0.0.1:port, listening (backlog 8): the descriptor,
// or -1 (also for a port below 1).
int ListenTcpPort(int port);
// A unix stream socket listening at path (backlog 8; any file at the path
// is removed first): the descriptor, or -1 (also for an empty path or one
// of 108 bytes or more).
int ListenUnixSocket(const std::string& path);
// Closes a unix listener and removes its socket file: 0, or -1 for a
// negative descriptor.
int CloseUnixListener(int fd);
// Binds fd to 127.0.0.1 at the first free port from first_port upward:
// the port, or -1 once the search passes 65535.
int BindFromPort(int fd, int first_port);

class IPCListener {
public:
    IPCListener() = default;
    ~IPCListener() { Close(); }
    IPCListener(const IPCListener&) = delete;
    IPCListener& operator=(const IPCListener&) = delete;

    // How long WaitForConnection blocks (default 3 s).
    void SetWaitTime(int seconds, int microseconds);
    // -1 when already listening or on failure; else 0.
    int ListenUnix(const std::string& path);
    // Closes any listener first; the bound port (searching upward from
    // first_port), or -1.
    int ListenTcp(int first_port);
    // True when a connection is pending within the wait time.
    bool WaitForConnection();
    // The accepted descriptor, or -1.
    int Accept();
    // Closes the listener; a unix listener's socket file is removed.
    void Close();

    int GetFd() const { return fd_; }

private:
    int wait_seconds_ = 3;
    int wait_microseconds_ = 0;
    int fd_ = -1;
    std::string unix_path_;
};
