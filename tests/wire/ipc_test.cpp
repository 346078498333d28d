/*
 * Drives the client and the listening side of local message passing against real sockets. The
 * sender tests start a helper process on a socket under a scratch folder, wait until it is ready,
 * connect, and compare the reply, the return code and the time taken. The listener tests supply
 * their own client on a thread, and run the sequence listen, wait, accept, open, receive. A sender
 * can sit at both ends, since it either connects by path or port or takes over an accepted
 * descriptor.
 */
#include "foundation/ipc_sender.h"
#include "foundation/ipc_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "foundation/pstream.h"
#include "support/peer_process.h"
#include "support/scratch_root.h"
#include "wire/wire_util.h"

namespace {

// Converts by way of c_str(), so both sides of a comparison are std::string; text behind a NUL
// byte would be dropped.
std::string Text(const PObject& v) { return v.ToString().c_str(); }

// Serves as the value sent and as the value expected. The hex string in the first test spells out
// these three fields, so a change here needs the same change there.
PObject UserDbRequest()
{
    PObject request;
    request["action"] = 0;
    request["user_name"] = "alice";
    request["user_type"] = 0;
    return request;
}

// lstat does not follow a symlink, so a dangling link still counts as existing. Any failure of the
// call reads as absent.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(IPCSender, RequestAndReplyWithoutHeaderWord)
{
    ScratchRoot root;
    std::string path = root.Under("/tmp/user_db_handler_sock");
    PeerProcess peer({"--socket", path, "--mode", "inspect"});
    ASSERT_TRUE(peer.Ready());
    IPCSender sender;
    ASSERT_EQ(sender.Connect(path), 0);
    PObject reply;
    ASSERT_EQ(sender.Request(UserDbRequest(), true, reply), 0);
    // The peer was started without --header, so a "header" entry would mean it had taken a leading
    // word off the stream.
    EXPECT_FALSE(reply.HasKey("header"));
    EXPECT_EQ(std::string(reply.Get("dump").AsString().c_str()), Text(UserDbRequest()));
    // 42 opens the map and 40 closes it. In between, 10 0006 616374696f6e is the six-byte key
    // "action" and 01 01 00 is an integer of one byte with value 0. The adjacent literals join
    // into one string, so where they are split has no meaning.
    EXPECT_EQ(std::string(reply.Get("hex").AsString().c_str()),
              "42" "100006616374696f6e" "010100" "1000097573657" "25f6e616d65" "100005616c696365"
              "100009757365725f74797065" "010100" "40");
}

TEST(IPCSender, RequestAfterTheHeaderWord)
{
    ScratchRoot root;
    std::string path = root.Under("/tmp/memokeepd-socket");
    PeerProcess peer({"--socket", path, "--mode", "inspect", "--header"});
    ASSERT_TRUE(peer.Ready());
    IPCSender sender;
    ASSERT_EQ(sender.Connect(path), 0);
    // The word goes straight onto the channel and has to precede the request: a peer started with
    // --header takes it off the stream before it reads a value.
    ASSERT_EQ(sender.GetChannel().WriteUInt32(2), 0);
    PObject request;
    request["action"] = "get_user";
    request["name"] = "alice";
    PObject reply;
    ASSERT_EQ(sender.Request(request, true, reply), 0);
    EXPECT_EQ(reply.Get("header").AsUInt64(), 2u);
    EXPECT_EQ(std::string(reply.Get("dump").AsString().c_str()), "{\"action\": \"get_user\", \"name\": \"alice\"}");
}

TEST(IPCSender, OneWaySendDoesNotWait)
{
    ScratchRoot root;
    std::string path = root.Under("/tmp/peerlinkd-control");
    std::string log = root.Under("/tmp/peer.log");
    // The peer stays silent for 5 seconds, so finishing in under 2 shows that the call did not
    // wait for an answer or for the peer to leave.
    PeerProcess peer({"--socket", path, "--mode", "silent", "--silent-for", "5", "--log", log});
    ASSERT_TRUE(peer.Ready());
    IPCSender sender;
    ASSERT_EQ(sender.Connect(path), 0);
    PObject message;
    message["action"] = "stop";
    PObject unused;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender.Request(message, false, unused), 0);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_TRUE(unused.IsNull());
}

TEST(IPCSender, FailuresAreMinusOneWithinSeconds)
{
    ScratchRoot root;
    IPCSender nowhere;
    EXPECT_EQ(nowhere.Connect(root.Under("/tmp/nothing-here")), -1);
    PObject reply;
    // The failed Connect leaves the sender without a connection, and a request on it must return
    // -1 too.
    EXPECT_EQ(nowhere.Request(UserDbRequest(), true, reply), -1);

    struct Case { const char* name; std::vector<std::string> args; };
    // Covers a peer that says nothing, one that closes early, and replies that are malformed or
    // incomplete. The stream layer tells such failures apart by code, as -5 or -2; here they must
    // all arrive as -1.
    const Case cases[] = {
        {"silent peer", {"--mode", "silent", "--silent-for", "20"}},
        {"closes without reply", {"--mode", "oneway"}},
        {"garbage reply", {"--mode", "reply", "--reply-hex", "02"}},
        {"bad null in reply", {"--mode", "reply", "--reply-hex", "0001"}},
        {"reply cut short", {"--mode", "reply", "--reply", "{\"result\": 0}", "--cut", "5"}},
        {"hangs up at once", {"--mode", "hangup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = root.Under("/tmp/peer.sock");
        std::vector<std::string> args = {"--socket", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PeerProcess peer(args);
        ASSERT_TRUE(peer.Ready());
        IPCSender sender;
        // Set before Connect. The silent peer holds out for 20 seconds, so the limit of 8 below
        // can be met only if the sender's own timeout ends the wait.
        sender.GetChannel().SetTimeout(1);
        ASSERT_EQ(sender.Connect(path), 0);
        PObject got;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sender.Request(UserDbRequest(), true, got), -1);
        EXPECT_LT(SecondsSince(start), 8.0);
    }
}

TEST(IPCListener, UnixListenerRules)
{
    ScratchRoot root;
    std::string path = root.Under("/tmp/listen.sock");
    std::string other = root.Under("/tmp/other.sock");
    IPCListener listener;
    // Before a listen call there is no descriptor, so accepting fails and waiting returns false.
    EXPECT_EQ(listener.Accept(), -1);
    EXPECT_FALSE(listener.WaitForConnection());
    ASSERT_EQ(listener.ListenUnix(path), 0);
    int first_fd = listener.GetFd();
    EXPECT_EQ(listener.ListenUnix(other), -1);  // keeps the first socket
    EXPECT_EQ(listener.GetFd(), first_fd);
    EXPECT_FALSE(Exists(other));

    // No client exists yet, so this short wait has to run out and report false.
    listener.SetWaitTime(0, 100000);
    EXPECT_FALSE(listener.WaitForConnection());

    // A full conversation through an accepted descriptor.
    std::thread client([&path] {
        IPCSender sender;
        PObject reply;
        if (sender.Connect(path) == 0)
            sender.Request(UserDbRequest(), true, reply);
        // Checked on the client's thread. If connecting or the request fails, reply stays without
        // a "result" and the check fails as well.
        EXPECT_EQ(reply.Get("result").AsInt(), -3);
    });
    listener.SetWaitTime(10, 0);
    ASSERT_TRUE(listener.WaitForConnection());
    int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    // The accepted descriptor is handed to a second sender, which then reads and answers with the
    // same encoding the client uses.
    IPCSender server;
    ASSERT_EQ(server.Open(fd), 0);
    PObject request;
    ASSERT_EQ(server.Recv(request), 0);
    EXPECT_EQ(Text(request), Text(UserDbRequest()));
    PObject reply;
    reply["result"] = -3;
    ASSERT_EQ(server.Send(reply), 0);
    // The client thread uses path by reference and checks the reply, so it has to finish before
    // the server end closes and the locals go.
    client.join();
    server.Close();

    listener.Close();
    EXPECT_FALSE(Exists(path));  // a unix listener removes its socket file
    EXPECT_EQ(listener.GetFd(), -1);
    EXPECT_EQ(listener.ListenUnix(path), 0);  // and can listen again
}

TEST(IPCListener, PlainHelpers)
{
    ScratchRoot root;
    // Unusable arguments give -1: no descriptor, port 0, or an empty path.
    EXPECT_EQ(CloseSocket(-1), -1);
    EXPECT_EQ(CloseUnixListener(-1), -1);
    EXPECT_EQ(ListenTcpPort(0), -1);
    EXPECT_EQ(ListenUnixSocket(""), -1);

    // A stale file at the path is replaced.
    std::string path = root.Under("/tmp/stale.sock");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    int fd = ListenUnixSocket(path);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Just the descriptor is passed, yet the file must be gone afterwards, so the function has to
    // find the path from the socket.
    EXPECT_EQ(CloseUnixListener(fd), 0);
    EXPECT_FALSE(Exists(path));
}

TEST(IPCListener, TcpListenerAndPortSearch)
{
    IPCListener listener;
    // The port that was really taken is returned and used from here on, so the test does not
    // depend on 20000 being free.
    int port = listener.ListenTcp(20000);
    ASSERT_GT(port, 0);

    // The next search from the same port skips the taken one.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int next = BindFromPort(fd, port);
    EXPECT_GT(next, port);
    close(fd);

    std::thread client([port] {
        IPCSender sender;
        EXPECT_EQ(sender.ConnectTcp(port), 0);
        PObject message;
        message["action"] = "reload_list";
        EXPECT_EQ(sender.Send(message), 0);
    });
    listener.SetWaitTime(10, 0);
    ASSERT_TRUE(listener.WaitForConnection());
    int conn = listener.Accept();
    ASSERT_GE(conn, 0);
    // Reads with a bare channel and stream in place of a sender, which shows that Send adds
    // nothing around the encoded value.
    Channel channel(81920);
    ASSERT_EQ(channel.Open(conn, true), 0);
    std::string address;
    int peer_port = 0;
    EXPECT_EQ(channel.GetPeerInfo(address, peer_port), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_GT(peer_port, 0);
    PStream stream;
    PObject got;
    EXPECT_EQ(stream.Recv(channel, got), 0);
    EXPECT_EQ(Text(got), "{\"action\": \"reload_list\"}");
    client.join();
    listener.Close();  // nothing to remove for TCP
}

TEST(IPCListener, PortSearchEndsAtTheTop)
{
    // Take 65535 if we can; the search from there must then give up.
    int holder = ListenTcpPort(65535);
    if (holder < 0)
        GTEST_SKIP() << "port 65535 is in use elsewhere";
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(BindFromPort(fd, 65535), -1);
    close(fd);
    CloseSocket(holder);
}
