// Descriptor handles: the thin layer under every Lumacore stream.
//
// A handle wraps one descriptor and offers single read/write calls, a sync,
// a close and a wait for readiness. Destroying a handle never closes its
// descriptor; only Close does. Streams work on a Clone of the caller's
// handle, so the caller keeps ownership of the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace Lumacore {

// Wait modes (may be or-ed).
inline constexpr int kWaitWritable = 1;
inline constexpr int kWaitReadable = 2;

class IOBase {
public:
    IOBase() = default;
    IOBase(const IOBase&) = delete;
    IOBase& operator=(const IOBase&) = delete;
    virtual ~IOBase() = default;

    // One read(2)/write(2)-like call: the count (0 at end of data) or -1 with
    // errno set.
    virtual ssize_t Read(void* buf, size_t n) = 0;
    virtual ssize_t Write(const void* buf, size_t n) = 0;
    // 0 or -1 (errno set).
    virtual int Sync() = 0;
    // Closes the descriptor and forgets it; close(2)'s result.
    virtual int Close() = 0;
    // Waits up to `seconds` for the mode's direction: 1 ready, 0 not ready in
    // time, -1 error (errno set; EINTR means "try again").
    virtual int Wait(int mode, int seconds) = 0;
    // A new handle of the same class on the same descriptor.
    virtual IOBase* Clone() const = 0;

    int GetFd() const { return fd_; }
    void SetFd(int fd) { fd_ = fd; }
    bool IsOpen() const { return fd_ != -1; }

protected:
    int fd_ = -1;
};

// A plain file descriptor. Always ready for waits.
class File : public IOBase {
public:
    File() = default;
    explicit File(int fd) { fd_ = fd; }

    ssize_t Read(void* buf, size_t n) override;
    ssize_t Write(const void* buf, size_t n) override;
    int Sync() override;
    int Close() override;
    int Wait(int mode, int seconds) override;
    IOBase* Clone() const override;

    // lseek to the absolute `offset`: 0 or -1.
    int Seek(uint64_t offset);
    int LastError() const;
};

}  // namespace Lumacore
