/*
 * Forwards operations on a plain descriptor to single system calls, leaving short counts and errno
 * to the caller.
 */
#include "foundation/lumacore/io_base.h"

#include <cerrno>
#include <unistd.h>

namespace Lumacore {

ssize_t File::Read(void* buf, size_t n) { return ::read(fd_, buf, n); }

ssize_t File::Write(const void* buf, size_t n) { return ::write(fd_, buf, n); }

int File::Sync() { return ::fsync(fd_) == 0 ? 0 : -1; }

int File::Close()
{
    int rc = ::close(fd_);
    // Forgotten even if close fails: on Linux the number may already be free for reuse.
    fd_ = -1;
    return rc;
}

int File::Wait(int, int) { return 1; }

IOBase* File::Clone() const { return new File(fd_); }

int File::Seek(uint64_t offset)
{
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1) ? -1 : 0;
}

int File::LastError() const { return errno; }

}  // namespace Lumacore
