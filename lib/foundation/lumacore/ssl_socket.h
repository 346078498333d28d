// TLS streams over a connected Socket (OpenSSL; SSL 2 and 3 refused).
//
// Unbuffered: Read and Write keep going until all n bytes moved, the stream
// ended, or it failed; they return the count moved and never -1 (status and
// end flags tell why a count came short). The handshake runs inside Attach,
// in 3-second wait slices with abort polling and the stream's timeout.
//
// Status after a failure: -1 I/O or protocol error, or the peer closed
// (both end flags set; an unexpected EOF counts as a close), -2 aborted,
// -3 timed out, -100 the handle is not a socket, -101 (client) peer
// certificate missing, not trusted by the CA file or not matching the host,
// -102 (client) peer certificate signature differs from the expected one.
// A TLS close from the peer sets both end flags and leaves the status.
#pragma once

#include <string>

#include "foundation/lumacore/buffered_io_base.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace Lumacore {

class SslSocket : public BufferedIOBase {
public:
    ~SslSocket() override;
    // Frees the TLS object and the handle clone; the descriptor stays open.
    void Detach() override;
    ssize_t Read(void* buf, size_t n) override;
    ssize_t Write(const void* buf, size_t n) override;
    // 0 when the TLS write side flushed, else -1.
    int Flush() override;

protected:
    explicit SslSocket(SSL_CTX* ctx);
    // Binds a new TLS object to a clone of `handle` and handshakes: 0 or -1.
    int AttachAndHandshake(IOBase* handle, bool server);
    SSL* ssl() const { return ssl_; }
    SSL_CTX* ctx() const { return ctx_; }

private:
    enum class Outcome { kDone, kRetry, kFailed };
    Outcome Classify(int result);
    int Handshake();
    // The loop of Read and Write: single TLS calls until n bytes moved.
    ssize_t Transfer(char* buf, size_t n, bool writing);
    void Release();

    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
    int wait_mode_ = kWaitReadable;
    bool handshake_done_ = false;
};

class SslServerSocket : public SslSocket {
public:
    SslServerSocket();
    // PEM files; 0 or -1.
    int LoadPrivateKey(const std::string& path);
    int LoadCertificateChain(const std::string& path);
    int Attach(IOBase* handle) override;
};

class SslClientSocket : public SslSocket {
public:
    SslClientSocket();
    // OpenSSL's own verification stays off during the handshake; Attach
    // checks the peer afterwards as configured below.
    void SetVerify();
    // PEM file of trusted CAs; 0 or -1.
    int LoadCAFile(const std::string& path);
    // Require a certificate chaining to the CA file (and matching the host,
    // when one is set).
    void SetCheckPeer(bool check) { check_peer_ = check; }
    void SetHost(const std::string& host) { host_ = host; }
    // Require the peer certificate's signature text (see
    // GetPeerCertSignature), whether or not the peer is checked otherwise.
    void SetSignature(const std::string& signature) { signature_ = signature; }
    int Attach(IOBase* handle) override;
    // The peer certificate's signature as lower-case hex byte pairs joined
    // by ":"; `out` is left alone without a peer certificate. Always 0.
    int GetPeerCertSignature(std::string& out) const;

private:
    int CheckPeer();

    bool check_peer_ = false;
    std::string host_;
    std::string signature_;
};

}  // namespace Lumacore
