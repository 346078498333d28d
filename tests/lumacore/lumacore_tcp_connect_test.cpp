/*
 * Tests TCP connects that take a time limit and an abort flag, with IPv4, IPv6 and host name
 * input. Successful connects go to a loopback listener and pass through ExpectConnected, which
 * sends one byte across and then closes both ends. Failing cases check for -1 and, where time
 * matters, how long the call took.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/lumacore/tcp_connect.h"
#include "loopback.h"

using Clock = std::chrono::steady_clock;

namespace {

bool IsNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Proves the connection reaches the listener: the accepted side gets a byte.
void ExpectConnected(int fd, TcpListener& listener)
{
    // Takes over fd and closes it at the end. Accepting after the connect works in one thread
    // because the kernel completes loopback connections into the listen queue.
    ASSERT_GE(fd, 0);
    int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(WriteAll(fd, "x", 1));
    char c = 0;
    EXPECT_EQ(::recv(accepted, &c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
    ::close(accepted);
    ::close(fd);
}

TEST(TcpConnect, ConnectsLiteralsThroughTheParsedAddress)
{
    TcpListener listener;
    ASSERT_GE(listener.fd, 0);
    int fd = ConnectIPv4("127.0.0.1", listener.port, 3, nullptr);
    EXPECT_TRUE(IsNonBlocking(fd));
    ExpectConnected(fd, listener);
    // A port written in the text takes the place of the argument.
    std::string with_port = "127.0.0.1:" + std::to_string(listener.port);
    // The argument 1 is a wrong port on purpose; reaching the listener proves that the port in the
    // text won.
    ExpectConnected(ConnectIPv4(with_port.c_str(), 1, 3, nullptr), listener);
    // Timeout 0: a blocking socket.
    fd = ConnectIPv4("127.0.0.1", listener.port, 0, nullptr);
    EXPECT_FALSE(IsNonBlocking(fd));
    ExpectConnected(fd, listener);
    // Other text is resolved, into a socket of the family.
    ExpectConnected(ConnectIPv4("localhost", listener.port, 3, nullptr), listener);
    EXPECT_EQ(ConnectIPv4("::1", listener.port, 3, nullptr), -1);
}

TEST(TcpConnect, ConnectsBracketedIPv6)
{
    TcpListener listener(true);
    if (listener.fd < 0) GTEST_SKIP() << "no IPv6 loopback";
    ExpectConnected(ConnectIPv6("::1", listener.port, 3, nullptr), listener);
    ExpectConnected(ConnectIPv6("[::1]", listener.port, 3, nullptr), listener);
    // The brackets separate the port from the colons of the address itself.
    std::string with_port = "[::1]:" + std::to_string(listener.port);
    ExpectConnected(ConnectIPv6(with_port.c_str(), 1, 3, nullptr), listener);
    EXPECT_EQ(ConnectIPv6("127.0.0.1", listener.port, 3, nullptr), -1);
}

TEST(TcpConnect, ConnectTcpResolvesNames)
{
    TcpListener listener;
    ASSERT_GE(listener.fd, 0);
    // ConnectTcp works on the caller's socket and returns 0 or -1, so the caller still closes it
    // after a failure, as the abort case below does.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(ConnectTcp(fd, "localhost", listener.port, 3, nullptr), 0);
    ExpectConnected(fd, listener);
}

TEST(TcpConnect, RefusedAndAbortedConnectsFail)
{
    int port;
    {
        // Ending this scope gives up the listener, leaving a port where nobody listens. The
        // refusal must arrive within 2 seconds, ahead of the 3 second limit.
        TcpListener gone;
        port = gone.port;
    }
    auto start = Clock::now();
    EXPECT_EQ(ConnectIPv4("127.0.0.1", port, 3, nullptr), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    TcpListener listener;
    // The flag is already set, so the connects fail although the listener is there.
    int abort = 1;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ConnectTcp(fd, "127.0.0.1", listener.port, 3, &abort), -1);
    ::close(fd);
    EXPECT_EQ(ConnectIPv4("127.0.0.1", listener.port, 3, &abort), -1);
}

TEST(TcpConnect, WaitConnectedGivesUpAfterTheTimeout)
{
    EXPECT_EQ(WaitConnected(0, 0, nullptr), -1);
    // A socket that never becomes writable: the connect wait must end after
    // the timeout, and an abort raised meanwhile ends it sooner.
    SocketPair pair;
    char fill[65536] = {};
    ASSERT_EQ(::fcntl(pair.ours, F_SETFL, O_NONBLOCK), 0);
    // Nobody reads the other end, so sends succeed until the buffers are full and then fail,
    // leaving the socket unwritable.
    while (::send(pair.ours, fill, sizeof fill, MSG_DONTWAIT) > 0) {
    }
    auto start = Clock::now();
    EXPECT_EQ(WaitConnected(pair.ours, 1, nullptr), -1);
    auto took = Clock::now() - start;
    // With a limit of 1 the wait is expected to last at least 1.5 seconds, so a change that stops
    // after exactly one second fails here.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(4));

    int abort = 0;
    Peer aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        abort = 1;
    });
    start = Clock::now();
    EXPECT_EQ(WaitConnected(pair.ours, INT_MAX, &abort), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(TcpConnect, CreateTcpSocketAppliesMode)
{
    // The Socket is on the heap and belongs to the caller: after Close the object itself still has
    // to be deleted.
    Lumacore::Socket* s = CreateTcpSocket(false, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(IsNonBlocking(s->GetFd()));
    EXPECT_EQ(s->Close(), 0);
    EXPECT_FALSE(s->IsOpen());
    delete s;
}

}  // namespace
