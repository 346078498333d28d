/*
 * Encrypts or decrypts a file by pumping chunks from one buffered stream to another. CipherCopy
 * holds the shared loop and picks which side the cipher stream is on: the writer when encrypting,
 * the reader when decrypting. The two entry points differ in who owns the output: DecryptFile
 * creates dst and unlinks it on failure, while DecryptFileToFd writes to the caller's descriptor
 * and neither closes nor empties it.
 */
#include "content/file_decrypt.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "foundation/logger.h"
#include "foundation/lumacore/buffered_io.h"
#include "foundation/lumacore/encrypt_io.h"

namespace {

const char kComponent[] = "nq_file_util_debug";

// One chunk of the copy loop.
constexpr size_t kCopyChunkSize = 16384;

// The copy through the two streams; 0 / -1. The streams are detached (and
// so destroyed) before the caller closes the descriptors.
int CipherCopy(int in_fd, int out_fd, const std::string& key, bool encrypt)
{
    // Declared before the streams, so they are destroyed after them. The descriptors remain the
    // callers' to close.
    Lumacore::File in_file(in_fd);
    Lumacore::File out_file(out_fd);
    auto cipher = std::make_unique<Lumacore::EncryptIO>();
    auto plain = std::make_unique<Lumacore::BufferedIO>();
    cipher->SetKey(key, kRepositoryCipherIv);
    // The casts give both branches the common base type; two unrelated derived pointers would not
    // compile in one conditional.
    Lumacore::BufferedIOBase* reader = encrypt ? static_cast<Lumacore::BufferedIOBase*>(plain.get()) : cipher.get();
    Lumacore::BufferedIOBase* writer = encrypt ? static_cast<Lumacore::BufferedIOBase*>(cipher.get()) : plain.get();

    auto attach = [&](Lumacore::BufferedIOBase* stream, Lumacore::File* file) {
        if (stream->Attach(file) == 0)
            return true;
        if (stream == cipher.get())
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): Cannot load from file to EncryptIO.\n", __LINE__);
        else
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): Cannot load from file to BufferIO.\n", __LINE__);
        return false;
    };
    int result = -1;
    if (attach(reader, &in_file) && attach(writer, &out_file)) {
        auto chunk = std::make_unique<char[]>(kCopyChunkSize);
        bool broken = false;  // a failure that leaves no status behind
        // With full reads, a 40000-byte source passes in chunks of 16384, 16384 and 7232 bytes,
        // then a read of 0 ends the loop.
        for (;;) {
            ssize_t n = reader->Read(chunk.get(), kCopyChunkSize);
            broken = n < 0;
            if (n <= 0)
                break;
            // A short write has set the writer's status; reading on is useless.
            if (writer->Write(chunk.get(), static_cast<size_t>(n)) != n)
                break;
        }
        // The finishing call stands left of ||, so it runs even after a failed read; the other way
        // round it would be skipped.
        if (encrypt)
            broken = cipher->FinishWrite() != 0 || broken;
        else
            broken = plain->Flush() != 0 || broken;
        // Success needs all three: a finished loop and flush, and a zero status from both streams,
        // which is how a short write shows up.
        if (broken || reader->GetStatus() != 0 || writer->GetStatus() != 0)
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): File to handle encrypt file.\n", __LINE__);
        else
            result = 0;
    }
    writer->Detach();
    reader->Detach();
    return result;
}

}  // namespace

int DecryptFile(const std::string& src, const std::string& dst, const std::string& key, bool encrypt)
{
    Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): %s file from %s to %s\n", __LINE__,
                encrypt ? "Encrypt" : "Decrypt", src.c_str(), dst.c_str());
    int result = -1;
    int in_fd = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    int out_fd = -1;
    // The source is opened first, so a missing one leaves an existing dst untouched.
    if (in_fd < 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): Cannot open source file %s.\n", __LINE__, src.c_str());
    } else {
        // Never through a link: dst may be a temporary name in a folder
        // that others can write.
        out_fd = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out_fd < 0)
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): Cannot open destination file %s.\n", __LINE__,
                        dst.c_str());
        else
            result = CipherCopy(in_fd, out_fd, key, encrypt);
    }
    if (in_fd >= 0)
        close(in_fd);
    // A write error may surface only at close, so a failed close makes the whole result a failure.
    if (out_fd >= 0 && close(out_fd) != 0)
        result = -1;
    // out_fd is closed by now and only tells whether dst was opened here. If it was, its old
    // content was already truncated, and the partial output is removed; if not, dst is left alone.
    if (result != 0 && out_fd >= 0)
        unlink(dst.c_str());
    Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): Done for the En/Decryption.\n", __LINE__);
    return result;
}

int DecryptFileToFd(const std::string& src, int out_fd, const std::string& key, bool encrypt)
{
    Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): %s file from %s to descriptor %d\n", __LINE__,
                encrypt ? "Encrypt" : "Decrypt", src.c_str(), out_fd);
    // src is a repository file: the package's folder, root's alone.
    const int in_fd = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in_fd < 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): Cannot open source file %s.\n", __LINE__, src.c_str());
        return -1;
    }
    // On failure, bytes already written stay in out_fd, and the caller has to discard them.
    const int result = CipherCopy(in_fd, out_fd, key, encrypt);
    close(in_fd);
    Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): Done for the En/Decryption.\n", __LINE__);
    return result;
}
