// OpenSSL for adminapi, loaded when a request first calls it.
//
// OpenSSL linked into the program statically would cost every request a few
// hundred kilobytes of method tables for the loader to relocate (most of the
// program's start-up page faults), although only the decrypting, TLS, digest
// and login actions call it; linked as a shared library it would be loaded
// at every start. So adminapi links this file instead: each OpenSSL function
// the libraries call is defined here with the header's own signature (the
// compiler rejects a definition that differs) and forwards to the same
// function of "libcrypto.so.3" or "libssl.so.3", opened by the first call
// (foundation/shared_library.h). The program exports none of these names,
// so the loaded libraries still call their own functions.
//
// A library or function that cannot be loaded is logged once by
// SharedLibrary, and every call of that function then fails the way OpenSSL
// reports failure: a null pointer, 0, -1 from OPENSSL_sk_num, an error from
// SSL_get_error and SSL_get_verify_result, nothing done. Callers already
// treat those as errors.
//
// Only adminapi links this (adminapi/CMakeLists.txt); a function a library
// starts to call is added below, or the adminapi link fails.
#define OPENSSL_SUPPRESS_DEPRECATED  // the Blowfish functions of string_crypt
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <type_traits>

#include "foundation/shared_library.h"

namespace {

enum class Library { kCrypto, kSsl };

void* LoadSymbol(Library library, const char* name)
{
    // One lock for both: SharedLibrary is not thread-safe, and the restore
    // engine's worker threads may make a first call at the same time.
    static std::mutex lock;
    static SharedLibrary* crypto = new SharedLibrary("libcrypto.so.3");
    static SharedLibrary* ssl = new SharedLibrary("libssl.so.3");
    std::lock_guard<std::mutex> hold(lock);
    return (library == Library::kCrypto ? crypto : ssl)->Symbol(name);
}

template <typename Fn>
Fn* Load(Library library, const char* name)
{
    return reinterpret_cast<Fn*>(LoadSymbol(library, name));
}

template <typename R>
R Unavailable()
{
    if constexpr (!std::is_void_v<R>)
        return R{};
}

}  // namespace

// Defines `name` to call the loaded function of the same name; `failure` is
// its answer when that cannot be loaded.
#define TW_ON_DEMAND_OR(library, result, name, parameters, arguments, failure)       \
    extern "C" result name parameters                                                \
    {                                                                                \
        static auto* const loaded = Load<decltype(name)>(Library::library, #name);   \
        if (!loaded)                                                                 \
            return failure;                                                          \
        return loaded arguments;                                                     \
    }
#define TW_ON_DEMAND(library, result, name, parameters, arguments) \
    TW_ON_DEMAND_OR(library, result, name, parameters, arguments, Unavailable<result>())

// Digests, ciphers, random bytes, memory.
TW_ON_DEMAND(kCrypto, int, EVP_Digest,
             (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
              ENGINE* impl),
             (data, count, md, size, type, impl))
TW_ON_DEMAND(kCrypto, const EVP_MD*, EVP_md5, (void), ())
TW_ON_DEMAND(kCrypto, const EVP_CIPHER*, EVP_aes_256_cbc, (void), ())
TW_ON_DEMAND(kCrypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
TW_ON_DEMAND(kCrypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))
TW_ON_DEMAND(kCrypto, int, EVP_CIPHER_CTX_reset, (EVP_CIPHER_CTX * ctx), (ctx))
TW_ON_DEMAND(kCrypto, int, EVP_CIPHER_get_block_size, (const EVP_CIPHER* cipher), (cipher))
TW_ON_DEMAND(kCrypto, int, EVP_EncryptInit_ex,
             (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
              const unsigned char* iv),
             (ctx, cipher, impl, key, iv))
TW_ON_DEMAND(kCrypto, int, EVP_EncryptUpdate,
             (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
             (ctx, out, outl, in, inl))
TW_ON_DEMAND(kCrypto, int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
             (ctx, out, outl))
TW_ON_DEMAND(kCrypto, int, EVP_DecryptInit_ex,
             (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
              const unsigned char* iv),
             (ctx, cipher, impl, key, iv))
TW_ON_DEMAND(kCrypto, int, EVP_DecryptUpdate,
             (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
             (ctx, out, outl, in, inl))
TW_ON_DEMAND(kCrypto, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
             (ctx, out, outl))
TW_ON_DEMAND(kCrypto, void, BF_set_key, (BF_KEY * key, int len, const unsigned char* data), (key, len, data))
TW_ON_DEMAND(kCrypto, void, BF_cfb64_encrypt,
             (const unsigned char* in, unsigned char* out, long length, const BF_KEY* schedule,
              unsigned char* ivec, int* num, int enc),
             (in, out, length, schedule, ivec, num, enc))
TW_ON_DEMAND(kCrypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
TW_ON_DEMAND(kCrypto, void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
TW_ON_DEMAND(kCrypto, void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))

// Errors.
TW_ON_DEMAND(kCrypto, void, ERR_clear_error, (void), ())
TW_ON_DEMAND(kCrypto, unsigned long, ERR_get_error, (void), ())
TW_ON_DEMAND(kCrypto, unsigned long, ERR_peek_error, (void), ())
TW_ON_DEMAND(kCrypto, void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))

// Memory BIOs, stacks, certificates and their names.
TW_ON_DEMAND(kCrypto, BIO*, BIO_new, (const BIO_METHOD* type), (type))
TW_ON_DEMAND(kCrypto, const BIO_METHOD*, BIO_s_mem, (void), ())
TW_ON_DEMAND(kCrypto, long, BIO_ctrl, (BIO * bio, int cmd, long larg, void* parg), (bio, cmd, larg, parg))
TW_ON_DEMAND(kCrypto, int, BIO_free, (BIO * bio), (bio))
TW_ON_DEMAND_OR(kCrypto, int, OPENSSL_sk_num, (const OPENSSL_STACK* stack), (stack), -1)
TW_ON_DEMAND(kCrypto, void*, OPENSSL_sk_value, (const OPENSSL_STACK* stack, int index), (stack, index))
TW_ON_DEMAND(kCrypto, void, GENERAL_NAMES_free, (GENERAL_NAMES * names), (names))
TW_ON_DEMAND(kCrypto, int, ASN1_STRING_to_UTF8, (unsigned char** out, const ASN1_STRING* in), (out, in))
TW_ON_DEMAND(kCrypto, void, X509_free, (X509 * cert), (cert))
TW_ON_DEMAND(kCrypto, X509_NAME*, X509_get_subject_name, (const X509* cert), (cert))
TW_ON_DEMAND(kCrypto, void*, X509_get_ext_d2i, (const X509* cert, int nid, int* crit, int* idx),
             (cert, nid, crit, idx))
TW_ON_DEMAND(kCrypto, int, X509_NAME_get_index_by_NID, (const X509_NAME* name, int nid, int lastpos),
             (name, nid, lastpos))
TW_ON_DEMAND(kCrypto, X509_NAME_ENTRY*, X509_NAME_get_entry, (const X509_NAME* name, int loc), (name, loc))
TW_ON_DEMAND(kCrypto, ASN1_STRING*, X509_NAME_ENTRY_get_data, (const X509_NAME_ENTRY* entry), (entry))
TW_ON_DEMAND(kCrypto, void, X509_get0_signature,
             (const ASN1_BIT_STRING** signature, const X509_ALGOR** algorithm, const X509* cert),
             (signature, algorithm, cert))
TW_ON_DEMAND(kCrypto, int, X509_signature_dump, (BIO * bio, const ASN1_STRING* signature, int indent),
             (bio, signature, indent))

// TLS.
TW_ON_DEMAND(kSsl, const SSL_METHOD*, TLS_client_method, (void), ())
TW_ON_DEMAND(kSsl, const SSL_METHOD*, TLS_server_method, (void), ())
TW_ON_DEMAND(kSsl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method))
TW_ON_DEMAND(kSsl, void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
TW_ON_DEMAND(kSsl, uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t options), (ctx, options))
TW_ON_DEMAND(kSsl, void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
             (ctx, mode, callback))
TW_ON_DEMAND(kSsl, int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* file, const char* path),
             (ctx, file, path))
TW_ON_DEMAND(kSsl, int, SSL_CTX_use_certificate_chain_file, (SSL_CTX * ctx, const char* file), (ctx, file))
TW_ON_DEMAND(kSsl, int, SSL_CTX_use_PrivateKey_file, (SSL_CTX * ctx, const char* file, int type),
             (ctx, file, type))
TW_ON_DEMAND(kSsl, SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
TW_ON_DEMAND(kSsl, void, SSL_free, (SSL * ssl), (ssl))
TW_ON_DEMAND(kSsl, int, SSL_set_fd, (SSL * ssl, int fd), (ssl, fd))
TW_ON_DEMAND(kSsl, void, SSL_set_connect_state, (SSL * ssl), (ssl))
TW_ON_DEMAND(kSsl, void, SSL_set_accept_state, (SSL * ssl), (ssl))
TW_ON_DEMAND(kSsl, void, SSL_set_verify, (SSL * ssl, int mode, SSL_verify_cb callback), (ssl, mode, callback))
TW_ON_DEMAND(kSsl, void, SSL_set_quiet_shutdown, (SSL * ssl, int mode), (ssl, mode))
TW_ON_DEMAND(kSsl, long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
TW_ON_DEMAND(kSsl, int, SSL_do_handshake, (SSL * ssl), (ssl))
TW_ON_DEMAND(kSsl, int, SSL_is_init_finished, (const SSL* ssl), (ssl))
TW_ON_DEMAND(kSsl, int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
TW_ON_DEMAND(kSsl, int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
TW_ON_DEMAND_OR(kSsl, int, SSL_get_error, (const SSL* ssl, int result), (ssl, result), SSL_ERROR_SSL)
TW_ON_DEMAND(kSsl, BIO*, SSL_get_wbio, (const SSL* ssl), (ssl))
TW_ON_DEMAND(kSsl, X509*, SSL_get1_peer_certificate, (const SSL* ssl), (ssl))
TW_ON_DEMAND_OR(kSsl, long, SSL_get_verify_result, (const SSL* ssl), (ssl), X509_V_ERR_UNSPECIFIED)
TW_ON_DEMAND(kSsl, int, SSL_shutdown, (SSL * ssl), (ssl))
