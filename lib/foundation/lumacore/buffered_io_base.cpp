/*
 * Supplies the waiting, the timeout and the chunked file copies that stream classes build on.
 * WriteLoop and ReadLoop drive the handle through Pump, which calls WaitReady before each step.
 * The file copies instead go through the virtual Read and Write, so a derived stream's buffering
 * or other processing applies to them. Failures are left in status_, which callers consult after a
 * short count or -1.
 */
#include "foundation/lumacore/buffered_io_base.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <unistd.h>

namespace Lumacore {

namespace {
// Ten times the default buffer of BufferedIO, so a full chunk is written past that buffer instead
// of being copied into it.
constexpr size_t kFileCopyChunk = 81920;
}  // namespace

// These errors send Pump back to waiting without restarting the timeout clock.
bool BufferedIOBase::IsRetryError(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

BufferedIOBase::~BufferedIOBase() = default;

int BufferedIOBase::TransferTo(BufferedIOBase* next)
{
    // Controller and timeout are set before Attach because attaching may already wait on the
    // handle.
    next->SetController(controller_);
    next->SetTimeout(timeout_);
    if (next->Attach(handle_) != 0) return -1;
    // Detaching comes last, so a failed Attach leaves this stream usable.
    Detach();
    return 0;
}

bool BufferedIOBase::IsTimedOut() const
{
    if (timeout_ <= 0) return false;
    // The steady clock keeps changes of the system time from causing or hiding a timeout.
    return std::chrono::steady_clock::now() - last_progress_ > std::chrono::seconds(timeout_);
}

bool BufferedIOBase::IsNoSpaceError(int err) { return err == ENOSPC || err == EDQUOT; }

bool BufferedIOBase::IsFileTooBigError(int err) { return err == EFBIG; }

// Time is checked only after a slice passes with nothing ready, so a timeout of 60 seconds takes
// effect at the end of the slice in which it runs out, up to about 3 seconds late.
int BufferedIOBase::WaitReady(int mode)
{
    for (;;) {
        if (IsAborted()) {
            status_ = kStatusAborted;
            return 0;
        }
        int rc = handle_->Wait(mode, kWaitSliceSeconds);
        if (rc > 0) return 1;
        if (rc < 0) {
            // An interrupted wait starts a new slice, after polling for an abort again.
            if (errno == EINTR) continue;
            status_ = kStatusIoError;
            return 0;
        }
        if (IsTimedOut()) {
            status_ = kStatusTimedOut;
            return 0;
        }
    }
}

size_t BufferedIOBase::WriteLoop(const char* buf, size_t n)
{
    return static_cast<size_t>(
        Pump(kWaitWritable, n, 0, [&](uint64_t done, uint64_t left) { return handle_->Write(buf + done, left); }));
}

// With min_bytes 0 it reads until n bytes arrived; otherwise it may stop as soon as the minimum is
// reached.
size_t BufferedIOBase::ReadLoop(char* buf, size_t n, size_t min_bytes)
{
    return static_cast<size_t>(
        Pump(kWaitReadable, n, min_bytes, [&](uint64_t done, uint64_t left) { return handle_->Read(buf + done, left); }));
}

int64_t BufferedIOBase::SendFile(File* file, uint64_t offset, uint64_t length)
{
    return CopyFileToStream(file, offset, length);
}

int64_t BufferedIOBase::RecvFile(File* file, uint64_t offset, uint64_t length)
{
    return CopyStreamToFile(file, offset, length);
}

int64_t BufferedIOBase::CopyFileToStream(File* file, uint64_t offset, uint64_t length)
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kFileCopyChunk]);
    if (!buf || file->Seek(offset) != 0) {
        status_ = kStatusIoError;
        return -1;
    }
    uint64_t sent = 0;
    while (sent < length) {
        // A length of 82000 gives chunks of 81920 and 80. BufferedIO may still hold the last 80
        // when this returns, so the caller has to flush.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - sent, kFileCopyChunk));
        size_t got = 0;
        while (got < chunk) {
            ssize_t r = file->Read(buf.get() + got, chunk - got);
            if (r > 0) {
                got += static_cast<size_t>(r);
            } else if (r == 0 || errno != EINTR) {
                break;
            }
        }
        // The file ended before the requested length or could not be read, so the promised bytes
        // cannot be sent.
        if (got < chunk) {
            status_ = kStatusIoError;
            return -1;
        }
        // A short write means the stream failed (its status says why); the
        // rest of the chunk is lost, so the send has failed.
        ssize_t w = Write(buf.get(), chunk);
        if (w < static_cast<ssize_t>(chunk)) {
            if (status_ == kStatusOk) status_ = kStatusIoError;
            return -1;
        }
        sent += chunk;
    }
    return static_cast<int64_t>(sent);
}

int64_t BufferedIOBase::CopyStreamToFile(File* file, uint64_t offset, uint64_t length)
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kFileCopyChunk]);
    if (!buf || file->Seek(offset) != 0) {
        status_ = kStatusIoError;
        return -1;
    }
    uint64_t received = 0;
    while (received < length) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - received, kFileCopyChunk));
        ssize_t got = Read(buf.get(), chunk);
        if (got <= 0) break;
        size_t written = 0;
        int write_errno = 0;
        while (written < static_cast<size_t>(got)) {
            ssize_t w = file->Write(buf.get() + written, static_cast<size_t>(got) - written);
            if (w > 0) {
                written += static_cast<size_t>(w);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else {
                // A write that returns 0 leaves errno unset, so no space is assumed.
                write_errno = w < 0 ? errno : ENOSPC;
                break;
            }
        }
        // Counted before the error is handled, so the truncation below keeps the part of the chunk
        // that was written.
        received += written;
        if (write_errno) {
            status_ = IsNoSpaceError(write_errno)     ? kStatusNoSpace
                      : IsFileTooBigError(write_errno) ? kStatusFileTooBig
                                                       : kStatusIoError;
            break;
        }
        // A short Read means the stream ended or failed, so another round would gain nothing.
        if (static_cast<size_t>(got) < chunk) break;
    }
    if (received < length) TruncateTo(file, offset + received);
    // After a full disk or size limit the sync is skipped, which keeps that status and still
    // returns the partial count.
    if (status_ != kStatusNoSpace && status_ != kStatusFileTooBig && file->Sync() != 0) {
        status_ = kStatusIoError;
        return -1;
    }
    return static_cast<int64_t>(received);
}

void BufferedIOBase::TruncateTo(File* file, uint64_t end)
{
    // Only meaningful for regular files; other targets refuse it harmlessly.
    (void)::ftruncate(file->GetFd(), static_cast<off_t>(end));
}

}  // namespace Lumacore
