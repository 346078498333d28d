/*
 * Exercises Channel over Unix and loopback TCP sockets: connecting, buffered typed reads and
 * writes, timeouts, aborts and file transfer. The tests play the peer themselves, with a raw
 * descriptor, a second Channel or a forked process, and check both the return codes and the bytes
 * that arrive. Written values stay in the channel until Flush, so tests that look at the peer
 * flush first. Where both ends must move at once, one end runs in a thread that is joined before
 * its results are read.
 */
#include "foundation/channel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/ipc_listener.h"
#include "support/scratch_root.h"
#include "wire/wire_util.h"

TEST(Channel, ConnectWhereNothingListensLeavesItClosedAndReusable)
{
    ScratchRoot root;
    std::string path = root.Under("/tmp/sock");
    Channel channel(81920);
    EXPECT_EQ(channel.Connect(path.c_str()), -2);
    EXPECT_TRUE(channel.IsClosed());

    // Nobody accepts on this listener. A Unix stream connect completes once it is queued in the
    // backlog, so both connects below can succeed without a server thread.
    int listener = ListenUnixSocket(path);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(channel.Connect(path.c_str()), 0);
    EXPECT_FALSE(channel.IsClosed());
    // A second connect replaces the first connection.
    EXPECT_EQ(channel.Connect(path.c_str()), 0);
    channel.Close();
    EXPECT_TRUE(channel.IsClosed());
    channel.Close();  // harmless twice
    CloseUnixListener(listener);
}

TEST(Channel, ConnectRefusesAPathThatDoesNotFitTheAddress)
{
    ScratchRoot root;
    // 107 bytes fit (with the NUL); 108 would be cut to another path.
    std::string dir = root.Under("/tmp/");
    // The subtraction needs dir shorter than 107 characters; a longer scratch path would wrap the
    // unsigned count and make the string constructor throw.
    std::string fits = dir + std::string(107 - dir.size(), 'a');
    // One 'a' longer than fits, so cutting it to 107 characters gives exactly the path that has a
    // listener.
    std::string too_long = dir + std::string(108 - dir.size(), 'a');
    ASSERT_EQ(fits.size(), 107u);
    int listener = ListenUnixSocket(fits);
    ASSERT_GE(listener, 0);
    Channel channel(81920);
    EXPECT_EQ(channel.Connect(fits.c_str()), 0);
    // The cut path would reach the listener above; it must be refused instead.
    EXPECT_EQ(channel.Connect(too_long.c_str()), -2);
    EXPECT_TRUE(channel.IsClosed());
    EXPECT_EQ(ListenUnixSocket(too_long), -1);
    CloseUnixListener(listener);
}

TEST(Channel, RefusesAPeerRunningAsAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer under another uid";
    ScratchRoot root;
    std::string path = root.Under("/tmp/foreign");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    // Bound before the fork, while still root, so the child has just to call listen after giving
    // up its privileges. The parent stays root, so the permissions of the socket file cannot be
    // what refuses the connect.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The child sends one byte here once it listens. Without that wait the connect could come too
    // early and fail with the same -2 for the wrong reason.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The peer credentials are those of the process that listens.
        if (setgid(65534) != 0 || setuid(65534) != 0 || listen(fd, 1) != 0)
            _exit(1);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        // Keeps the connection open and drains it until the other end closes, so a refusal cannot
        // come from the peer hanging up.
        int conn = accept(fd, nullptr, nullptr);
        if (conn >= 0) {
            char buf[16];
            while (read(conn, buf, sizeof buf) > 0) {
            }
        }
        _exit(0);
    }
    // With the parent's write end closed, a child that exits early makes the read below return 0
    // instead of blocking.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    Channel channel(81920);
    EXPECT_EQ(channel.Connect(path.c_str()), -2);
    EXPECT_TRUE(channel.IsClosed());
    close(fd);
    // The child may still be blocked in accept or read, so it is killed before waitpid reaps it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(Channel, IntegersAreBigEndian)
{
    ChannelPair pair;
    ASSERT_EQ(pair.channel.WriteUInt32(2), 0);
    ASSERT_EQ(pair.channel.WriteUInt8(0xAB), 0);
    ASSERT_EQ(pair.channel.WriteUInt16(0x0102), 0);
    ASSERT_EQ(pair.channel.WriteUInt64(0x0102030405060708ull), 0);
    EXPECT_EQ(pair.ReadPeer(50), "");  // still buffered
    ASSERT_EQ(pair.channel.Flush(0), 0);
    // In order: 00000002, ab, 0102 and 0102030405060708, without padding or type marks between
    // them.
    EXPECT_EQ(ToHex(pair.ReadPeer()), "00000002ab01020102030405060708");

    pair.WritePeer(FromHex("00000002" "ff01" "0000000100000000"));
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint64_t u64 = 0;
    EXPECT_EQ(pair.channel.ReadUInt32(u32), 0);
    EXPECT_EQ(u32, 2u);
    EXPECT_EQ(pair.channel.ReadUInt16(u16), 0);
    EXPECT_EQ(u16, 0xff01);
    EXPECT_EQ(pair.channel.ReadUInt64(u64), 0);
    // The high word is 1 and the low word 0; a reader that swapped the two 32-bit halves would
    // return 1.
    EXPECT_EQ(u64, 1ull << 32);
}

// The DEBUG lines name the bytes moved, an empty write included.
TEST(Channel, DebugLinesCountTheBytesMoved)
{
    ScratchRoot root;
    LogCapture log(root, "channel_debug");
    ASSERT_TRUE(log.Ok());
    {
        // The inner scope destroys the channel before the capture is read.
        ChannelPair pair;
        EXPECT_EQ(pair.channel.Write("", 0), 0);
        EXPECT_EQ(pair.channel.Write("abc", 3), 0);
        pair.WritePeer("xy");
        char buf[2];
        EXPECT_EQ(pair.channel.Read(buf, 2), 0);
    }
    std::string text = log.Text();
    for (const char* line : {"channel(", "Write 0 bytes\n", "Write 3 bytes\n", "Read 2 bytes \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}

TEST(Channel, ShortReadsFailAndLeaveTheValueUntouched)
{
    ChannelPair pair;
    pair.WritePeer("abc");
    // Ends the stream after three bytes, so the four-byte read fails at once instead of waiting
    // for a fourth.
    shutdown(pair.peer, SHUT_WR);
    uint32_t value = 77;
    EXPECT_EQ(pair.channel.ReadUInt32(value), -2);
    EXPECT_EQ(value, 77u);
    char buf[4];
    EXPECT_EQ(pair.channel.Read(buf, 1), -2);  // the read side has ended
}

TEST(Channel, ClosedChannelAndBadArguments)
{
    Channel channel(81920);
    char buf[4];
    size_t count = 9;
    // A zero-length read succeeds even on a closed channel, and count is reset from 9 to 0. The
    // one-byte read after it fails with -2.
    EXPECT_EQ(channel.Read(buf, 0, count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(channel.Read(buf, 1), -2);
    EXPECT_EQ(channel.Write("x", 1), -2);
    EXPECT_EQ(channel.Flush(0), -2);
    uint64_t got = 0;
    EXPECT_EQ(channel.RecvFile(0, 0, 1, nullptr, got), -2);
    EXPECT_EQ(channel.Open(-1, true), -4);
    EXPECT_EQ(channel.Open(nullptr, 1), -4);
    EXPECT_EQ(channel.CreateSocket("localhost", 80), -1);

    ChannelPair pair;
    EXPECT_EQ(pair.channel.Write("x", 1), 0);
    // A nonzero argument is refused with -1 and sends nothing: the buffered "x" does not reach the
    // peer.
    EXPECT_EQ(pair.channel.Flush(1), -1);
    EXPECT_EQ(pair.ReadPeer(50), "");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // After the refusal both descriptors still belong to the test, which closes them itself.
    EXPECT_EQ(pair.channel.Open(fds[0], true), -4);  // already open
    close(fds[0]);
    close(fds[1]);
    // Both start with other values, so the checks show that the call overwrites them.
    std::string address = "x";
    int port = 5;
    EXPECT_EQ(pair.channel.GetPeerInfo(address, port), 0);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
}

// A TCP channel asks for keep-alive probes, so a peer that vanishes without
// a word is noticed.
TEST(Channel, TcpOpenTurnsKeepAliveOn)
{
    int port = 0;
    const int listener = ListenLoopback(port);
    ASSERT_GE(listener, 0);
    Channel channel(81920);
    ASSERT_EQ(channel.Open("127.0.0.1", port), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The peer address of the accepted socket holds the client's ephemeral port, which identifies
    // the channel's socket among this process's descriptors.
    ASSERT_EQ(getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    // The channel's descriptor is the one whose own address is that peer.
    int keep_alive = -1;
    // Closed numbers and files that are not sockets fail getsockname and are skipped. The ports
    // are compared in network order on both sides, so no conversion is needed. If nothing matches,
    // keep_alive stays -1 and the check after the loop fails.
    for (int fd = 0; fd < 1024 && keep_alive < 0; ++fd) {
        sockaddr_in local{};
        // The call overwrites length with the size it stored, so it has to be set again before
        // each use.
        length = sizeof local;
        if (fd == accepted || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || local.sin_port != peer.sin_port)
            continue;
        length = sizeof keep_alive;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep_alive, &length), 0);
    }
    EXPECT_EQ(keep_alive, 1);
    close(accepted);
    close(listener);
}

TEST(Channel, SilentPeerTimesOut)
{
    ChannelPair pair;
    pair.channel.SetTimeout(1);
    auto start = std::chrono::steady_clock::now();
    char buf[8];
    EXPECT_EQ(pair.channel.Read(buf, sizeof buf), -2);
    // A loose bound that tells a timeout from a hang, with room for a slow machine.
    EXPECT_LT(SecondsSince(start), 8.0);
}

TEST(Channel, AbortFlagStopsAWaitingRead)
{
    ChannelPair pair;
    pair.channel.SetTimeout(0);  // would wait forever
    // The channel is given the address of this flag, so it must outlive the read. Another thread
    // sets it, hence the atomic store.
    int abort_flag = 0;
    pair.channel.SetAbortFlag(&abort_flag);
    std::thread setter([&abort_flag] {
        // The delay gives the read time to start waiting, so the flag interrupts a wait already
        // under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        __atomic_store_n(&abort_flag, 1, __ATOMIC_SEQ_CST);
    });
    auto start = std::chrono::steady_clock::now();
    char buf[8];
    EXPECT_EQ(pair.channel.Read(buf, sizeof buf), -2);
    EXPECT_LT(SecondsSince(start), 8.0);
    setter.join();
}

TEST(Channel, FileTransferReportsProgressAndCounts)
{
    ScratchRoot root;
    std::string src = root.Under("/tmp/src");
    std::string data(300000, '\0');
    // The pattern repeats every 256 bytes, since 7 is odd. Offset 1000 begins with 7000 mod 256 =
    // 88 while offset 0 begins with 0, so ignoring the source offset would show in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    FILE* f = fopen(src.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Channel sender(81920), receiver(81920);
    ASSERT_EQ(sender.Open(fds[0], true), 0);
    ASSERT_EQ(receiver.Open(fds[1], true), 0);

    // Adds up the reported values. The total matches 250000 when Report gets the bytes moved since
    // the last call, not a running total.
    struct Summing : Channel::ProgressReporter {
        void Report(uint64_t bytes) override { bytes_ += bytes; }
    } sent_progress, recv_progress;
    std::string dst = root.Under("/tmp/dst");
    int in = open(src.c_str(), O_RDONLY);
    int out = open(dst.c_str(), O_RDWR | O_CREAT, 0600);
    int send_rc = -9;
    // 250000 bytes may not fit into the socket buffers, so sending in the same thread could block
    // before the receive starts.
    std::thread t([&] { send_rc = sender.SendFile(in, 1000, 250000, &sent_progress); });
    uint64_t count = 0;
    EXPECT_EQ(receiver.RecvFile(out, 0, 250000, &recv_progress, count), 0);
    t.join();
    EXPECT_EQ(send_rc, 0);
    EXPECT_EQ(count, 250000u);
    EXPECT_EQ(sent_progress.GetBytes(), 250000u);
    EXPECT_EQ(recv_progress.GetBytes(), 250000u);
    std::string got(250000, '\0');
    // Reads from offset 0 explicitly, so the file position left by the transfer does not matter.
    EXPECT_EQ(pread(out, got.data(), got.size(), 0), 250000);
    EXPECT_TRUE(got == data.substr(1000, 250000));
    close(in);
    close(out);
}

TEST(Channel, ReceiveIntoAFullDiskIsNoSpace)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Channel sender(81920), receiver(81920);
    ASSERT_EQ(sender.Open(fds[0], true), 0);
    ASSERT_EQ(receiver.Open(fds[1], true), 0);
    std::string data(200000, 'q');
    std::thread t([&] {
        sender.Write(data.data(), data.size());
        sender.Flush(0);
    });
    // Writes to /dev/full fail with ENOSPC, which gives the full disk without filling one.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    uint64_t count = 12345;
    EXPECT_EQ(receiver.RecvFile(full, 0, data.size(), nullptr, count), -16);
    // Must come before the join: the sender may still be blocked on data nobody reads, and closing
    // this end makes its write fail.
    receiver.Close();
    t.join();
    close(full);
}

TEST(Channel, SendFileToAPeerThatHangsUpFailsWithoutSigpipe)
{
    ScratchRoot root;
    std::string src = root.Under("/tmp/big");
    FILE* f = fopen(src.c_str(), "wb");
    ASSERT_TRUE(f);
    std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 4; ++i)
        fwrite(chunk.data(), 1, chunk.size(), f);
    fclose(f);
    ChannelPair pair;
    close(pair.peer);
    // The open below may be given the number just closed; -1 keeps pair.peer from naming that
    // file.
    pair.peer = -1;
    int in = open(src.c_str(), O_RDONLY);
    // The default SIGPIPE action would end the test process here.
    EXPECT_EQ(pair.channel.SendFile(in, 0, 4 << 20, nullptr), -2);
    close(in);
}
