/*
 * Carries bytes, big-endian integers and file contents over a Unix or TCP socket, in the clear or
 * through TLS. Connect and the Open calls put a descriptor into socket_ and set up a plain stream
 * on it; ConvertToSSLChannel can then swap that stream for a TLS one, and later reads and writes
 * go through whichever stream_ holds. The abort handler lives as long as the channel and links the
 * stream to the caller's abort flag and progress reporter. InitSSL and FreeSSL work on a bare
 * OpenSSL session and share only the certificate paths with the class.
 */
#include "foundation/channel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "foundation/logger.h"
#include "foundation/system_root.h"
#include "foundation/lumacore/address_text.h"
#include "foundation/lumacore/buffered_io.h"
#include "foundation/lumacore/sigpipe_guard.h"
#include "foundation/lumacore/socket.h"
#include "foundation/lumacore/ssl_socket.h"
#include "foundation/lumacore/tcp_connect.h"

// The three paths are shared by all channels and by InitSSL. They are resolved against the system
// root at each use, so a changed path takes effect at the next TLS setup.
std::string Channel::m_cert_path = "/tmp/.vesk_certs";
std::string Channel::m_key_path = "/tmp/.vesk_server.key";
ustring Channel::m_ca_path = "/certs.pem";

namespace {

const ustring& Component()
{
    // Built on first use, so logging does not depend on the order in which static objects are
    // initialised.
    static const ustring name("channel_debug");
    return name;
}

// The line number is passed ahead of the other arguments, so every format must have a %d for it as
// its first conversion. __VA_OPT__ drops the comma when a message has no further arguments.
#define CHANNEL_LOG(level, fmt, ...) Logger::Log(level, Component(), fmt, __LINE__ __VA_OPT__(,) __VA_ARGS__)

// Texts of the channel's result codes, indexed by the negated code.
const char* const g_errorText[] = {
    "Successful",
    "Interrupted",
    "I/O error",
    "System error",
    "Invalid argument",
    "Protocal error",
    "Authentication failure",
    "Server error",
    "Event conflict",
    "Connection timeout",
    "Incompatible version",
    "No such entry",
    "Invalid username",
    "Password and username not matched",
    "NXO disabled",
    "User quota not enough",
    "Disk is full",
    "Sync Folder is miss",
    "View missing/invalid",
    "no permission ",
    "pull event by path, but the path is missing",
    "connection about by setting flag",
    "Local Disk is full",
    "file locked or no permission",
    "ssl certificate verify fail",
    "permission is read-only",
    "no permission to access",
    "retry server download on local modified",
    "server enc share not mounted",
    "sync folder not mounted",
    "sync folder not mounted",
    "no access permission",
    "build number changed",
    "file too big",
    "ssl certificate changed",
};

const char* ErrorText(int code)
{
    // Code -16 gives index 16, "Disk is full". A positive code gives a negative index and ends in
    // "Unknown error", as does one past the table.
    int index = -code;
    if (index < 0 || index >= static_cast<int>(sizeof g_errorText / sizeof g_errorText[0]))
        return "Unknown error";
    return g_errorText[index];
}

// The channel's plain stream; it can tell whether received bytes wait
// unread in its buffer (they would be lost by a switch to TLS).
class PlainStream : public Lumacore::BufferedIO {
public:
    size_t PendingInput() const { return read_avail_; }
};

// The appliance's fixed TLS file paths live under the system root.
std::string ResolvePath(const std::string& path)
{
    // Relative paths are passed on unchanged; the empty test comes first because path[0] is meant
    // to be a real character.
    return !path.empty() && path[0] == '/' ? SystemPath(path) : path;
}

}  // namespace

// Hands the caller's abort flag and the current transfer's progress
// reporter to the stream.
class Channel::AbortHandler : public Lumacore::BufferedIOController {
public:
    // The flag is read through the pointer at each call, so the caller can abort a running
    // operation by setting its int. That int must stay alive while it is registered; with no flag
    // set, nothing counts as aborted.
    bool IsAborted() override { return flag_ && *flag_ != 0; }
    void OnTransfer(uint64_t bytes) override
    {
        if (reporter_)
            reporter_->Report(bytes);
    }

    const int* flag_ = nullptr;
    // Set only while SendFile or RecvFile runs; at other times transfers are not reported.
    ProgressReporter* reporter_ = nullptr;
};

// The handler exists from the start because SetAbortFlag and CreateSocket use it before there is
// any stream.
Channel::Channel(int /*buffer_size_hint*/) : abort_handler_(std::make_unique<AbortHandler>()) {}

Channel::~Channel()
{
    // Closing flushes first, so destroying an open channel can still write to the peer.
    Close();
}

void Channel::SetUpStream()
{
    // A TLS stream from an earlier connection is never reused.
    if (!dynamic_cast<PlainStream*>(stream_.get()))
        stream_ = std::make_unique<PlainStream>();
    ssl_ = false;
    // A plain stream may be kept from an earlier connection, so it is detached from that one
    // before it gets the current socket. The controller and timeout are set again because the
    // stream may also be a new one.
    stream_->Detach();
    stream_->Attach(socket_.get());
    stream_->SetController(abort_handler_.get());
    stream_->SetTimeout(timeout_);
}

// Drops the connection but keeps the socket object and the stream for the next one. Nothing is
// flushed here; Close does that beforehand.
void Channel::CloseDescriptor()
{
    if (stream_)
        stream_->Detach();
    if (socket_ && socket_->IsOpen()) {
        socket_->Shutdown();
        socket_->Close();
    }
}

void Channel::TearDown()
{
    CloseDescriptor();
    // The stream goes before the socket because it was given a raw pointer to it.
    stream_.reset();
    socket_.reset();
    ssl_ = false;
}

// Replaces any current connection, without flushing it. Every failure ends in TearDown, so the
// channel then has neither stream nor socket and later reads and writes return -2. A bad path, a
// failed connect or a refused peer gives -2; a failure to create or configure the socket gives -3.
int Channel::Connect(const char* path)
{
    CloseDescriptor();
    if (!socket_)
        socket_ = std::make_unique<Lumacore::Socket>();

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t length = strlen(path);
    // The path needs room for its NUL as well: sun_path has 108 bytes on Linux, so 107 characters
    // fit and 108 are refused.
    if (length >= sizeof addr.sun_path) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): Channel: socket path too long (%zu bytes): '%s'\n", length,
                    path);
        TearDown();
        return -2;
    }
    memcpy(addr.sun_path, path, length + 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): Channel: Can not open socket. %s\n", strerror(errno));
        TearDown();
        return -3;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): Channel: Can not connect to server at '%s'. %s\n", path,
                    strerror(errno));
        // socket_ does not hold fd yet, so TearDown would not close it. From SetFd on, TearDown
        // does, and the later failure path has no close of its own.
        close(fd);
        TearDown();
        return -2;
    }
    // Only root or our own user may serve our requests: anyone else could
    // have planted the socket file.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): Channel: Can not check the peer at '%s'. %s\n", path,
                    strerror(errno));
        close(fd);
        TearDown();
        return -2;
    }
    if (cred.uid != 0 && cred.uid != geteuid()) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): Channel: Refused peer at '%s': it runs as uid %u\n", path,
                    static_cast<unsigned>(cred.uid));
        close(fd);
        TearDown();
        return -2;
    }
    socket_->SetFd(fd);
    if (socket_->SetBlocking(false) != 0) {
        CHANNEL_LOG(3, "[ERROR] channel(%d): Channel: Cannot set the fd as nonblocking at '%s'. %s\n", path,
                    strerror(errno));
        TearDown();
        return -3;
    }
    SetUpStream();
    return 0;
}

// Puts a descriptor that is already connected into the channel, which closes it later on. Unlike
// the other two ways to open, this one refuses a channel that is still open. With configure false,
// the linger and blocking modes of the descriptor are left as the caller set them.
int Channel::Open(int fd, bool configure)
{
    if (socket_ && socket_->IsOpen()) {
        CHANNEL_LOG(3, "[ERROR] channel(%d): Open: Channel already opened.");
        return -4;
    }
    if (fd < 0)
        return -4;
    if (!socket_)
        socket_ = std::make_unique<Lumacore::Socket>();
    socket_->SetFd(fd);
    if (configure) {
        if (socket_->SetLinger(1) != 0) {
            CHANNEL_LOG(4, "[WARNING] channel(%d): Open: SetLinger to socket [%d] failed, %s\n", fd,
                        strerror(errno));
            return -3;
        }
        if (socket_->SetBlocking(false) != 0) {
            CHANNEL_LOG(4, "[WARNING] channel(%d): Open: SetNonBlock to socket [%d] failed, %s\n", fd,
                        strerror(errno));
            return -3;
        }
    }
    SetUpStream();
    CHANNEL_LOG(7, "[DEBUG] channel(%d): Channel: opening socket %d\n", fd);
    return 0;
}

int Channel::Open(const char* host, int port)
{
    if (!host || port < 0)
        return -4;
    // Connects before the old connection is dropped: when this fails, the channel keeps what it
    // had.
    int fd = CreateSocket(host, port);
    if (fd < 0)
        return -2;
    CloseDescriptor();
    if (!socket_)
        socket_ = std::make_unique<Lumacore::Socket>();
    socket_->SetFd(fd);
    if (socket_->SetLinger(1) != 0) {
        socket_->Shutdown();
        return -3;
    }
    // Keepalive only helps to notice a dead peer sooner, so the connection is used even when it
    // cannot be switched on.
    if (SetupTcpKeepAlive() != 0)
        CHANNEL_LOG(3, "[ERROR] channel(%d): Channel::Open: SetupTcpKeepAlive failed (ignoring)\n");
    SetUpStream();
    return 0;
}

// A TCP peer that vanishes without a word (power loss, a dropped route)
// would otherwise hold the channel until its timeout on every wait.
int Channel::SetupTcpKeepAlive()
{
    int on = 1;
    return setsockopt(socket_->GetFd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 ? 0 : -1;
}

// Takes numeric addresses only. Any other host text gives -1 without a name lookup, which Open
// reports as -2. The timeout and abort flag in force now apply to the connect, so they have to be
// set before Open.
int Channel::CreateSocket(const char* host, int port)
{
    if (IsIPv4Literal(host))
        return ConnectIPv4(host, port, timeout_, abort_handler_->flag_);
    if (IsIPv6Literal(host))
        return ConnectIPv6(host, port, timeout_, abort_handler_->flag_);
    return -1;
}

void Channel::Close()
{
    if (stream_) {
        // Buffered output must leave before the descriptor closes. A failed flush is only logged,
        // since Close has no result; a caller that must know calls Flush first. On a closed
        // channel this step is skipped, so closing twice does no harm.
        int flushed = stream_->Flush();
        if (flushed < 0)
            CHANNEL_LOG(4, "[WARNING] channel(%d): FlushWrite: %s\n", ErrorText(flushed));
    }
    TearDown();
    CHANNEL_LOG(7, "[DEBUG] channel(%d): Channel has been closed.\n");
}

void Channel::SetTimeout(int seconds)
{
    // Kept in the channel too, so that it applies to the next connect and to streams created
    // later.
    timeout_ = seconds;
    if (stream_)
        stream_->SetTimeout(seconds);
}

void Channel::SetAbortFlag(const int* flag)
{
    abort_handler_->flag_ = flag;
}

// Turns an open plain channel into a TLS one, as server or client. The order is fixed: flush the
// output, make sure no input is buffered, load keys and settings, then do the handshake. Both
// peers must switch at the same point of their protocol. A channel that is already TLS returns 0
// unchanged.
int Channel::ConvertToSSLChannel(bool server)
{
    if (ssl_) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): ConvertToSSLChannel: Channel is SSL channel, no need to be converted\n");
        return 0;
    }
    auto* plain = dynamic_cast<PlainStream*>(stream_.get());
    if (!plain) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): ConvertToSSLChannel: channel is not open\n");
        return -2;
    }
    // What was written before goes out in the clear, ahead of the handshake;
    // what was received but not read yet would be lost.
    if (plain->Flush() != 0) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): ConvertToSSLChannel: flush failed\n");
        return -2;
    }
    if (plain->PendingInput() != 0) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): ConvertToSSLChannel: %zu received bytes not read yet\n",
                    plain->PendingInput());
        return -2;
    }

    // Owned locally until the handshake succeeds, so each early return frees it while stream_
    // stays the plain stream object.
    std::unique_ptr<Lumacore::BufferedIOBase> tls;
    if (server) {
        auto side = std::make_unique<Lumacore::SslServerSocket>();
        // Both files are loaded before the connection is handed over, so a missing key or chain is
        // reported without a handshake having begun.
        if (side->LoadPrivateKey(ResolvePath(m_key_path)) != 0 ||
            side->LoadCertificateChain(ResolvePath(m_cert_path)) != 0) {
            CHANNEL_LOG(4, "[WARNING] channel(%d): ConvertToSSLChannel: cannot load the key or certificate chain\n");
            return -2;
        }
        tls = std::move(side);
    } else {
        auto side = std::make_unique<Lumacore::SslClientSocket>();
        side->SetVerify();
        side->SetCheckPeer(!skip_verify_);
        if (!skip_verify_ && side->LoadCAFile(ResolvePath(m_ca_path.c_str())) != 0)
            CHANNEL_LOG(4, "[WARNING] channel(%d): ConvertToSSLChannel: cannot load the CA file\n");
        side->SetHost(host_.c_str());
        side->SetSignature(expected_signature_.c_str());
        tls = std::move(side);
    }
    if (stream_->TransferTo(tls.get()) != 0) {
        // The reason is read from the new stream, which is destroyed on return. A rejected peer
        // (-24) and a changed signature (-25) have codes of their own, so the caller can tell them
        // from a connection failure (-2).
        int status = tls->GetStatus();
        CHANNEL_LOG(4, "[WARNING] channel(%d): ConvertToSSLChannel: handshake failed, status %d\n", status);
        if (status == Lumacore::kStatusPeerRejected)
            return -24;
        if (status == Lumacore::kStatusSignatureChanged)
            return -25;
        return -2;
    }
    // The move destroys the plain stream, which has handed over its connection by now. ssl_
    // changes together with it, so the flag and the kind of stream agree.
    stream_ = std::move(tls);
    ssl_ = true;
    return 0;
}

int Channel::ReadBytes(void* buf, size_t n)
{
    size_t count = 0;
    return Read(buf, n, count);
}

int Channel::Read(void* buf, size_t n)
{
    return ReadBytes(buf, n);
}

// All or nothing: fewer than n bytes is a failure with -2, and count is then left as it was. Bytes
// that did arrive are gone from the stream, so the caller cannot simply repeat the read.
int Channel::Read(void* buf, size_t n, size_t& count)
{
    // Tested ahead of the stream, so reading 0 bytes succeeds even on a closed channel. Write
    // checks in the opposite order and returns -2 there.
    if (n == 0) {
        count = 0;
        return 0;
    }
    if (!stream_) {
        CHANNEL_LOG(7, "[DEBUG] channel(%d): Read failed: channel has been closed.\n");
        return -2;
    }
    if (!stream_->CanRead())
        return -2;
    ssize_t got = stream_->Read(buf, n);
    if (got < 0 || static_cast<size_t>(got) != n)
        return -2;
    CHANNEL_LOG(7, "[DEBUG] channel(%d): Read %d bytes \n", static_cast<int>(n));
    count = n;
    return 0;
}

int Channel::Write(const void* buf, size_t n)
{
    if (!stream_) {
        CHANNEL_LOG(7, "[DEBUG] channel(%d): Write failed: channel has been closed.\n");
        return -2;
    }
    if (n == 0) {
        // Nothing to hand to the stream (a TLS write of 0 bytes is not a no-op).
        CHANNEL_LOG(7, "[DEBUG] channel(%d): Write %d bytes\n", 0);
        return 0;
    }
    ssize_t put = stream_->Write(buf, n);
    CHANNEL_LOG(7, "[DEBUG] channel(%d): Write %d bytes\n", static_cast<int>(put));
    // A partial write counts as a failure. The sign is tested before the cast, as a negative
    // result would turn into a huge size.
    return put >= 0 && static_cast<size_t>(put) == n ? 0 : -2;
}

namespace {

// Each step moves the earlier bytes up by eight bits: 0x12, 0x34 gives 0x12, then 0x1234. The
// result does not depend on the byte order of the machine. The cast is needed because narrow types
// are widened to int in the shift.
template <typename T>
T FromBigEndian(const unsigned char* bytes)
{
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((value << 8) | bytes[i]);
    return value;
}

template <typename T>
void ToBigEndian(T value, unsigned char* bytes)
{
    // Fills from the last byte back: 0x1234 stores 0x34 at index 1, then 0x12 at index 0. Testing
    // i before the decrement ends the loop at 0, where an unsigned i >= 0 would always hold.
    for (size_t i = sizeof(T); i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value = static_cast<T>(value >> 8);
    }
}

}  // namespace

// Defines a reader that takes exactly sizeof(T) bytes; value changes only when all of them
// arrived.
#define CHANNEL_READ_INT(Name, T)                   \
    int Channel::Name(T& value)                     \
    {                                               \
        unsigned char bytes[sizeof(T)];             \
        int rc = Read(bytes, sizeof bytes);         \
        if (rc == 0)                                \
            value = FromBigEndian<T>(bytes);        \
        return rc;                                  \
    }
// The writing counterpart: the bytes are laid out in a local array and passed to Write in one
// call, so its result also covers a partial write.
#define CHANNEL_WRITE_INT(Name, T)                  \
    int Channel::Name(T value)                      \
    {                                               \
        unsigned char bytes[sizeof(T)];             \
        ToBigEndian<T>(value, bytes);               \
        return Write(bytes, sizeof bytes);          \
    }

// The type alone sets the size on the wire: 1, 2, 4 or 8 bytes, with no tag or length. The peer
// must therefore read the same types in the same order, and changing one here changes the
// protocol.
CHANNEL_READ_INT(ReadUInt8, uint8_t)
CHANNEL_READ_INT(ReadUInt16, uint16_t)
CHANNEL_READ_INT(ReadUInt32, uint32_t)
CHANNEL_READ_INT(ReadUInt64, uint64_t)
CHANNEL_WRITE_INT(WriteUInt8, uint8_t)
CHANNEL_WRITE_INT(WriteUInt16, uint16_t)
CHANNEL_WRITE_INT(WriteUInt32, uint32_t)
CHANNEL_WRITE_INT(WriteUInt64, uint64_t)

int Channel::SendFile(int fd, uint64_t offset, uint64_t length, ProgressReporter* reporter)
{
    if (!stream_) {
        CHANNEL_LOG(7, "[DEBUG] channel(%d): Write failed: channel has been closed.\n");
        return -2;
    }
    Lumacore::File file(fd);
    // Lent to the handler for this one transfer. It is cleared straight after the call, before any
    // return, so later traffic cannot report to an object that may be gone.
    abort_handler_->reporter_ = reporter;
    int64_t sent = stream_->SendFile(&file, offset, length);
    abort_handler_->reporter_ = nullptr;
    CHANNEL_LOG(7, "[DEBUG] channel(%d): Write %lld bytes.\n", static_cast<long long>(sent));
    // Fewer bytes than asked for, as with a file shorter than the range, is a failure. The peer
    // may have received part of the data by then.
    return sent >= 0 && static_cast<uint64_t>(sent) == length ? 0 : -2;
}

int Channel::RecvFile(int fd, uint64_t offset, uint64_t length, ProgressReporter* reporter, uint64_t& count)
{
    if (!stream_) {
        CHANNEL_LOG(7, "[DEBUG] channel(%d): Read failed: channel has been closed.\n");
        return -2;
    }
    Lumacore::File file(fd);
    abort_handler_->reporter_ = reporter;
    int64_t got = stream_->RecvFile(&file, offset, length);
    abort_handler_->reporter_ = nullptr;
    CHANNEL_LOG(7, "[DEBUG] channel(%d): Read %lld bytes.\n", static_cast<long long>(got));
    if (got >= 0) {
        // With length 100 and 60 bytes received, count becomes 60 and the result is still an
        // error. A negative result leaves count untouched, so the caller should set it beforehand.
        count = static_cast<uint64_t>(got);
        if (count == length)
            return 0;
        // A receive that ended early still reports what arrived; the
        // stream's status says why.
    }
    // Lack of space and an oversized file get their own codes, because retrying the connection
    // would not cure them. Any other cause, a short receive included, is -2.
    switch (stream_->GetStatus()) {
    case Lumacore::kStatusNoSpace:
        return -16;
    case Lumacore::kStatusFileTooBig:
        return -34;
    default:
        return -2;
    }
}

// Accepts 0 only and returns -1 for any other argument before looking at the stream. A closed
// channel gives -2, a failed flush -1.
int Channel::Flush(int must_be_zero)
{
    if (must_be_zero != 0)
        return -1;
    if (!stream_)
        return -2;
    return stream_->Flush() == 0 ? 0 : -1;
}

// Returns 0 with an empty address and port 0 both for a closed channel and for a Unix socket, so
// the caller must look at the address and not just at the result. When getpeername fails, both
// outputs keep their old values.
int Channel::GetPeerInfo(std::string& address, int& port)
{
    if (!stream_ || !socket_ || !socket_->IsOpen()) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): GetPeerInfo: Attempting to get info of an uninitialized channel\n");
        address.clear();
        port = 0;
        return 0;
    }
    // Large enough for every address family, so the family can be looked at before choosing the
    // cast.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(socket_->GetFd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): GetPeerInfo: getpeername: %s\n", strerror(errno));
        return -3;
    }
    char text[INET6_ADDRSTRLEN] = "";
    const char* converted = nullptr;
    int peer_port = 0;
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        converted = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        peer_port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        converted = inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        peer_port = ntohs(in6->sin6_port);
    } else {
        // A unix socket has no address text.
        address.clear();
        port = 0;
        return 0;
    }
    if (!converted) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): GetPeerInfo: inet_ntop: %s (%d)\n", strerror(errno), errno);
        address.clear();
        port = 0;
        return -1;
    }
    address = text;
    port = peer_port;
    return 0;
}

int Channel::GetPeerCertSignature(std::string& text)
{
    // On a plain, server-side or closed channel the cast gives null: text stays as it was and the
    // result is still 0. The caller should pass in an empty string to tell the cases apart.
    if (auto* client = dynamic_cast<Lumacore::SslClientSocket*>(stream_.get()))
        client->GetPeerCertSignature(text);
    return 0;
}

namespace {

// Drains OpenSSL's queued errors of this thread into the log.
void LogSslErrors(int line)
{
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty. The line comes
    // from the caller, so the log shows the step that failed.
    while (unsigned long err = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(err, text, sizeof text);
        Logger::Log(4, Component(), "[WARNING] channel(%d): ssl-errors: %s\n", line, text);
    }
}

// Leaves both references null, so a failed InitSSL never hands out half a session. FreeSSL clears
// the error queue, so the errors must be logged before this call.
int FailInitSSL(SSL*& ssl, SSL_CTX*& ctx)
{
    FreeSSL(ssl, ctx, true);
    return -1;
}

}  // namespace

// Builds a context and a session, ready for a handshake but not tied to a descriptor. Whatever ssl
// and ctx hold on entry is freed first, so they must be null or valid, never uninitialised. On
// success the caller owns both and releases them with FreeSSL.
int InitSSL(SSL*& ssl, SSL_CTX*& ctx, bool server, bool skip_verify)
{
    FreeSSL(ssl, ctx, true);
    ERR_clear_error();
    ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): m_ssl_ctx created failed\n");
        LogSslErrors(__LINE__);
        return -1;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    if (server) {
        const std::string cert = ResolvePath(Channel::m_cert_path);
        CHANNEL_LOG(7, "[DEBUG] channel(%d): cert path = %s\n", cert.c_str());
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
            CHANNEL_LOG(4, "[WARNING] channel(%d): Install certificate failed\n");
            LogSslErrors(__LINE__);
            CHANNEL_LOG(4, "[WARNING] channel(%d): Open: init ssl certificate failed\n");
            return FailInitSSL(ssl, ctx);
        }
        const std::string key = ResolvePath(Channel::m_key_path);
        // Loaded after the certificate, so OpenSSL can check that the two belong together; a
        // mismatched pair fails here and not in the handshake.
        if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            CHANNEL_LOG(4, "[WARNING] channel(%d): Install private key failed\n");
            LogSslErrors(__LINE__);
            CHANNEL_LOG(4, "[WARNING] channel(%d): Open: init ssl private key failed\n");
            return FailInitSSL(ssl, ctx);
        }
    } else if (!skip_verify) {
        const std::string ca = ResolvePath(Channel::m_ca_path.c_str());
        // Fatal, because the client is going to verify its peer and needs these CA certificates to
        // do so.
        if (SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != 1) {
            CHANNEL_LOG(4, "[WARNING] channel(%d): SSL_CTX_load_verify_locations(%s) failed\n", ca.c_str());
            LogSslErrors(__LINE__);
            CHANNEL_LOG(4, "[WARNING] channel(%d): InitSSL(): set Verify store fail\n");
            return FailInitSSL(ssl, ctx);
        }
    }
    // The session takes its settings from the context at this moment, so certificate, key and CA
    // file have to be in place by now.
    ssl = SSL_new(ctx);
    if (!ssl) {
        CHANNEL_LOG(4, "[WARNING] channel(%d): m_ssl created failed\n");
        LogSslErrors(__LINE__);
        return FailInitSSL(ssl, ctx);
    }
    if (server) {
        SSL_set_accept_state(ssl);
    } else {
        // Without this call a client session keeps OpenSSL's default and goes on whatever
        // certificate the server shows.
        if (!skip_verify)
            SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        SSL_set_connect_state(ssl);
    }
    return 0;
}

// Releases the session and the context and sets both to null, so a second call does nothing more
// than clear the error queue. Null arguments are fine, which lets InitSSL call it first and on
// every failure.
void FreeSSL(SSL*& ssl, SSL_CTX*& ctx, bool quiet)
{
    if (ssl) {
        // Quiet: the shutdown only marks the session closed, nothing is sent.
        if (quiet)
            SSL_set_quiet_shutdown(ssl, 1);
        // A session whose handshake never finished has nothing to shut down, and OpenSSL would
        // treat the call as an error.
        if (SSL_is_init_finished(ssl)) {
            // The peer may be gone already: a failed notice must not raise
            // SIGPIPE.
            Lumacore::SigpipeGuard guard;
            (void)SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (ctx) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    // A failed shutdown leaves entries in this thread's error queue, and the next TLS call on
    // another session could take them for its own.
    ERR_clear_error();
}
