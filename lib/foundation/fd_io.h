// Whole reads and writes on a descriptor, across short transfers and
// EINTR, and a guard that closes a descriptor when its scope ends.
#pragma once

#include <unistd.h>

#include <cstddef>

// Writes all `n` bytes; false with errno set on failure (a write of 0
// bytes counts as ENOSPC).
bool WriteAll(int fd, const void* data, size_t n);

// Reads until `n` bytes or the end of the data; the count read (errno set
// when it is short: ENODATA at the end of the data).
size_t ReadFully(int fd, void* buffer, size_t n);

// Owns one descriptor (-1: none) and closes it at the end of its scope.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.Release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    int get() const { return fd_; }
    // Closes the descriptor held (if any) and holds fd instead.
    void Reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    // Hands the descriptor over to the caller (who closes it); holds none.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};
