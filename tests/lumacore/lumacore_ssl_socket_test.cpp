/*
 * Runs the TLS client and server sockets through real handshakes, with openssl child processes,
 * plain TCP peers or each other at the far end. The usual path is to open a connection, put its
 * descriptor in a Socket handle, configure the TLS object and call Attach, which performs the
 * handshake and returns 0, or -1 with a status. Data then moves through Read, Write or the file
 * copies. The tests close the descriptors themselves. Certificate name matching is checked from a
 * table without a connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/lumacore/cert_host_match.h"
#include "foundation/lumacore/ssl_socket.h"
#include "foundation/lumacore/tcp_connect.h"
#include "loopback.h"
#include "openssl_peer.h"
#include "support/scratch_root.h"

using namespace Lumacore;
using Clock = std::chrono::steady_clock;

namespace {

// A leading "*." stands for one label or for none: *.q.r takes p.q.r and q.r but not x.p.q.r or
// .q.r. Case is ignored. The table expects no match for a bare star, a star that is part of a
// label, two stars, or an empty name on either side.
TEST(CertHostMatch, Names)
{
    const struct {
        // A std::string can hold embedded NUL bytes, and the explicit lengths 11 and 6 below count
        // them. The match receives the full length, so a name that goes on after a NUL must not
        // pass as "p.q.r".
        std::string cert;
        const char* host;
        bool match;
    } cases[] = {
        {"*.q.r", "p.q.r", true},
        {"*.q.r", "q.r", true},
        {"*.q.r", "x.p.q.r", false},
        {"*.q.r", ".q.r", false},
        {"*.Q.R", "P.q.r", true},
        {"P.Q.R", "p.q.r", true},
        {"p.q.r", "p.q.r.evil", false},
        {"p.q.r", "p.q", false},
        {"*", "p", false},
        {"*", "*", false},
        {"*.", "p.", false},
        {"*q.r", "pq.r", false},
        {"p*.q.r", "px.q.r", false},
        {"*.*.r", "p.q.r", false},
        {std::string("p.q.r\0.evil", 11), "p.q.r", false},
        {std::string("p.q.r\0", 6), "p.q.r", false},
        {"", "p.q.r", false},
        {"p.q.r", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert + " vs " + c.host);
        EXPECT_EQ(MatchCertHostName(c.cert.data(), c.cert.size(), c.host), c.match);
    }
}

struct Tls : ::testing::Test {
    ScratchRoot root;
    TestPki pki{root.path()};
    void SetUp() override
    {
        ASSERT_TRUE(pki.ok) << "openssl could not build the test certificates";
    }
    // A TCP connection to 127.0.0.1:port held in a Socket handle.
    int Connect(int port) { return ConnectIPv4("127.0.0.1", port, 3, nullptr); }
};

struct TlsClient : Tls {
    std::unique_ptr<OpenSslServer> server;
    int fd = -1;
    Socket handle;
    SslClientSocket client;
    // Starts a server, connects to it and points the shared handle at the new descriptor. Each
    // server takes one connection, so a test calls this again for a further handshake, after
    // closing the old fd itself. The assertions here return from Serve and not from the calling
    // test.
    void Serve(const std::string& cert, const std::string& key)
    {
        server = std::make_unique<OpenSslServer>(pki, cert, key);
        ASSERT_NE(server->port, 0) << server->process->Output();
        fd = Connect(server->port);
        ASSERT_GE(fd, 0);
        handle.SetFd(fd);
        client.SetTimeout(5);
    }
    void TearDown() override
    {
        // Detach comes while the descriptor is still open; -1 marks one that is absent or already
        // closed.
        client.Detach();
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(TlsClient, VerifiedExchangeWithOpenSslServer)
{
    Serve(pki.Path("server.pem"), pki.Path("server.key"));
    ASSERT_EQ(client.LoadCAFile(pki.Path("ca.pem")), 0);
    client.SetCheckPeer(true);
    client.SetHost("x.q.r");  // only the wildcard alternative name matches
    ASSERT_EQ(client.Attach(&handle), 0) << client.GetStatus();

    const std::string hello = "hello over tls\n";
    ASSERT_EQ(client.Write(hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    EXPECT_EQ(client.Flush(), 0);
    EXPECT_TRUE(server->process->WaitFor(hello, 5)) << server->process->Output();

    const std::string reply = "reply from s_server\n";
    ASSERT_TRUE(server->process->Send(reply));
    std::string got(reply.size(), '\0');
    EXPECT_EQ(client.Read(&got[0], got.size()), static_cast<ssize_t>(reply.size()));
    EXPECT_EQ(got, reply);

    // The starting value shows that the call replaces the string, and the colon check rules out
    // two empty texts comparing equal.
    std::string signature = "untouched";
    EXPECT_EQ(client.GetPeerCertSignature(signature), 0);
    EXPECT_EQ(signature, pki.SignatureOf(pki.Path("server.pem")));
    EXPECT_NE(signature.find(':'), std::string::npos);

    // The server going away without a TLS close: both sides end, status -1.
    server->process->Kill();
    char c;
    // Kill has already reaped the server, so its socket is closed and the read meets an end of
    // stream without a TLS close message. It reports 0 bytes, and the status carries the error.
    EXPECT_EQ(client.Read(&c, 1), 0);
    EXPECT_EQ(client.GetStatus(), kStatusIoError);
    EXPECT_EQ(client.GetEndFlags(), kReadEnded | kWriteEnded);
}

TEST_F(TlsClient, HostNamesFromCommonNameAndAlternatives)
{
    // p.q.r fits both the common name and *.q.r, P.Q.R shows that case is ignored, q.r fits the
    // wildcard with no label in front, and alt.example is the second alternative name.
    for (const char* host : {"p.q.r", "P.Q.R", "q.r", "alt.example"}) {
        SCOPED_TRACE(host);
        Serve(pki.Path("server.pem"), pki.Path("server.key"));
        SslClientSocket c;
        ASSERT_EQ(c.LoadCAFile(pki.Path("ca.pem")), 0);
        c.SetCheckPeer(true);
        c.SetHost(host);
        EXPECT_EQ(c.Attach(&handle), 0) << c.GetStatus();
        c.Detach();
        ::close(fd);
        // TearDown would otherwise close the same descriptor number a second time after the last
        // round.
        fd = -1;
    }
}

TEST_F(TlsClient, WrongHostIsRejected)
{
    Serve(pki.Path("server.pem"), pki.Path("server.key"));
    ASSERT_EQ(client.LoadCAFile(pki.Path("ca.pem")), 0);
    client.SetCheckPeer(true);
    // The certificate chains to the loaded CA, so the name is what gets refused: *.q.r does not
    // cover the two labels x.p.
    client.SetHost("x.p.q.r");
    EXPECT_EQ(client.Attach(&handle), -1);
    EXPECT_EQ(client.GetStatus(), kStatusPeerRejected);
}

TEST_F(TlsClient, UntrustedPeerIsRejectedOnlyWhenChecked)
{
    // The rogue certificate carries the same names but signs itself, so the failure comes from
    // trust and not from the host.
    Serve(pki.Path("rogue.pem"), pki.Path("rogue.key"));
    ASSERT_EQ(client.LoadCAFile(pki.Path("ca.pem")), 0);
    client.SetCheckPeer(true);
    client.SetHost("p.q.r");
    EXPECT_EQ(client.Attach(&handle), -1);
    EXPECT_EQ(client.GetStatus(), kStatusPeerRejected);
    ::close(fd);

    Serve(pki.Path("rogue.pem"), pki.Path("rogue.key"));
    SslClientSocket unchecked;
    EXPECT_EQ(unchecked.Attach(&handle), 0) << unchecked.GetStatus();
}

TEST_F(TlsClient, PinnedSignatureMustMatch)
{
    std::string pin = pki.SignatureOf(pki.Path("server.pem"));
    ASSERT_FALSE(pin.empty());
    Serve(pki.Path("server.pem"), pki.Path("server.key"));
    // No CA and no peer check are set, so the pin alone decides. It is the signature in the
    // colon-separated hex form that openssl prints.
    client.SetSignature(pin);
    EXPECT_EQ(client.Attach(&handle), 0) << client.GetStatus();
    client.Detach();
    ::close(fd);

    // One byte different: refused even without the other checks.
    pin[pin.size() - 1] = pin.back() == '0' ? '1' : '0';
    Serve(pki.Path("server.pem"), pki.Path("server.key"));
    SslClientSocket pinned;
    pinned.SetSignature(pin);
    EXPECT_EQ(pinned.Attach(&handle), -1);
    EXPECT_EQ(pinned.GetStatus(), kStatusSignatureChanged);
}

TEST_F(Tls, ServerAnswersOpenSslClient)
{
    TcpListener listener;
    ASSERT_GE(listener.fd, 0);
    // The listener exists before the child starts, so s_client has something to connect to.
    // -verify_return_error and -verify_hostname make it give up on a bad chain or name, and -quiet
    // keeps session details out of the output searched below.
    ChildProcess peer({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.port),
                       "-CAfile", pki.Path("ca.pem"), "-verify_return_error", "-verify_hostname", "p.q.r",
                       "-quiet"});
    int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    Socket handle(fd);
    ASSERT_EQ(handle.SetBlocking(false), 0);
    SslServerSocket server;
    server.SetTimeout(5);
    // Key and certificate have to be loaded before Attach, since the handshake presents them.
    ASSERT_EQ(server.LoadPrivateKey(pki.Path("server.key")), 0);
    ASSERT_EQ(server.LoadCertificateChain(pki.Path("server.pem")), 0);
    ASSERT_EQ(server.Attach(&handle), 0) << server.GetStatus() << peer.Output();

    const std::string greeting = "greeting from our server\n";
    ASSERT_EQ(server.Write(greeting.data(), greeting.size()), static_cast<ssize_t>(greeting.size()));
    EXPECT_TRUE(peer.WaitFor(greeting, 5)) << peer.Output();

    const std::string line = "line from s_client\n";
    ASSERT_TRUE(peer.Send(line));
    std::string got(line.size(), '\0');
    EXPECT_EQ(server.Read(&got[0], got.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(got, line);

    // A client killed mid-stream: the read comes short with both sides ended.
    peer.Kill();
    char buf[10];
    EXPECT_EQ(server.Read(buf, sizeof buf), 0);
    EXPECT_EQ(server.GetStatus(), kStatusIoError);
    EXPECT_EQ(server.GetEndFlags(), kReadEnded | kWriteEnded);
    server.Detach();
    ::close(fd);
}

TEST_F(Tls, ServerRefusesMissingKeyFiles)
{
    SslServerSocket server;
    EXPECT_EQ(server.LoadPrivateKey(pki.Path("missing.key")), -1);
    EXPECT_EQ(server.LoadCertificateChain(pki.Path("missing.pem")), -1);
    // ca.key exists but holds a private key and no certificate, so this tests the content rather
    // than a missing file.
    EXPECT_EQ(server.LoadCertificateChain(pki.Path("ca.key")), -1);
    SslClientSocket client;
    EXPECT_EQ(client.LoadCAFile(pki.Path("missing.pem")), -1);
}

TEST(TlsHandle, FileHandleIsNotASocket)
{
    int fd = ::open("/dev/null", O_RDWR);
    File file(fd);
    SslClientSocket client;
    // Attach takes a general handle, so a File compiles here and is refused at run time, as is a
    // null pointer.
    EXPECT_EQ(client.Attach(&file), -1);
    EXPECT_EQ(client.GetStatus(), kStatusNotSocket);
    EXPECT_EQ(client.Attach(nullptr), -1);
    EXPECT_EQ(client.GetStatus(), kStatusNotSocket);
    ::close(fd);
}

TEST(TlsHandle, PeerClosingDuringHandshake)
{
    TcpListener listener;
    // The peer takes the client's hello and then closes: reading it first
    // makes the close an orderly end (a close with unread bytes would be a
    // reset, whose report depends on timing).
    Peer closer([&] {
        int fd = listener.Accept();
        if (fd < 0) return;
        char hello[16384];
        (void)::recv(fd, hello, sizeof hello, 0);
        ::close(fd);
    });
    int fd = ConnectIPv4("127.0.0.1", listener.port, 3, nullptr);
    ASSERT_GE(fd, 0);
    Socket handle(fd);
    SslClientSocket client;
    client.SetTimeout(5);
    EXPECT_EQ(client.Attach(&handle), -1);
    // The close ends the handshake as an I/O error, not as a timeout.
    EXPECT_EQ(client.GetStatus(), kStatusIoError);
    EXPECT_EQ(client.GetEndFlags(), kReadEnded | kWriteEnded);
    ::close(fd);
}

TEST(TlsHandle, SilentPeerAbortsAndTimesOut)
{
    TcpListener listener;
    int fd = ConnectIPv4("127.0.0.1", listener.port, 3, nullptr);
    ASSERT_GE(fd, 0);
    // Kept open so that the client meets silence rather than an end of stream.
    int accepted = listener.Accept();  // never answers
    Socket handle(fd);

    TestController controller;
    SslClientSocket aborted;
    aborted.SetTimeout(0);
    aborted.SetController(&controller);
    // Set before Attach: the handshake must notice the flag itself, as no answer from the peer
    // will wake it.
    controller.abort = true;
    EXPECT_EQ(aborted.Attach(&handle), -1);
    EXPECT_EQ(aborted.GetStatus(), kStatusAborted);

    SslClientSocket timed;
    timed.SetTimeout(1);
    auto start = Clock::now();
    EXPECT_EQ(timed.Attach(&handle), -1);
    EXPECT_EQ(timed.GetStatus(), kStatusTimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    ::close(accepted);
    ::close(fd);
}

}  // namespace

namespace {

// Our own client and server over a socket pair: files go through the
// chunked copies and TLS both ways.
TEST_F(Tls, FileTransfersBetweenOurSides)
{
    SocketPair pair;
    Socket client_handle(pair.ours), server_handle(pair.peer);
    ASSERT_EQ(client_handle.SetBlocking(false), 0);
    ASSERT_EQ(server_handle.SetBlocking(false), 0);
    // An odd length, so no even chunk size divides it and such a copy ends in a partial piece.
    const std::string content = Pattern(1000003);
    WriteFileText(pki.Path("source"), content);
    int src = ::open(pki.Path("source").c_str(), O_RDONLY);
    int dst = ::open(pki.Path("target").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(src, 0);
    ASSERT_GE(dst, 0);

    // The -7 stays in place if the server side returns early, which makes the comparisons after
    // Join fail.
    int64_t received = -7;
    int server_status = -7;
    // The server side has to run alongside the client: each handshake waits for the other end, so
    // running them in turn would stall.
    Peer server_side([&] {
        SslServerSocket server;
        server.SetTimeout(5);
        if (server.LoadPrivateKey(pki.Path("server.key")) != 0 ||
            server.LoadCertificateChain(pki.Path("server.pem")) != 0 || server.Attach(&server_handle) != 0)
            return;
        File target(dst);
        received = server.RecvFile(&target, 0, content.size());
        server_status = server.GetStatus();
    });
    SslClientSocket client;
    client.SetTimeout(5);
    ASSERT_EQ(client.LoadCAFile(pki.Path("ca.pem")), 0);
    client.SetCheckPeer(true);
    client.SetHost("p.q.r");
    ASSERT_EQ(client.Attach(&client_handle), 0) << client.GetStatus();
    File source(src);
    EXPECT_EQ(client.SendFile(&source, 0, content.size()), static_cast<int64_t>(content.size()));
    // Join comes before the checks of received, server_status and the target file, which the
    // server side writes.
    server_side.Join();
    EXPECT_EQ(received, static_cast<int64_t>(content.size()));
    EXPECT_EQ(server_status, kStatusOk);
    EXPECT_TRUE(ReadFileText(pki.Path("target")) == content);
    client.Detach();
    ::close(src);
    ::close(dst);
}

}  // namespace
