/*
 * Buffers reads and writes over a cloned handle and picks the way file contents move by the kind
 * of handle. File handles use the chunked copies of the base class, while sockets use sendfile or
 * a mapped receive; other kinds get a bad-handle status. The read and write positions are shared
 * by these paths, so bytes already buffered must be dealt with before the handle is used directly.
 * Attach has to come first, and Flush is needed before Detach if held bytes matter.
 */
#include "foundation/lumacore/buffered_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "foundation/lumacore/mapped_file_window.h"
#include "foundation/lumacore/sigpipe_guard.h"
#include "foundation/lumacore/socket.h"

namespace Lumacore {

namespace {
// Keeps a full disk or a size limit apart from other failures, because RecvFileOverSocket does not
// retry after those two.
int StatusForWriteErrno(int err)
{
    if (BufferedIOBase::IsNoSpaceError(err)) return kStatusNoSpace;
    if (BufferedIOBase::IsFileTooBigError(err)) return kStatusFileTooBig;
    return kStatusIoError;
}
}  // namespace

// The base class starts with 0, which would mean waiting without a timeout.
BufferedIO::BufferedIO() { timeout_ = kDefaultTimeout; }

// The base destructor does not delete the handle clone, so it is released here.
BufferedIO::~BufferedIO() { BufferedIO::Detach(); }

int BufferedIO::Attach(IOBase* handle) { return AttachWithBuffers(handle, kBufferSize, kBufferSize); }

int BufferedIO::AttachWithBuffers(IOBase* handle, size_t read_size, size_t write_size)
{
    if (!handle) {
        status_ = kStatusBadHandle;
        return -1;
    }
    // Cloning before the delete lets a caller pass the handle this stream already holds.
    IOBase* clone = handle->Clone();
    delete handle_;
    handle_ = clone;
    if (!read_buf_ || read_size_ != read_size) {
        read_buf_.reset(new (std::nothrow) char[read_size]);
        // A failed allocation records size 0, so the size always matches the buffer and a later
        // attach tries again.
        read_size_ = read_buf_ ? read_size : 0;
    }
    if (!write_buf_ || write_size_ != write_size) {
        write_buf_.reset(new (std::nothrow) char[write_size]);
        write_size_ = write_buf_ ? write_size : 0;
    }
    read_pos_ = read_avail_ = write_held_ = 0;
    ClearState();
    if (!read_buf_ || !write_buf_) {
        status_ = kStatusIoError;
        return -1;
    }
    return 0;
}

void BufferedIO::FreeBuffers()
{
    read_buf_.reset();
    write_buf_.reset();
    read_size_ = write_size_ = 0;
    read_pos_ = read_avail_ = write_held_ = 0;
}

void BufferedIO::Detach()
{
    FreeBuffers();
    delete handle_;
    handle_ = nullptr;
    ClearState();
}

// The kind is found by the dynamic type of the clone, and a null handle is neither a socket nor a
// file.
bool BufferedIO::HandleIsSocket() const { return dynamic_cast<Socket*>(handle_) != nullptr; }

bool BufferedIO::HandleIsFile() const { return dynamic_cast<File*>(handle_) != nullptr; }

size_t BufferedIO::TakeFromReadBuffer(char* out, size_t n)
{
    size_t take = std::min(n, read_avail_);
    if (take) {
        std::memcpy(out, read_buf_.get() + read_pos_, take);
        read_pos_ += take;
        read_avail_ -= take;
    }
    if (read_avail_ == 0) read_pos_ = 0;
    return take;
}

// Serves buffered bytes first, then chooses by what is still missing. With 3000 bytes buffered and
// an 8192-byte buffer, a request for 10000 lacks 7000 and refills the buffer, waiting for at least
// 7000. A request for 12000 lacks 9000 and reads directly into the caller's memory.
ssize_t BufferedIO::Read(void* buf, size_t n)
{
    if (!handle_ || !read_buf_) {
        status_ = kStatusBadHandle;
        return 0;
    }
    char* out = static_cast<char*>(buf);
    size_t got = TakeFromReadBuffer(out, n);
    if (got == n) return static_cast<ssize_t>(n);
    size_t rest = n - got;
    if (rest >= read_size_) return static_cast<ssize_t>(got + ReadLoop(out + got, rest, 0));
    // The read buffer is empty here: refill it, waiting for at least the rest.
    read_avail_ = ReadLoop(read_buf_.get(), read_size_, rest);
    read_pos_ = 0;
    got += TakeFromReadBuffer(out + got, rest);
    return static_cast<ssize_t>(got);
}

// Held bytes must leave before newer ones to keep the stream in order. With 8000 of 8192 bytes
// held, a write of 500 does not fit in the remaining 192, so the 8000 are flushed and the 500 are
// then held. A write larger than the whole buffer goes straight to the handle after the flush.
ssize_t BufferedIO::Write(const void* buf, size_t n)
{
    if (!handle_ || !write_buf_) {
        status_ = kStatusBadHandle;
        return 0;
    }
    const char* in = static_cast<const char*>(buf);
    if (n <= write_size_ - write_held_) {
        std::memcpy(write_buf_.get() + write_held_, in, n);
        write_held_ += n;
        return static_cast<ssize_t>(n);
    }
    // Returning 0 means nothing of this call was accepted; the unwritten older bytes stay held.
    if (Flush() != 0) return 0;
    if (n > write_size_) return static_cast<ssize_t>(WriteLoop(in, n));
    std::memcpy(write_buf_.get(), in, n);
    write_held_ = n;
    return static_cast<ssize_t>(n);
}

int BufferedIO::WriteOutHeld()
{
    if (write_held_ == 0) return 0;
    if (!handle_) {
        status_ = kStatusBadHandle;
        return -1;
    }
    size_t done = WriteLoop(write_buf_.get(), write_held_);
    if (done < write_held_) {
        // The tail moves to the front so that a later flush resumes at the first unwritten byte.
        // The ranges may overlap, hence memmove.
        std::memmove(write_buf_.get(), write_buf_.get() + done, write_held_ - done);
        write_held_ -= done;
        return -1;
    }
    write_held_ = 0;
    return 0;
}

int BufferedIO::Flush()
{
    if (write_held_ == 0) return 0;
    if (WriteOutHeld() != 0) return -1;
    (void)handle_->Sync();
    return 0;
}

int64_t BufferedIO::SendFile(File* file, uint64_t offset, uint64_t length)
{
    if (HandleIsFile()) return CopyFileToStream(file, offset, length);
    if (HandleIsSocket()) return SendFileOverSocket(file, offset, length);
    status_ = kStatusBadHandle;
    return -1;
}

int64_t BufferedIO::SendFileOverSocket(File* file, uint64_t offset, uint64_t length)
{
    (void)Flush();
    const int out_fd = handle_->GetFd();
    // Each step passes an explicit file offset, so a partial send resumes at offset + done. The
    // guard lives for one call because sendfile has no flag to suppress SIGPIPE on a closed
    // connection.
    return static_cast<int64_t>(Pump(kWaitWritable, length, 0, [&](uint64_t done, uint64_t left) {
        SigpipeGuard guard;
        return SendFile64(out_fd, file->GetFd(), offset + done, std::min<uint64_t>(left, kMaxSocketChunk));
    }));
}

int64_t BufferedIO::RecvFile(File* file, uint64_t offset, uint64_t length)
{
    if (HandleIsFile()) return CopyStreamToFile(file, offset, length);
    if (HandleIsSocket()) return RecvFileOverSocket(file, offset, length);
    status_ = kStatusBadHandle;
    return -1;
}

// The caller must keep n within read_avail_. pwrite takes its own offset, so the file position
// does not move.
uint64_t BufferedIO::SpillReadBuffer(File* file, uint64_t offset, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(file->GetFd(), read_buf_.get() + read_pos_ + done, n - done,
                             static_cast<off_t>(offset + done));
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that returns 0 sets no errno, so it is treated as out of space instead of
            // looping forever.
            status_ = StatusForWriteErrno(w < 0 ? errno : ENOSPC);
            break;
        }
    }
    read_pos_ += done;
    read_avail_ -= done;
    if (read_avail_ == 0) read_pos_ = 0;
    if (done) ReportTransfer(done);
    return done;
}

// Buffered bytes came off the socket earlier, so they go to the file first. For a length of 10000
// with 3000 buffered, those 3000 land at offset and the remaining 7000 are received at offset +
// 3000.
int64_t BufferedIO::RecvFileOverSocket(File* file, uint64_t offset, uint64_t length)
{
    if (length == 0) return 0;
    size_t buffered = static_cast<size_t>(std::min<uint64_t>(read_avail_, length));
    uint64_t received = SpillReadBuffer(file, offset, buffered);
    if (received < buffered) {
        TruncateTo(file, offset + received);
        return static_cast<int64_t>(received);
    }
    if (received < length) {
        int64_t mapped = RecvFileMapped(file, offset + received, length - received);
        if (mapped > 0) received += static_cast<uint64_t>(mapped);
    }
    if (received == length) {
        // A failed sync returns -1 even though every byte arrived.
        if (file->Sync() != 0) {
            status_ = kStatusIoError;
            return -1;
        }
        return static_cast<int64_t>(length);
    }
    // Came short. A mapping or receive failure falls back to the plain copy
    // for the rest; anything else reports what arrived.
    bool retry_plain = CanRead() && status_ != kStatusNoSpace && status_ != kStatusFileTooBig &&
                       status_ != kStatusTimedOut && status_ != kStatusAborted;
    if (retry_plain) {
        // Clears the failure of the mapped attempt so that the final status describes the plain
        // copy. The read buffer is empty by now, so no bytes are skipped or repeated.
        status_ = kStatusOk;
        int64_t more = CopyStreamToFile(file, offset + received, length - received);
        if (more > 0) received += static_cast<uint64_t>(more);
        if (received == length) return static_cast<int64_t>(length);
    }
    TruncateTo(file, offset + received);
    (void)file->Sync();
    return static_cast<int64_t>(received);
}

int64_t BufferedIO::RecvFileMapped(File* file, uint64_t offset, uint64_t length)
{
    // Callers can reach this method without RecvFile, so it checks the handle kind itself.
    if (!HandleIsSocket()) {
        status_ = kStatusBadHandle;
        return -1;
    }
    // Returns before an empty range would have to be mapped.
    if (length == 0) return 0;
    MappedFileWindow window;
    // The end comes before the start: offset 3000 and length 7000 pass 10000, then 3000.
    if (window.Open(file->GetFd(), offset + length, offset) != 0) {
        status_ = StatusForWriteErrno(errno);
        return -1;
    }
    const int sock = handle_->GetFd();
    return static_cast<int64_t>(Pump(kWaitReadable, length, 0, [&](uint64_t, uint64_t left) {
        return window.Receive(sock, std::min<uint64_t>(left, kMaxSocketChunk));
    }));
}

}  // namespace Lumacore
