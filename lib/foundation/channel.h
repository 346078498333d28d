// Channel: one connected stream socket (unix-domain in every use the
// programs make) behind a buffered stream: exact reads and writes,
// big-endian integers, file transfers with progress reports, an abort flag
// and a timeout (60 s of no progress by default; 0 = none). It can be
// switched to TLS over the same socket.
//
// Contract:
// - Results: 0 success; -1 Flush with a non-zero argument, CreateSocket
//   without an address literal, a failed address-text conversion; -2 I/O
//   failure, short transfer, closed channel, failed or refused connect;
//   -3 socket creation, non-blocking, linger or getpeername failure; -4 an
//   already open channel or bad arguments to Open; -16 no space left while
//   receiving a file; -24 TLS peer verification or host check failed; -25
//   TLS peer certificate changed; -34 received file exceeds the size limit.
//   Failures are logged under the component "channel_debug"; nothing is
//   retried here.
// - Connect refuses a socket path of 108 bytes or more (it would not fit
//   the address), and refuses a peer that runs as neither root nor our own
//   effective user (SO_PEERCRED). A failed connect leaves the channel fully
//   closed (IsClosed true, no descriptor).
// - Paths are used as given: callers resolve the appliance's fixed paths
//   with SystemPath. The TLS key, certificate and CA paths below are
//   appliance paths and are resolved with SystemPath when used.
// - Writes may stay buffered until Flush(0) (or Close, which flushes).
// - One thread per channel. The abort int may be set from a signal handler
//   or another thread; it is read between waits (at least every 3 s).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ustring.h"

namespace Lumacore {
class BufferedIOBase;
class Socket;
}  // namespace Lumacore

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class Channel {
public:
    // Told the byte count of each piece of a file transfer. The base keeps
    // the last count; subclasses may add them up instead.
    class ProgressReporter {
    public:
        virtual ~ProgressReporter() = default;
        virtual void Report(uint64_t bytes) { bytes_ = bytes; }
        virtual uint64_t GetBytes() const { return bytes_; }

    protected:
        uint64_t bytes_ = 0;
    };

    // The hint is accepted for compatibility with callers and not used.
    explicit Channel(int buffer_size_hint = 81920);
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Connects to the unix socket at path (closing any open descriptor
    // first): 0, -2 (no listener, refused peer, path too long), -3.
    virtual int Connect(const char* path);
    // Adopts a connected descriptor; with configure, linger 1 s and
    // non-blocking: 0, -3, -4 (already open, bad descriptor).
    virtual int Open(int fd, bool configure);
    // TCP connect to a numeric IPv4/IPv6 address text and port, with the
    // channel's timeout and abort flag: 0, -2, -3, -4.
    virtual int Open(const char* host, int port);
    // Flushes, drops the stream, shuts down and closes the socket. Safe on a
    // closed channel.
    virtual void Close();
    virtual void SetTimeout(int seconds);
    // Polled during every wait; non-zero aborts the transfer. May be null.
    virtual void SetAbortFlag(const int* flag);
    // Switches an open channel to TLS (server or client side), flushing any
    // pending output first. Refused (-2) while received bytes wait unread in
    // the buffer. 0 (also when already TLS), -2, -24, -25.
    virtual int ConvertToSSLChannel(bool server);

    // Big-endian integers. On failure the out-value is untouched.
    virtual int ReadUInt8(uint8_t& value);
    virtual int ReadUInt16(uint16_t& value);
    virtual int ReadUInt32(uint32_t& value);
    virtual int ReadUInt64(uint64_t& value);
    virtual int WriteUInt8(uint8_t value);
    virtual int WriteUInt16(uint16_t value);
    virtual int WriteUInt32(uint32_t value);
    virtual int WriteUInt64(uint64_t value);

    // Exactly n bytes, or -2 (peer ended, timeout, abort, closed channel).
    // n == 0 succeeds at once, even on a closed channel.
    virtual int Read(void* buf, size_t n);
    virtual int Read(void* buf, size_t n, size_t& count);
    // All n bytes accepted (maybe still buffered), or -2.
    virtual int Write(const void* buf, size_t n);
    // length bytes of the open file fd from offset (fd stays open): 0 or -2.
    virtual int SendFile(int fd, uint64_t offset, uint64_t length, ProgressReporter* reporter);
    // Up to length bytes into fd at offset; count = bytes that arrived.
    // 0 when all came; -2 short; -16 no space; -34 file too large (count
    // untouched for these two).
    virtual int RecvFile(int fd, uint64_t offset, uint64_t length, ProgressReporter* reporter,
                         uint64_t& count);
    // Argument must be 0 (else -1); 0 or -1 when not all could be written;
    // -2 on a closed channel.
    virtual int Flush(int must_be_zero);
    // Peer address text and port of a TCP channel ("" and 0 for a unix one
    // or a closed channel): 0, -1, -3.
    virtual int GetPeerInfo(std::string& address, int& port);
    // The TLS peer certificate's signature text (client side after
    // conversion); text untouched otherwise. Always 0.
    virtual int GetPeerCertSignature(std::string& text);
    virtual bool IsClosed() const { return !stream_; }
    // A TCP descriptor connected to a numeric address literal, or -1.
    virtual int CreateSocket(const char* host, int port);

    int GetTimeout() const { return timeout_; }
    bool IsSSL() const { return ssl_; }
    void SetSkipVerify(bool skip) { skip_verify_ = skip; }
    bool GetSkipVerify() const { return skip_verify_; }
    // Host name a TLS client requires in the peer's certificate ("" = any).
    void SetHost(const ustring& host) { host_ = host; }

    // TLS server certificate chain and private key (PEM) and TLS client CA
    // file, as appliance paths.
    static std::string m_cert_path;
    static std::string m_key_path;
    static ustring m_ca_path;

private:
    class AbortHandler;

    // Attaches a (new or reused) buffered stream to the socket handle.
    void SetUpStream();
    // Detaches the stream and closes the descriptor; both objects stay.
    void CloseDescriptor();
    // Drops stream and socket without flushing or logging.
    void TearDown();
    // Turns TCP keep-alive probes on for the socket: 0 / -1.
    int SetupTcpKeepAlive();
    int ReadBytes(void* buf, size_t n);

    int timeout_ = 60;
    std::unique_ptr<AbortHandler> abort_handler_;
    bool ssl_ = false;
    bool skip_verify_ = false;
    ustring host_;
    ustring expected_signature_;
    std::unique_ptr<Lumacore::BufferedIOBase> stream_;
    std::unique_ptr<Lumacore::Socket> socket_;
};

// An older set-up offered beside the channel: a raw TLS object pair for a
// caller that drives OpenSSL itself (attaching a descriptor, handshaking).
// The context uses the general TLS method of the side, refuses SSL 2 and 3
// and keeps the library's default cipher suites. The server side installs
// the certificate chain Channel::m_cert_path, then the private key
// Channel::m_key_path (which must match it); the client side, unless
// skip_verify, loads the CA file Channel::m_ca_path and its object refuses a
// peer whose certificate does not chain to it (no host name is checked: the
// pair has none). The object is left in accept (server) or connect (client)
// state. Objects the pointers held on entry are freed first (FreeSSL,
// quietly). 0 with both set; -1 with both null, logged under
// "channel_debug", after any failure.
int InitSSL(SSL*& ssl, SSL_CTX*& ctx, bool server, bool skip_verify);

// The companion of InitSSL: shuts the object down (after a completed
// handshake: one close notice, not waited for; quiet: none), frees it, then
// the context, and clears both pointers. Null pointers are left alone.
void FreeSSL(SSL*& ssl, SSL_CTX*& ctx, bool quiet);
