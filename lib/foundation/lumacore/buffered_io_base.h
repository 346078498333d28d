// The stream interface shared by the buffered, encrypting and TLS streams.
//
// A stream works on a private Clone of a handle (IOBase) and adds: a timeout
// (seconds without progress; 0 = none), abort polling and progress reports
// through a BufferedIOController, end-of-stream flags and a status code.
// No operation throws or logs: each returns a short count or -1 and leaves
// the reason in the status (GetStatus).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sys/types.h>

#include "foundation/lumacore/io_base.h"

namespace Lumacore {

// Status codes.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusIoError = -1;      // I/O, allocation, seek, map or sync failure
inline constexpr int kStatusAborted = -2;      // the controller asked to stop
inline constexpr int kStatusTimedOut = -3;     // no progress for longer than the timeout
inline constexpr int kStatusBadHandle = -4;    // no handle, or a kind the operation does not serve
inline constexpr int kStatusNoSpace = -5;      // no space or quota left on the target
inline constexpr int kStatusFileTooBig = -6;   // the target would exceed the file-size limit
inline constexpr int kStatusNotSocket = -100;  // TLS over a handle that is not a socket
inline constexpr int kStatusPeerRejected = -101;   // TLS peer verification or host check failed
inline constexpr int kStatusSignatureChanged = -102;  // TLS peer certificate signature differs

// End flags.
inline constexpr int kReadEnded = 1;
inline constexpr int kWriteEnded = 2;

// Every wait is cut into slices of this many seconds so that aborts and the
// timeout are noticed.
inline constexpr int kWaitSliceSeconds = 3;

// Abort and progress hooks of a transfer. Polled before every wait.
class BufferedIOController {
public:
    virtual ~BufferedIOController() = default;
    virtual bool IsAborted() = 0;
    // Called with the byte count of each single transfer.
    virtual void OnTransfer(uint64_t bytes) = 0;
};

class BufferedIOBase {
public:
    BufferedIOBase() = default;
    BufferedIOBase(const BufferedIOBase&) = delete;
    BufferedIOBase& operator=(const BufferedIOBase&) = delete;
    virtual ~BufferedIOBase();

    // Hands this stream's controller, timeout and handle to `next`, which
    // attaches (a TLS stream handshakes there). On success this stream is
    // detached and 0 returned; on failure -1 and this stream stays attached.
    // Bytes this stream had already buffered are not handed over.
    virtual int TransferTo(BufferedIOBase* next);
    // Binds the stream to a clone of `handle`; 0 or -1.
    virtual int Attach(IOBase* handle) = 0;
    virtual void Detach() = 0;
    // Count transferred; short when the stream ended or failed (status).
    virtual ssize_t Read(void* buf, size_t n) = 0;
    virtual ssize_t Write(const void* buf, size_t n) = 0;
    // Copies `length` bytes of `file` from `offset` into the stream: the count
    // sent (short on failure, status set) or -1.
    virtual int64_t SendFile(File* file, uint64_t offset, uint64_t length);
    // Receives up to `length` bytes into `file` at `offset`: the count
    // received, short when the stream ended or failed (status set: -5 no
    // space, -6 file too big, ...). A short receive leaves the file truncated
    // to offset + count. -1 only when nothing could be set up.
    virtual int64_t RecvFile(File* file, uint64_t offset, uint64_t length);
    // Writes out anything held; 0 or -1.
    virtual int Flush() = 0;

    void SetController(BufferedIOController* controller) { controller_ = controller; }
    BufferedIOController* GetController() const { return controller_; }
    void SetTimeout(int seconds) { timeout_ = seconds; }
    int GetTimeout() const { return timeout_; }
    int GetStatus() const { return status_; }
    void SetStatus(int status) { status_ = status; }
    int GetEndFlags() const { return end_flags_; }
    IOBase* GetHandle() const { return handle_; }
    bool CanRead() const { return handle_ && !(end_flags_ & kReadEnded); }
    bool CanWrite() const { return handle_ && !(end_flags_ & kWriteEnded); }
    void ClearState()
    {
        status_ = kStatusOk;
        end_flags_ = 0;
    }
    // True when a timeout is set and no progress was made for longer.
    bool IsTimedOut() const;
    bool IsAborted() const { return controller_ && controller_->IsAborted(); }
    static bool IsNoSpaceError(int err);
    static bool IsFileTooBigError(int err);

protected:
    // Restarts the timeout clock (at the start of a loop and on progress).
    void NoteProgress() { last_progress_ = std::chrono::steady_clock::now(); }
    void ReportTransfer(uint64_t bytes)
    {
        if (controller_) controller_->OnTransfer(bytes);
    }
    // Waits in slices for the direction until ready: 1 ready, 0 gave up
    // (status set: -2 aborted, -1 wait error, -3 timed out).
    int WaitReady(int mode);
    // The one transfer loop over the handle: waits for the direction `mode`
    // in slices, then calls step(done, left) for one read/write-like call
    // (count, 0 at the end, or -1 with errno). Returns the count moved; stops
    // early on abort, wait error, timeout (status set), end of data (the
    // direction's end flag set) or once `min_bytes` (non-zero) moved.
    template <class Step>
    uint64_t Pump(int mode, uint64_t total, uint64_t min_bytes, Step step);
    // Pump over the handle's own Read/Write.
    size_t WriteLoop(const char* buf, size_t n);
    size_t ReadLoop(char* buf, size_t n, size_t min_bytes);
    // The chunked copies through Read/Write that SendFile/RecvFile use.
    int64_t CopyFileToStream(File* file, uint64_t offset, uint64_t length);
    int64_t CopyStreamToFile(File* file, uint64_t offset, uint64_t length);
    // After a receive that came short: cut the file to what arrived.
    static void TruncateTo(File* file, uint64_t end);

    IOBase* handle_ = nullptr;
    BufferedIOController* controller_ = nullptr;
    int timeout_ = 0;
    int end_flags_ = 0;
    int status_ = kStatusOk;

private:
    static bool IsRetryError(int err);

    std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
};

template <class Step>
uint64_t BufferedIOBase::Pump(int mode, uint64_t total, uint64_t min_bytes, Step step)
{
    uint64_t done = 0;
    NoteProgress();
    while (done < total) {
        if (!WaitReady(mode)) break;
        ssize_t r = step(done, total - done);
        if (r > 0) {
            done += static_cast<uint64_t>(r);
            NoteProgress();
            ReportTransfer(static_cast<uint64_t>(r));
            if (min_bytes && done >= min_bytes) break;
        } else if (r == 0) {
            end_flags_ |= mode == kWaitReadable ? kReadEnded : kWriteEnded;
            break;
        } else if (!IsRetryError(errno)) {
            status_ = kStatusIoError;
            break;
        }
    }
    return done;
}

}  // namespace Lumacore
