/*
 * Tests TLS in two layers: Channel objects converted in place from a plain stream, and the raw SSL
 * and SSL_CTX pair made by InitSSL and released by FreeSSL. Certificates are generated with the
 * openssl tool at paths under a scratch system root, where the code under test looks for them. A
 * handshake needs both ends at once, so one side runs in a thread or in a separate openssl
 * process. The self-signed server certificate doubles as the CA file; replacing either one
 * produces the verification failures.
 */
#include "foundation/channel.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/pstream.h"
#include "foundation/system_root.h"
#include "support/command_output.h"
#include "support/scratch_root.h"
#include "wire/wire_util.h"

namespace {

// A self-signed certificate for "localhost" and its key, made by the
// openssl tool.
bool MakeCertificate(const std::string& cert, const std::string& key, const char* name)
{
    // The key is written without a passphrase, so loading it needs no prompt. The name goes into
    // subjectAltName as well as the subject, because host checks use the former when it is
    // present. The tool's output is discarded, which leaves the exit status as the sign of
    // failure. Paths are put in single quotes and must not contain one.
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                      " -subj /CN=" + std::string(name) + " -addext subjectAltName=DNS:" + name +
                      " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Two connected channels, still plain when a test starts, with a server certificate that the
// client's CA file trusts. Tests break one condition, such as the host, the CA or the key, and
// then convert one or both ends.
class TlsChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MakeCertificate(SystemPath("/tmp/.vesk_certs"), SystemPath("/tmp/.vesk_server.key"), "localhost"));
        std::string copy = "cp '" + SystemPath("/tmp/.vesk_certs") + "' '" + SystemPath("/certs.pem") + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(server.Open(fds[0], true), 0);
        ASSERT_EQ(client.Open(fds[1], true), 0);
        // Bounds a handshake whose other side has failed or does not answer, so a test fails
        // instead of hanging.
        server.SetTimeout(5);
        client.SetTimeout(5);
    }

    // Converts both ends at once (the handshake needs both); returns the
    // client's result and stores the server's.
    int ConvertBoth()
    {
        // Either side closes its channel on failure, so the other sees the stream end instead of
        // waiting for its timeout. server_rc is written in the thread and may be read only after
        // the join, which happens before this method returns.
        std::thread side([this] {
            server_rc = server.ConvertToSSLChannel(true);
            if (server_rc != 0)
                server.Close();
        });
        int rc = client.ConvertToSSLChannel(false);
        if (rc != 0)
            client.Close();
        side.join();
        return rc;
    }

    ScratchRoot root;
    Channel server{81920};
    Channel client{81920};
    // Differs from the results the tests expect, so a conversion that did not run cannot pass for
    // a success.
    int server_rc = -99;
};

}  // namespace

TEST_F(TlsChannel, ValuesTravelOverTheConvertedChannel)
{
    client.SetSkipVerify(true);
    ASSERT_EQ(ConvertBoth(), 0);
    ASSERT_EQ(server_rc, 0);
    EXPECT_TRUE(client.IsSSL());
    EXPECT_EQ(client.ConvertToSSLChannel(false), 0);  // already TLS

    PObject request;
    request["action"] = "get_share";
    // Larger than the 16384 bytes a TLS record can carry, so the value has to be put together from
    // several records.
    request["name"] = std::string(20000, 's');
    // The server adds "ack" to the request and returns it, so the long name crosses the channel in
    // both directions before the client checks it.
    std::thread side([this] {
        PObject got;
        PStream stream;
        EXPECT_EQ(stream.Recv(server, got), 0);
        got["ack"] = 0;
        EXPECT_EQ(stream.Send(server, got), 0);
    });
    PStream stream;
    ASSERT_EQ(stream.Send(client, request), 0);
    PObject reply;
    ASSERT_EQ(stream.Recv(client, reply), 0);
    side.join();
    EXPECT_EQ(reply.Get("ack").AsInt(), 0);
    EXPECT_EQ(reply.Get("name").AsString().length(), 20000u);

    std::string signature;
    EXPECT_EQ(client.GetPeerCertSignature(signature), 0);
    EXPECT_NE(signature.find(':'), std::string::npos);
    client.Close();
    EXPECT_FALSE(client.IsSSL());
}

TEST_F(TlsChannel, ClientChecksThePeerAgainstTheCaAndHost)
{
    // Verification stays on here: the name matches the certificate's subjectAltName and the CA
    // file holds that same certificate.
    client.SetHost("localhost");
    EXPECT_EQ(ConvertBoth(), 0);
}

TEST_F(TlsChannel, WrongHostIsRefused)
{
    // The certificate is still trusted, so the name alone causes the refusal. An untrusted
    // certificate gives the same -24.
    client.SetHost("other.example");
    EXPECT_EQ(ConvertBoth(), -24);
}

TEST_F(TlsChannel, UntrustedCertificateIsRefused)
{
    // Replaces the CA file with a new self-signed certificate for the same name. The server keeps
    // presenting the old one, so trust fails although the name fits.
    ASSERT_TRUE(MakeCertificate(SystemPath("/certs.pem"), SystemPath("/tmp/other.key"), "localhost"));
    EXPECT_EQ(ConvertBoth(), -24);
}

TEST_F(TlsChannel, ServerWithoutKeyKeepsThePlainStream)
{
    unlink(SystemPath("/tmp/.vesk_server.key").c_str());
    // Called without a converting peer: loading the key fails before the handshake, so nothing
    // waits for the client, and the client end can read plain values afterwards.
    EXPECT_EQ(server.ConvertToSSLChannel(true), -2);
    EXPECT_FALSE(server.IsSSL());
    EXPECT_FALSE(server.IsClosed());
    // Still a working plain channel.
    ASSERT_EQ(server.WriteUInt32(7), 0);
    ASSERT_EQ(server.Flush(0), 0);
    uint32_t v = 0;
    EXPECT_EQ(client.ReadUInt32(v), 0);
    EXPECT_EQ(v, 7u);
}

TEST_F(TlsChannel, PendingOutputGoesFirstAndUnreadInputRefuses)
{
    // Written but unflushed: it must reach the peer in the clear before
    // the handshake. The peer takes exactly those bytes from its socket
    // (a buffered read could take the client's hello with them) and only
    // then turns its end into a channel.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Channel sender(81920), receiver(81920);
    ASSERT_EQ(sender.Open(ends[0], true), 0);
    sender.SetTimeout(5);
    ASSERT_EQ(sender.Write("PLAIN", 5), 0);
    sender.SetSkipVerify(true);
    std::thread side([&] {
        char buf[5];
        EXPECT_EQ(recv(ends[1], buf, sizeof buf, MSG_WAITALL), 5);
        EXPECT_EQ(std::string(buf, 5), "PLAIN");
        EXPECT_EQ(receiver.Open(ends[1], true), 0);
        receiver.SetTimeout(5);
        server_rc = receiver.ConvertToSSLChannel(true);
    });
    EXPECT_EQ(sender.ConvertToSSLChannel(false), 0);
    side.join();
    EXPECT_EQ(server_rc, 0);

    // Bytes received but not read yet would be lost: refused.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Channel plain(81920);
    ASSERT_EQ(plain.Open(fds[0], true), 0);
    // Reading one byte pulls "abc" into the channel's buffer and leaves "bc" there. The handshake
    // takes its input from the socket and would not see those bytes.
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    char first;
    ASSERT_EQ(plain.Read(&first, 1), 0);
    // Refused before any handshake, so no peer thread is needed.
    EXPECT_EQ(plain.ConvertToSSLChannel(false), -2);
    EXPECT_FALSE(plain.IsSSL());
    close(fds[1]);
}

// The raw TLS object pair offered beside the channel, against the openssl
// tool as the other side.
namespace {

// `openssl s_server -rev` (answers each line reversed) for one connection,
// bounded by `timeout` should the test never connect.
class ReversingServer {
public:
    // Port 0 lets the system choose a free port, which the tool prints in its ACCEPT line. Reading
    // up to that line also means the server is listening when the constructor returns. If the tool
    // cannot start or ends early, port stays 0 and the caller has to check it.
    ReversingServer(const std::string& cert, const std::string& key)
    {
        const std::string cmd = "timeout 30 openssl s_server -rev -naccept 1 -accept 127.0.0.1:0 -cert '" +
                                cert + "' -key '" + key + "' </dev/null 2>&1";
        out_ = popen(cmd.c_str(), "r");
        char line[512];
        // Lines that do not match leave port unchanged, so other output of the tool is passed
        // over.
        while (out_ && port == 0 && fgets(line, sizeof line, out_))
            std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port);
    }
    ~ReversingServer()
    {
        // pclose waits for the command to end. That happens after the one connection, or after up
        // to 30 seconds if nobody connects.
        if (out_)
            pclose(out_);
    }
    // A copy would close the same stream a second time.
    ReversingServer(const ReversingServer&) = delete;
    ReversingServer& operator=(const ReversingServer&) = delete;

    int port = 0;

private:
    FILE* out_ = nullptr;
};

// Holds one SSL and SSL_CTX pair that InitSSL fills by reference. TearDown releases it even when a
// failed assertion leaves a test early.
class TlsPair : public ::testing::Test {
protected:
    // Also runs after tests that have freed the pair, when both pointers are null. The quiet form
    // is used because the socket under the pair may be closed by now.
    void TearDown() override { FreeSSL(ssl, ctx, true); }

    // Our certificate and key at the channel's paths, the certificate also
    // as the CA file; another self-signed pair beside them.
    void MakeFiles()
    {
        // Writes the files anew on each call, so a case that deleted, renamed or overwrote one
        // does not affect the next.
        ASSERT_TRUE(MakeCertificate(cert_, key_, "localhost"));
        ASSERT_TRUE(MakeCertificate(other_cert_, other_key_, "localhost"));
        ASSERT_EQ(std::system(("cp '" + cert_ + "' '" + ca_ + "'").c_str()), 0);
    }

    // The messages of the capture (each line's text after "channel(N): "),
    // a run of OpenSSL error lines as one "ssl-errors: " entry.
    static std::vector<std::string> Messages(const std::string& log)
    {
        std::vector<std::string> messages;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            // For example, "channel(5): Install private key failed" becomes "Install private key
            // failed". Lines without the marker are dropped.
            size_t at = line.find("): ");
            if (at == std::string::npos)
                continue;
            std::string text = line.substr(at + 3);
            // The rest of an error line depends on the OpenSSL version, so just the prefix is
            // kept.
            if (text.rfind("ssl-errors: ", 0) == 0)
                text = "ssl-errors: ";
            // Only a repeated "ssl-errors: " entry is folded into the one before it. Other
            // messages are kept even when repeated, so an unexpected duplicate still fails the
            // comparison.
            if (messages.empty() || messages.back() != text || text != "ssl-errors: ")
                messages.push_back(text);
        }
        return messages;
    }

    // Must stay the first member: the paths below are computed by SystemPath during construction
    // and have to fall under this scratch root.
    ScratchRoot root;
    const std::string cert_ = SystemPath("/tmp/.vesk_certs");
    const std::string key_ = SystemPath("/tmp/.vesk_server.key");
    const std::string ca_ = SystemPath("/certs.pem");
    const std::string other_cert_ = SystemPath("/tmp/other.pem");
    const std::string other_key_ = SystemPath("/tmp/other.key");
    SSL* ssl = nullptr;
    SSL_CTX* ctx = nullptr;
};

}  // namespace

TEST_F(TlsPair, FailuresFreeBothObjectsAndLogTheirLines)
{
    const std::string cert_line = "cert path = " + cert_;
    const std::string ca_line = "SSL_CTX_load_verify_locations(" + ca_ + ") failed";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool server;
        std::vector<std::string> messages;  // in this order
    };
    // The mismatched key is valid in itself but does not belong to the loaded certificate, and it
    // is expected to log the same lines as a missing key. The arrange steps run later, after
    // MakeFiles has restored the files.
    const Case cases[] = {
        {"no certificate chain", [&] { unlink(cert_.c_str()); }, true,
         {cert_line, "Install certificate failed", "ssl-errors: ", "Open: init ssl certificate failed"}},
        {"no private key", [&] { unlink(key_.c_str()); }, true,
         {cert_line, "Install private key failed", "ssl-errors: ", "Open: init ssl private key failed"}},
        {"a key of another certificate", [&] { rename(other_key_.c_str(), key_.c_str()); }, true,
         {cert_line, "Install private key failed", "ssl-errors: ", "Open: init ssl private key failed"}},
        {"no CA file", [&] { unlink(ca_.c_str()); }, false,
         {ca_line, "ssl-errors: ", "InitSSL(): set Verify store fail"}},
        {"a CA file without certificates", [&] { std::ofstream(ca_) << "not PEM\n"; }, false,
         {ca_line, "ssl-errors: ", "InitSSL(): set Verify store fail"}},
    };
    for (const Case& c : cases) {
        MakeFiles();
        // Gives the failing call an existing pair to release. It runs before the capture starts,
        // so its own log lines are not among the messages compared.
        ASSERT_EQ(InitSSL(ssl, ctx, true, false), 0) << c.name << ": a pair the failure frees";
        c.arrange();
        // Removes the capture of the previous case, whose lines would otherwise be compared again.
        unlink(root.Under("/tmp/capture.log").c_str());
        LogCapture log(root, "channel_debug");
        ASSERT_TRUE(log.Ok());
        EXPECT_EQ(InitSSL(ssl, ctx, c.server, false), -1) << c.name;
        EXPECT_EQ(ssl, nullptr) << c.name;
        EXPECT_EQ(ctx, nullptr) << c.name;
        EXPECT_EQ(Messages(log.Text()), c.messages) << c.name;
    }
}

TEST_F(TlsPair, ServerSideAnswersOpenSslClient)
{
    MakeFiles();
    int port = 0;
    const int listener = ListenLoopback(port);
    ASSERT_GE(listener, 0);
    // s_client checks our chain and name, sends one line and ends.
    const std::string out = root.Under("/tmp/s_client.out");
    int client_rc = -1;
    // The listener is already open, so the client can connect before accept is called. The status
    // of the pipeline is that of s_client, and -verify_return_error turns a failed check into a
    // failed handshake.
    std::thread client([&] {
        client_rc = std::system(("echo hello | timeout 30 openssl s_client -connect 127.0.0.1:" +
                                 std::to_string(port) + " -CAfile '" + cert_ +
                                 "' -verify_return_error -verify_hostname localhost > '" + out + "' 2>&1")
                                    .c_str());
    });
    const int fd = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_EQ(InitSSL(ssl, ctx, true, false), 0);
    ASSERT_EQ(SSL_set_fd(ssl, fd), 1);
    EXPECT_EQ(SSL_do_handshake(ssl), 1);
    char line[6] = {};
    EXPECT_EQ(SSL_read(ssl, line, sizeof line), 6);
    EXPECT_EQ(std::string(line, 6), "hello\n");
    // Frees the pair while fd is still open, because the normal shutdown writes its closing notice
    // to the socket. The client is joined after that, once it can see the stream end.
    FreeSSL(ssl, ctx, false);
    close(fd);
    client.join();
    // On failure the message shows what s_client printed.
    EXPECT_EQ(client_rc, 0) << CommandOutput("cat '" + out + "'");
    EXPECT_EQ(ssl, nullptr);
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(TlsPair, ClientSideVerifiesOpenSslServerUnlessTold)
{
    MakeFiles();
    struct Case {
        const char* name;
        const std::string* served_cert;
        const std::string* served_key;
        bool skip_verify;
        bool connects;
    };
    const Case cases[] = {
        {"trusted certificate", &cert_, &key_, false, true},
        {"untrusted certificate", &other_cert_, &other_key_, false, false},
        {"untrusted, verification skipped", &other_cert_, &other_key_, true, true},
    };
    for (const Case& c : cases) {
        // A new server for each case, since it serves one connection. It is destroyed at the end
        // of the iteration, after fd is closed, so its wait for the tool is not held up by our
        // side.
        ReversingServer server(*c.served_cert, *c.served_key);
        ASSERT_GT(server.port, 0) << c.name;
        const int fd = ConnectLoopback(server.port);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(InitSSL(ssl, ctx, false, c.skip_verify), 0) << c.name;
        ASSERT_EQ(SSL_set_fd(ssl, fd), 1);
        EXPECT_EQ(SSL_do_handshake(ssl) == 1, c.connects) << c.name;
        if (c.connects) {
            EXPECT_EQ(SSL_write(ssl, "hello\n", 6), 6) << c.name;
            char line[6] = {};
            EXPECT_EQ(SSL_read(ssl, line, sizeof line), 6) << c.name;
            // The tool reverses the text but keeps the line feed at the end, so "hello" comes back
            // as "olleh".
            EXPECT_EQ(std::string(line, 6), "olleh\n") << c.name;
        } else {
            // Shows that the handshake failed over the certificate and not, for instance, over a
            // lost connection.
            EXPECT_NE(SSL_get_verify_result(ssl), X509_V_OK) << c.name;
        }
        FreeSSL(ssl, ctx, false);
        close(fd);
    }
}

// A normal shutdown tells the peer the stream ended; a quiet one says
// nothing, so the peer sees the connection drop.
TEST_F(TlsPair, CompanionClosesLoudlyOrQuietly)
{
    MakeFiles();
    for (bool quiet : {false, true}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        SSL* peer = nullptr;
        SSL_CTX* peer_ctx = nullptr;
        // The peer takes the server role on fds[0] and the fixture's pair the client role on
        // fds[1]. Both handshake calls block, so one of them runs in a thread.
        ASSERT_EQ(InitSSL(peer, peer_ctx, true, false), 0);
        ASSERT_EQ(InitSSL(ssl, ctx, false, false), 0);
        SSL_set_fd(peer, fds[0]);
        SSL_set_fd(ssl, fds[1]);
        std::thread side([&] { EXPECT_EQ(SSL_do_handshake(peer), 1); });
        EXPECT_EQ(SSL_do_handshake(ssl), 1);
        side.join();
        // Comes before close(fds[1]) so that the loud form can still send its notice.
        FreeSSL(ssl, ctx, quiet);
        // Without this close the quiet round would block in SSL_read, as no notice arrives to end
        // the stream.
        close(fds[1]);
        char byte;
        const int got = SSL_read(peer, &byte, 1);
        EXPECT_LE(got, 0);
        // SSL_ERROR_ZERO_RETURN means a closing notice was received. In the quiet round the socket
        // just ends, which OpenSSL reports as a different error.
        EXPECT_EQ(SSL_get_error(peer, got) == SSL_ERROR_ZERO_RETURN, !quiet) << (quiet ? "quiet" : "loud");
        // Quiet in both rounds: the other end is closed, and writing a notice to it could raise
        // SIGPIPE.
        FreeSSL(peer, peer_ctx, true);
        close(fds[0]);
        EXPECT_EQ(ssl, nullptr);
        EXPECT_EQ(ctx, nullptr);
    }
}
