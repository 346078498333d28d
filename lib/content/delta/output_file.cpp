/*
 * Writes one output sequentially, with at most one asynchronous write in flight. Open comes first
 * and resets offset_, which then moves on as soon as a write is submitted. The synchronous calls
 * and Close wait for the pending write first, so its failure surfaces there.
 */
#include "content/delta/output_file.h"

#include "content/delta/xio.h"

#include <cstring>
#include <utility>

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    memset(&block_, 0, sizeof block_);
}

OutputFile::OutputFile(int fd, std::string label) : path_(std::move(label)), given_(fd)
{
    memset(&block_, 0, sizeof block_);
}

OutputFile::~OutputFile()
{
    Close();
    fd_close(given_);
}

int OutputFile::Open()
{
    offset_ = 0;
    if (given_ < 0)
        return fd_open_write(path_, fd_);
    fd_ = given_;
    given_ = -1;
    return fd_empty(fd_);
}

// The buffer must stay unchanged until the next Wait.
int OutputFile::Write(const void* buffer, size_t n)
{
    if (in_flight_ && Wait() != 0)
        return -1;
    if (fd_aio_write(block_, fd_, buffer, n, offset_) != 0)
        return -1;
    in_flight_ = true;
    offset_ += n;
    return 0;
}

int OutputFile::Wait()
{
    if (!in_flight_)
        return 0;
    // Cleared first, so a failed write is reported once.
    in_flight_ = false;
    return fd_aio_wait(block_) < 0 ? -1 : 0;
}

int OutputFile::WriteNow(const void* buffer, size_t n)
{
    if (Wait() != 0)
        return -1;
    if (fd_pwrite_all(fd_, buffer, n, offset_) != 0)
        return -1;
    offset_ += n;
    return 0;
}

int OutputFile::CopyFrom(int source, uint64_t source_offset, uint64_t n, uint64_t& copied)
{
    copied = 0;
    if (Wait() != 0)
        return -1;
    int rc = fd_copy_range(source, source_offset, fd_, offset_, n, copied);
    // Advances even on failure, so the caller can write the remainder from here.
    offset_ += copied;
    return rc;
}

int OutputFile::Close()
{
    int rc = Wait();
    if (fd_close(fd_) != 0)
        rc = -1;
    path_.clear();
    return rc;
}
