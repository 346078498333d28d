// A buffered stream that encrypts what is written and decrypts what is read,
// AES-256-CBC with PKCS#7 padding (OpenSSL EVP).
//
// Use: SetKey, Attach to a file handle, then either Writes followed by one
// FinishWrite (which adds the final padded block), or Reads until fewer
// bytes than asked come back. One direction per attach; Attach resets the
// whole cipher state, so an object can be reused for the next file.
//
// The key and IV texts are zero-padded (or cut) to 32 and 16 bytes. Read
// reports a broken ciphertext (wrong key, bad padding, truncated or not a
// multiple of the block size) as status kStatusIoError; an empty ciphertext
// reads as empty plaintext. File transfers always go through the cipher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/lumacore/buffered_io.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace Lumacore {

class EncryptIO : public BufferedIO {
public:
    static constexpr size_t kCipherBufferSize = 524288;  // ciphertext each way
    static constexpr size_t kPlainBufferSize = 1048576;  // decrypted data

    EncryptIO();
    ~EncryptIO() override;

    // Sets key and IV for both directions; 0, or -1 when the cipher cannot be
    // set up. Call before Attach.
    int SetKey(const std::string& key, const std::string& iv);

    // 0, or -1 (no handle, or no memory: status kStatusIoError).
    int Attach(IOBase* handle) override;
    void Detach() override;
    // Plaintext bytes delivered; fewer than n at the end of the ciphertext or
    // on failure (status). -1 without handle or key.
    ssize_t Read(void* buf, size_t n) override;
    // Plaintext bytes taken; short when writing out ciphertext failed or the
    // cipher failed (status). -1 without handle or key, or after FinishWrite.
    ssize_t Write(const void* buf, size_t n) override;
    // Writes out the held ciphertext and the final padded block; 0 or -1.
    int FinishWrite();
    // Appends the final plaintext block; its byte count (0 on failure, with
    // status kStatusIoError). Read calls it at the end of the ciphertext.
    int FinishRead();
    // Through the cipher in both cases, whatever the handle.
    int64_t SendFile(File* file, uint64_t offset, uint64_t length) override;
    int64_t RecvFile(File* file, uint64_t offset, uint64_t length) override;

private:
    int ResetCiphers();
    size_t EncryptPieces(const char* in, size_t n);
    size_t DecryptHeld();
    size_t TakePlain(char* out, size_t n);
    char* PlainEnd() { return plain_buf_.get() + plain_start_ + plain_held_; }

    int block_size_ = 0;
    std::unique_ptr<char[]> plain_buf_;
    size_t plain_start_ = 0;
    size_t plain_held_ = 0;
    EVP_CIPHER_CTX* enc_ctx_ = nullptr;
    EVP_CIPHER_CTX* dec_ctx_ = nullptr;
    bool key_set_ = false;
    bool encrypting_ = false;   // enc_ctx_ ready for updates
    bool decrypting_ = false;   // dec_ctx_ ready for updates
    bool write_finished_ = false;
    uint64_t cipher_in_ = 0;    // ciphertext bytes decrypted so far
    unsigned char key_[64] = {};
    unsigned char iv_[64] = {};
};

}  // namespace Lumacore
