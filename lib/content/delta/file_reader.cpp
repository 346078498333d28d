#include "content/delta/file_reader.h"

#include <fcntl.h>

#include "content/delta/xio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void WriteHex(const uint8_t* digest, std::string& out)
{
    static const char kDigits[] = "0123456789abcdef";
    out.clear();
    for (size_t i = 0; i < Md4::kDigestSize; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 15]);
    }
}

}  // namespace

FileReader::~FileReader() = default;

void FileReader::AddOutput(const std::string& path)
{
    outputs_.emplace_back(path);
}

void FileReader::AddOutput(int fd)
{
    // A failed duplicate (-1) makes the output fail at Start.
    outputs_.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0), "fd " + std::to_string(fd));
}

void FileReader::EnableMD4(std::string* hex)
{
    md4_ = std::make_unique<Md4Digest>();
    md4_->hex = hex;
}

void FileReader::EnableSignature(const std::string& path, uint32_t block_length, uint32_t strong_length)
{
    signature_ = std::make_unique<SignatureWriter>(path);
    signature_->SetBlockLength(block_length);
    signature_->SetStrongLength(strong_length);
}

void FileReader::EnableDelta(const std::string& delta_path, const std::string& signature_path)
{
    delta_ = std::make_unique<DeltaEncoder>(delta_path, signature_path);
}

int FileReader::Start()
{
    for (OutputFile& out : outputs_) {
        if (Aborted())
            return -4;
        if (out.Open() != 0)
            return -3;
    }
    if (delta_ && delta_->Start() != 0)
        return -3;
    if (signature_ && signature_->Start() != 0)
        return -3;
    if (md4_)
        md4_->context.Init();
    return 0;
}

int FileReader::Feed(const void* data, size_t n)
{
    for (OutputFile& out : outputs_) {
        if (Aborted())
            return -4;
        if (out.Write(data, n) != 0)
            return -3;
    }
    // The options work while the outputs are being written.
    if (delta_ && delta_->Feed(data, n) != 0)
        return -3;
    if (signature_ && signature_->Feed(data, n) != 0)
        return -3;
    if (md4_)
        md4_->context.Update(data, n);
    return 0;
}

int FileReader::Wait()
{
    // Every write in flight is waited for, even after a failure, so the
    // chunk buffer is never reused under a pending write.
    int rc = 0;
    for (OutputFile& out : outputs_) {
        if (out.Wait() != 0 && rc == 0)
            rc = -3;
    }
    if (delta_ && delta_->Wait() != 0 && rc == 0)
        rc = -3;
    if (signature_ && signature_->Wait() != 0 && rc == 0)
        rc = -3;
    if (rc == 0 && Aborted())
        rc = -4;
    return rc;
}

uint8_t* FileReader::NextChunk()
{
    if (!chunks_)
        chunks_ = std::make_unique<PageRegion>(2 * kChunkSize);
    uint8_t* base = chunks_->data();
    return base ? base + next_chunk_ * kChunkSize : nullptr;
}

int FileReader::Submit(const uint8_t* chunk, size_t n)
{
    int rc = Drain();
    if (rc != 0)
        return rc;
    in_flight_ = true;
    // The other buffer is next; a buffer that is not a chunk (a mapping)
    // leaves both chunks free.
    const uint8_t* base = chunks_ ? chunks_->data() : nullptr;
    if (base && chunk == base)
        next_chunk_ = 1;
    else if (base && chunk == base + kChunkSize)
        next_chunk_ = 0;
    return Feed(chunk, n);
}

int FileReader::Drain()
{
    if (!in_flight_)
        return 0;
    in_flight_ = false;
    return Wait();
}

int FileReader::Finish(int run_result)
{
    // After a failure a chunk may still be in flight.
    Drain();
    int rc = 0;
    for (OutputFile& out : outputs_) {
        if (out.Close() != 0 && rc == 0)
            rc = -3;
    }
    if (run_result == 0 && rc == 0 && Aborted())
        rc = -4;
    if (run_result == 0 && rc == 0) {
        if (delta_ && delta_->Finish() != 0)
            rc = -3;
        if (signature_ && signature_->Finish() != 0)
            rc = -3;
        if (rc == 0 && md4_) {
            md4_->context.Final(md4_->digest);
            if (md4_->hex != nullptr)
                WriteHex(md4_->digest, *md4_->hex);
        }
    }
    // Unfinished options wait for their writes and close on destruction.
    delta_.reset();
    signature_.reset();
    return run_result != 0 ? run_result : rc;
}

bool FileReader::OutputsTakeRanges(int source) const
{
    if (md4_ || signature_ || delta_ || !fd_is_regular(source))
        return false;
    for (const OutputFile& out : outputs_) {
        if (!fd_is_regular(out.fd()))
            return false;
    }
    return true;
}

int FileReader::WriteNow(const uint8_t* data, size_t n)
{
    int rc = Drain();
    for (OutputFile& out : outputs_) {
        if (rc != 0)
            break;
        if (Aborted())
            rc = -4;
        else if (out.WriteNow(data, n) != 0)
            rc = -3;
    }
    return rc;
}

namespace {

// The kernel copies whole pages between files only when source and
// destination sit at the same place within a page; otherwise it writes
// every page in two pieces and is slower than a copy through the process.
constexpr uint64_t kPageSize = 4096;
// A copy through the process reads into the buffer at the source's place
// within a page, so the kernel's copy to the process is aligned.
constexpr size_t kReadAlignment = 4096;

}  // namespace

int FileReader::CopyToOutputs(int source, uint64_t offset, uint64_t n, uint64_t& short_by)
{
    // Copied in pieces, so an abort is noticed between them.
    constexpr uint64_t kPiece = 64 << 20;
    short_by = 0;
    for (uint64_t done = 0; done < n;) {
        if (Aborted())
            return -4;
        const uint64_t piece = n - done < kPiece ? n - done : kPiece;
        for (OutputFile& out : outputs_) {
            uint64_t copied = 0;
            if (kernel_copy_ && (offset + done) % kPageSize == out.offset() % kPageSize) {
                int rc = out.CopyFrom(source, offset + done, piece, copied);
                if (rc == -1)
                    return -3;
                if (rc == -2)
                    kernel_copy_ = false;  // the rest goes through the process
                else if (copied < piece) {
                    short_by = n - done - copied;
                    return -2;
                }
            }
            if (copied == piece)
                continue;
            uint8_t* buffer = NextChunk();
            if (buffer == nullptr)
                return -2;
            while (copied < piece) {
                const uint64_t at = offset + done + copied;
                const size_t skew = static_cast<size_t>(at % kReadAlignment);
                const size_t room = kChunkSize - kReadAlignment;
                const size_t want = piece - copied < room ? static_cast<size_t>(piece - copied) : room;
                long long got = fd_pread_full(source, buffer + skew, want, at);
                if (got < 0)
                    return -2;
                if (got > 0 && out.WriteNow(buffer + skew, static_cast<size_t>(got)) != 0)
                    return -3;
                copied += static_cast<uint64_t>(got);
                if (static_cast<size_t>(got) < want) {
                    short_by = n - done - copied;
                    return -2;
                }
            }
        }
        done += piece;
    }
    return 0;
}

int FileReader::StreamFile(const std::string& path, uint64_t& bytes_read)
{
    int fd = -1;
    if (fd_open_read(path, fd) != 0)
        return -2;
    int rc = 0;
    while (rc == 0) {
        if (Aborted()) {
            rc = -4;
            break;
        }
        uint8_t* chunk = NextChunk();
        if (chunk == nullptr) {
            rc = -2;
            break;
        }
        long long got = fd_read_full(fd, chunk, kChunkSize);
        if (got < 0) {
            rc = -2;
            break;
        }
        if (got == 0)
            break;
        rc = Submit(chunk, static_cast<size_t>(got));
        if (rc == 0)
            bytes_read += static_cast<uint64_t>(got);
    }
    if (rc == 0)
        rc = Drain();
    fd_close(fd);
    return rc;
}
