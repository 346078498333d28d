#include "foundation/channel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "foundation/pstream.h"
#include "foundation/system_root.h"
#include "support/scratch_root.h"

namespace {

// A self-signed certificate for "localhost" and its key, made by the
// openssl tool.
bool MakeCertificate(const std::string& cert, const std::string& key, const char* name)
{
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                      " -subj /CN=" + std::string(name) + " -addext subjectAltName=DNS:" + name +
                      " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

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
        server.SetTimeout(5);
        client.SetTimeout(5);
    }

    // Converts both ends at once (the handshake needs both); returns the
    // client's result and stores the server's.
    int ConvertBoth()
    {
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
    request["name"] = std::string(20000, 's');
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
    client.SetHost("localhost");
    EXPECT_EQ(ConvertBoth(), 0);
}

TEST_F(TlsChannel, WrongHostIsRefused)
{
    client.SetHost("other.example");
    EXPECT_EQ(ConvertBoth(), -24);
}

TEST_F(TlsChannel, UntrustedCertificateIsRefused)
{
    ASSERT_TRUE(MakeCertificate(SystemPath("/certs.pem"), SystemPath("/tmp/other.key"), "localhost"));
    EXPECT_EQ(ConvertBoth(), -24);
}

TEST_F(TlsChannel, ServerWithoutKeyKeepsThePlainStream)
{
    unlink(SystemPath("/tmp/.vesk_server.key").c_str());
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
    // the handshake.
    ASSERT_EQ(client.Write("PLAIN", 5), 0);
    client.SetSkipVerify(true);
    std::thread side([this] {
        char buf[5];
        EXPECT_EQ(server.Read(buf, 5), 0);
        EXPECT_EQ(std::string(buf, 5), "PLAIN");
        server_rc = server.ConvertToSSLChannel(true);
    });
    EXPECT_EQ(client.ConvertToSSLChannel(false), 0);
    side.join();
    EXPECT_EQ(server_rc, 0);

    // Bytes received but not read yet would be lost: refused.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Channel plain(81920);
    ASSERT_EQ(plain.Open(fds[0], true), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    char first;
    ASSERT_EQ(plain.Read(&first, 1), 0);
    EXPECT_EQ(plain.ConvertToSSLChannel(false), -2);
    EXPECT_FALSE(plain.IsSSL());
    close(fds[1]);
}
