/*
 * Runs buffered data through two AES-256-CBC contexts, one for each direction. Written data is
 * encrypted straight into the write buffer, which is emptied when room runs short; ciphertext is
 * gathered in the read buffer, decrypted into plain_buf_ and handed out from there. SetKey
 * supplies the key, Attach restarts both contexts for a new stream, and FinishWrite must end a
 * written one, since neither Detach nor the destructor here adds the final block.
 */
#include "foundation/lumacore/encrypt_io.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace Lumacore {

namespace {
// One cipher update takes at most this many bytes (small enough to keep the
// buffers moving, large enough that the per-call cost does not show); the
// write buffer is written out once less than a piece and a block is free.
constexpr size_t kPiece = 16384;
}  // namespace

EncryptIO::EncryptIO() = default;

EncryptIO::~EncryptIO()
{
    EncryptIO::Detach();
    EVP_CIPHER_CTX_free(enc_ctx_);
    EVP_CIPHER_CTX_free(dec_ctx_);
    // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimized
    // away.
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
}

int EncryptIO::SetKey(const std::string& key, const std::string& iv)
{
    // Freeing the old contexts first lets SetKey be called again; EVP_CIPHER_CTX_free accepts
    // null.
    EVP_CIPHER_CTX_free(enc_ctx_);
    EVP_CIPHER_CTX_free(dec_ctx_);
    enc_ctx_ = EVP_CIPHER_CTX_new();
    dec_ctx_ = EVP_CIPHER_CTX_new();
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    // The arrays were just zeroed, so a short text ends in zero bytes. They hold 64 bytes, more
    // than the cipher reads: a 40-byte key is copied whole, but only its first 32 bytes count.
    std::memcpy(key_, key.data(), std::min(key.size(), sizeof key_));
    std::memcpy(iv_, iv.data(), std::min(iv.size(), sizeof iv_));
    key_set_ = enc_ctx_ && dec_ctx_;
    block_size_ = EVP_CIPHER_get_block_size(EVP_aes_256_cbc());
    return ResetCiphers();
}

int EncryptIO::ResetCiphers()
{
    // Cleared before the key test, so that without a key both directions stay switched off.
    encrypting_ = decrypting_ = write_finished_ = false;
    cipher_in_ = 0;
    if (!key_set_) return -1;
    // The cipher is named again on each reset because EVP_CIPHER_CTX_reset, called at the end of a
    // stream, empties the context. Key and IV are given anew so that the CBC chain starts from the
    // beginning.
    encrypting_ = EVP_EncryptInit_ex(enc_ctx_, EVP_aes_256_cbc(), nullptr, key_, iv_) == 1;
    decrypting_ = EVP_DecryptInit_ex(dec_ctx_, EVP_aes_256_cbc(), nullptr, key_, iv_) == 1;
    return encrypting_ && decrypting_ ? 0 : -1;
}

int EncryptIO::Attach(IOBase* handle)
{
    if (AttachWithBuffers(handle, kCipherBufferSize, kCipherBufferSize) != 0) return -1;
    // The nothrow form turns a lack of memory into a null pointer that is reported through status_
    // instead of an exception.
    if (!plain_buf_) plain_buf_.reset(new (std::nothrow) char[kPlainBufferSize]);
    plain_start_ = plain_held_ = 0;
    if (!plain_buf_) {
        status_ = kStatusIoError;
        return -1;
    }
    if (key_set_) ResetCiphers();
    return 0;
}

void EncryptIO::Detach()
{
    plain_buf_.reset();
    plain_start_ = plain_held_ = 0;
    BufferedIO::Detach();
}

size_t EncryptIO::EncryptPieces(const char* in, size_t n)
{
    size_t taken = 0;
    // An update can put out more than it takes in: with 10 bytes kept in the context from before,
    // 6 more release a block of 16. The spare block beyond kPiece covers this, so the output
    // cannot run past the write buffer.
    while (taken < n && write_size_ - write_held_ >= kPiece + static_cast<size_t>(block_size_)) {
        size_t piece = std::min(n - taken, kPiece);
        int out_len = 0;
        if (EVP_EncryptUpdate(enc_ctx_, reinterpret_cast<unsigned char*>(write_buf_.get() + write_held_),
                              &out_len, reinterpret_cast<const unsigned char*>(in + taken),
                              static_cast<int>(piece)) != 1) {
            // After a failed update the chain cannot be continued, so the direction is switched
            // off and later Writes return -1.
            EVP_CIPHER_CTX_reset(enc_ctx_);
            encrypting_ = false;
            status_ = kStatusIoError;
            break;
        }
        write_held_ += static_cast<size_t>(out_len);
        taken += piece;
    }
    return taken;
}

ssize_t EncryptIO::Write(const void* buf, size_t n)
{
    if (!handle_ || !write_buf_ || !key_set_ || !encrypting_) return -1;
    const char* in = static_cast<const char*>(buf);
    size_t taken = 0;
    while (taken < n) {
        // The threshold is the same as in EncryptPieces. If it were lower here, EncryptPieces
        // could take nothing and the loop would spin.
        if (write_size_ - write_held_ < kPiece + static_cast<size_t>(block_size_) &&
            WriteOutHeld() != 0)
            break;
        taken += EncryptPieces(in + taken, n - taken);
        if (!encrypting_) break;
    }
    return static_cast<ssize_t>(taken);
}

int EncryptIO::FinishWrite()
{
    if (!handle_ || !write_buf_ || !key_set_) return -1;
    // Writing out first makes room for the final block. A repeated call after success then adds
    // nothing and returns 0.
    if (WriteOutHeld() != 0) return -1;
    if (write_finished_) return 0;
    if (!encrypting_ || (end_flags_ & kWriteEnded)) {
        if (status_ == kStatusOk) status_ = kStatusIoError;
        return -1;
    }
    int out_len = 0;
    // PKCS#7 pads even a full last block: 32 bytes of plaintext become 48 of ciphertext, and empty
    // plaintext becomes 16.
    if (EVP_EncryptFinal_ex(enc_ctx_, reinterpret_cast<unsigned char*>(write_buf_.get() + write_held_),
                            &out_len) != 1) {
        status_ = kStatusIoError;
        return -1;
    }
    write_held_ += static_cast<size_t>(out_len);
    if (Flush() != 0) return -1;
    EVP_CIPHER_CTX_reset(enc_ctx_);
    encrypting_ = false;
    write_finished_ = true;
    end_flags_ |= kWriteEnded;
    return 0;
}

// Decrypts from the read buffer into the plain buffer until the ciphertext is used up, the space
// runs short or the cipher fails. A result of 0 does not mean that nothing was consumed: the
// context holds back the last full block because it may be padding, so a first 16 bytes yield no
// plaintext yet.
size_t EncryptIO::DecryptHeld()
{
    size_t produced = 0;
    const size_t block = static_cast<size_t>(block_size_);
    if (plain_held_ == 0) plain_start_ = 0;
    while (read_avail_ > 0 && decrypting_) {
        size_t room = kPlainBufferSize - plain_start_ - plain_held_;
        if (room <= block) break;
        // Output may exceed input by up to a block, so one block of room is kept back: with 1000
        // bytes free and a block of 16, at most 984 go in.
        size_t piece = std::min({read_avail_, kPiece, room - block});
        int out_len = 0;
        if (EVP_DecryptUpdate(dec_ctx_, reinterpret_cast<unsigned char*>(PlainEnd()), &out_len,
                              reinterpret_cast<const unsigned char*>(read_buf_.get() + read_pos_),
                              static_cast<int>(piece)) != 1) {
            status_ = kStatusIoError;
            break;
        }
        plain_held_ += static_cast<size_t>(out_len);
        produced += static_cast<size_t>(out_len);
        // FinishRead uses this count to tell an empty stream from a truncated one.
        cipher_in_ += piece;
        read_pos_ += piece;
        read_avail_ -= piece;
    }
    if (read_avail_ == 0) read_pos_ = 0;
    return produced;
}

int EncryptIO::FinishRead()
{
    if (!decrypting_) return 0;
    // Switched off before the final step, so a second call returns 0 and does not touch the
    // finished context.
    decrypting_ = false;
    int out_len = 0;
    // Nothing at all to decrypt is an empty plaintext, not a broken one.
    if (cipher_in_ > 0 &&
        EVP_DecryptFinal_ex(dec_ctx_, reinterpret_cast<unsigned char*>(PlainEnd()), &out_len) != 1) {
        status_ = kStatusIoError;
        out_len = 0;
    }
    EVP_CIPHER_CTX_reset(dec_ctx_);
    plain_held_ += static_cast<size_t>(out_len);
    return out_len;
}

size_t EncryptIO::TakePlain(char* out, size_t n)
{
    size_t take = std::min(n, plain_held_);
    std::memcpy(out, plain_buf_.get() + plain_start_, take);
    plain_start_ += take;
    plain_held_ -= take;
    if (plain_held_ == 0) plain_start_ = 0;
    return take;
}

ssize_t EncryptIO::Read(void* buf, size_t n)
{
    if (!handle_ || !read_buf_ || !plain_buf_ || !key_set_) return -1;
    char* out = static_cast<char*>(buf);
    // Plaintext left over from an earlier call goes out first, even if the stream has since ended
    // or failed.
    size_t delivered = TakePlain(out, n);
    while (delivered < n) {
        // A failed read or cipher ends the loop: it would not recover.
        if (!CanRead() || status_ != kStatusOk || !decrypting_) break;
        // Ciphertext already buffered is used before more is read. Reaching this point means
        // TakePlain has emptied plain_buf_, so the whole plain buffer is free for output.
        if (DecryptHeld() == 0 && status_ == kStatusOk) {
            if (read_avail_ == 0) read_pos_ = 0;
            size_t used = read_pos_ + read_avail_;
            // New bytes are appended behind ciphertext not yet decrypted, which keeps the stream
            // in order.
            size_t got = ReadLoop(read_buf_.get() + used, read_size_ - used, 0);
            // No bytes and no end of data is a failure, so it gets a status even if the read set
            // none.
            if (got == 0 && !(end_flags_ & kReadEnded)) {
                if (status_ == kStatusOk) status_ = kStatusIoError;
                break;
            }
            read_avail_ += got;
            DecryptHeld();
            // Releases the block held back by the cipher, without its padding. It also clears
            // decrypting_, which ends the loop after the copy below.
            if (end_flags_ & kReadEnded) FinishRead();
        }
        delivered += TakePlain(out + delivered, n - delivered);
    }
    return static_cast<ssize_t>(delivered);
}

int64_t EncryptIO::SendFile(File* file, uint64_t offset, uint64_t length)
{
    if (!handle_) {
        status_ = kStatusBadHandle;
        return -1;
    }
    return CopyFileToStream(file, offset, length);
}

int64_t EncryptIO::RecvFile(File* file, uint64_t offset, uint64_t length)
{
    if (!handle_) {
        status_ = kStatusBadHandle;
        return -1;
    }
    return CopyStreamToFile(file, offset, length);
}

}  // namespace Lumacore
