/*
 * Carries a stream over TLS by repeating OpenSSL calls until they finish, fail or need the
 * descriptor to become ready. Handshake and Transfer share one pattern: make the call under a
 * SigpipeGuard, let Classify turn its result into an Outcome and update wait_mode_, status_ or
 * end_flags_, then wait and retry. The context lasts as long as the object, while ssl_ and handle_
 * are replaced at each attach. The client adds a check of the peer once the handshake is done.
 */
#include "foundation/lumacore/ssl_socket.h"

#include <algorithm>
#include <climits>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/lumacore/cert_host_match.h"
#include "foundation/lumacore/sigpipe_guard.h"
#include "foundation/lumacore/socket.h"

namespace Lumacore {

namespace {

// A null context is passed on to the caller; loading files and attaching then fail with -1.
SSL_CTX* NewContext(const SSL_METHOD* method)
{
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (ctx) SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    return ctx;
}

bool IsUnexpectedEof(unsigned long err)
{
    return ERR_GET_LIB(err) == ERR_LIB_SSL && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

}  // namespace

SslSocket::SslSocket(SSL_CTX* ctx) : ctx_(ctx) {}

SslSocket::~SslSocket()
{
    Release();
    SSL_CTX_free(ctx_);
}

void SslSocket::Release()
{
    if (ssl_) {
        // Say goodbye when the connection is sound; one try, no waiting.
        if (handshake_done_ && status_ == kStatusOk && !(end_flags_ & (kReadEnded | kWriteEnded))) {
            SigpipeGuard guard;
            ERR_clear_error();
            (void)SSL_shutdown(ssl_);
        }
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    ERR_clear_error();
    handshake_done_ = false;
    // This is the clone made while attaching; deleting it leaves the caller's descriptor open.
    delete handle_;
    handle_ = nullptr;
}

void SslSocket::Detach() { Release(); }

// Must follow the failed call directly on the same thread, because SSL_get_error also looks at
// that thread's error queue. For the same reason the queue is cleared before each TLS call: an old
// entry would make a harmless retry look like a failure.
SslSocket::Outcome SslSocket::Classify(int result)
{
    int err = SSL_get_error(ssl_, result);
    switch (err) {
    case SSL_ERROR_NONE:
        return Outcome::kDone;
    case SSL_ERROR_WANT_READ:
        // The direction comes from TLS, not from the caller's operation: a write may have to wait
        // for incoming data, and a read for room to send.
        wait_mode_ = kWaitReadable;
        return Outcome::kRetry;
    case SSL_ERROR_WANT_WRITE:
        wait_mode_ = kWaitWritable;
        return Outcome::kRetry;
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
        // These results name no direction, so wait_mode_ keeps its last value.
        return Outcome::kRetry;
    case SSL_ERROR_ZERO_RETURN:
        // The peer closed the TLS session properly. status_ is left alone, which lets callers tell
        // this end from a broken connection.
        end_flags_ |= kReadEnded | kWriteEnded;
        return Outcome::kFailed;
    case SSL_ERROR_SYSCALL:
        // An empty error queue and a result of 0 mean that the connection closed without a TLS
        // close.
        if (ERR_peek_error() == 0 && result == 0) {
            end_flags_ |= kReadEnded | kWriteEnded;
            status_ = kStatusIoError;
            return Outcome::kFailed;
        }
        break;
    case SSL_ERROR_SSL:
        // OpenSSL 3 reports a peer that went away without a TLS close this
        // way; it is the same event as the closed socket above.
        if (IsUnexpectedEof(ERR_peek_error())) {
            end_flags_ |= kReadEnded | kWriteEnded;
            status_ = kStatusIoError;
            ERR_clear_error();
            return Outcome::kFailed;
        }
        break;
    default:
        break;
    }
    ERR_clear_error();
    status_ = kStatusIoError;
    return Outcome::kFailed;
}

int SslSocket::Handshake()
{
    NoteProgress();
    for (;;) {
        if (IsAborted()) {
            status_ = kStatusAborted;
            return -1;
        }
        int r;
        {
            // The inner block ends the guard before any waiting, so SIGPIPE is blocked only during
            // the call.
            SigpipeGuard guard;
            ERR_clear_error();
            r = SSL_do_handshake(ssl_);
        }
        if (r == 1) {
            handshake_done_ = true;
            return 0;
        }
        if (Classify(r) != Outcome::kRetry || !WaitReady(wait_mode_)) return -1;
    }
}

int SslSocket::AttachAndHandshake(IOBase* handle, bool server)
{
    if (!handle || !dynamic_cast<Socket*>(handle)) {
        // A refused handle still ends the previous connection, so the object is left detached.
        Release();
        status_ = kStatusNotSocket;
        return -1;
    }
    // Release must come before ClearState, because it reads status_ and end_flags_ to decide
    // whether to send a TLS close.
    Release();
    ClearState();
    wait_mode_ = kWaitReadable;
    handle_ = handle->Clone();
    ssl_ = ctx_ ? SSL_new(ctx_) : nullptr;
    if (!ssl_ || SSL_set_fd(ssl_, handle_->GetFd()) != 1) {
        Release();
        status_ = kStatusIoError;
        return -1;
    }
    // OpenSSL normally rejects a retried SSL_write whose buffer has moved; this mode accepts the
    // same bytes at another address.
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (server)
        SSL_set_accept_state(ssl_);
    else
        SSL_set_connect_state(ssl_);
    if (Handshake() != 0) {
        // A proper TLS close during the handshake leaves status_ at kStatusOk, so the failure is
        // given a status here.
        if (status_ == kStatusOk) status_ = kStatusIoError;
        Release();
        return -1;
    }
    return 0;
}

// Moves up to n bytes in either direction and returns how many got through, even after a failure;
// status_ and end_flags_ tell why a count is short.
ssize_t SslSocket::Transfer(char* buf, size_t n, bool writing)
{
    if (!ssl_) {
        status_ = kStatusBadHandle;
        return 0;
    }
    size_t done = 0;
    NoteProgress();
    while (done < n && (writing ? CanWrite() : CanRead()) && status_ == kStatusOk) {
        if (IsAborted()) {
            status_ = kStatusAborted;
            break;
        }
        // OpenSSL takes the length as an int, so a larger request goes in steps of at most
        // INT_MAX. On a retry done has not moved, and SSL_write gets the same pointer and length
        // again, as it requires.
        const int want = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
        int r;
        {
            SigpipeGuard guard;
            ERR_clear_error();
            r = writing ? SSL_write(ssl_, buf + done, want) : SSL_read(ssl_, buf + done, want);
        }
        if (r > 0) {
            done += static_cast<size_t>(r);
            NoteProgress();
            ReportTransfer(static_cast<uint64_t>(r));
        } else if (Classify(r) != Outcome::kRetry || !WaitReady(wait_mode_)) {
            break;
        }
    }
    return static_cast<ssize_t>(done);
}

ssize_t SslSocket::Read(void* buf, size_t n) { return Transfer(static_cast<char*>(buf), n, false); }

ssize_t SslSocket::Write(const void* buf, size_t n)
{
    // SSL_write only reads from the buffer.
    return Transfer(const_cast<char*>(static_cast<const char*>(buf)), n, true);
}

int SslSocket::Flush()
{
    BIO* wbio = ssl_ ? SSL_get_wbio(ssl_) : nullptr;
    return wbio && BIO_flush(wbio) == 1 ? 0 : -1;
}

// Server ---------------------------------------------------------------------

SslServerSocket::SslServerSocket() : SslSocket(NewContext(TLS_server_method())) {}

int SslServerSocket::LoadPrivateKey(const std::string& path)
{
    return ctx() && SSL_CTX_use_PrivateKey_file(ctx(), path.c_str(), SSL_FILETYPE_PEM) == 1 ? 0 : -1;
}

int SslServerSocket::LoadCertificateChain(const std::string& path)
{
    // The PEM file has to begin with the server's own certificate, followed by the issuers'
    // certificates.
    return ctx() && SSL_CTX_use_certificate_chain_file(ctx(), path.c_str()) == 1 ? 0 : -1;
}

int SslServerSocket::Attach(IOBase* handle) { return AttachAndHandshake(handle, true); }

// Client ---------------------------------------------------------------------

SslClientSocket::SslClientSocket() : SslSocket(NewContext(TLS_client_method())) { SetVerify(); }

void SslClientSocket::SetVerify()
{
    // With SSL_VERIFY_NONE a client handshake continues even if the certificate fails
    // verification. The result is still recorded, and CheckPeer judges it when check_peer_ is set.
    if (ctx()) SSL_CTX_set_verify(ctx(), SSL_VERIFY_NONE, nullptr);
}

int SslClientSocket::LoadCAFile(const std::string& path)
{
    return ctx() && SSL_CTX_load_verify_locations(ctx(), path.c_str(), nullptr) == 1 ? 0 : -1;
}

int SslClientSocket::Attach(IOBase* handle)
{
    if (AttachAndHandshake(handle, false) != 0) return -1;
    int status = CheckPeer();
    if (status != kStatusOk) {
        // Detach runs while status_ is still kStatusOk, so the rejected peer can get a TLS close;
        // storing the rejection first would suppress it.
        Detach();
        status_ = status;
        return -1;
    }
    return 0;
}

int SslClientSocket::CheckPeer()
{
    // An expected signature is compared even with check_peer_ off. If the peer sent no
    // certificate, seen stays empty and counts as changed.
    if (!signature_.empty()) {
        std::string seen;
        GetPeerCertSignature(seen);
        if (seen != signature_) return kStatusSignatureChanged;
    }
    if (!check_peer_) return kStatusOk;
    X509* cert = SSL_get1_peer_certificate(ssl());
    if (!cert) return kStatusPeerRejected;
    // The chain must verify in either case; an empty host_ skips only the name comparison.
    bool ok = SSL_get_verify_result(ssl()) == X509_V_OK && (host_.empty() || CertMatchesHost(cert, host_));
    X509_free(cert);
    return ok ? kStatusOk : kStatusPeerRejected;
}

// Returns 0 on each path, so callers must look at out, which keeps its old content when there is
// no certificate or the dump fails.
int SslClientSocket::GetPeerCertSignature(std::string& out) const
{
    X509* cert = ssl() ? SSL_get1_peer_certificate(ssl()) : nullptr;
    if (!cert) return 0;
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, cert);
    BIO* mem = BIO_new(BIO_s_mem());
    if (sig && mem && X509_signature_dump(mem, sig, 0) == 1) {
        char* data = nullptr;
        long len = BIO_get_mem_data(mem, &data);
        // The bytes belong to the memory BIO, so they are copied before it is freed.
        std::string text(data, static_cast<size_t>(len > 0 ? len : 0));
        // The dump breaks its colon-separated hex bytes over several lines; removing the newlines
        // gives one string to compare with signature_.
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        out = text;
    }
    BIO_free(mem);
    X509_free(cert);
    return 0;
}

}  // namespace Lumacore
