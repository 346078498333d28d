// Thin helpers over raw descriptors for the delta engine. Every failure is
// reported with -1 after one "xio (<line>): <call>: <error> (<errno>)" line
// on standard error. Descriptors are plain ints, -1 when closed; holders do
// not close them on destruction, their owner calls fd_close.
#pragma once

#include <aio.h>
#include <cstddef>
#include <cstdint>
#include <string>

// Read-only open. The two opens by path serve callers that name their
// files; a restore's patch pass hands the engine descriptors instead
// (DeltaFileReader::SetFiles, FileReader::AddOutput on descriptors).
int fd_open_read(const std::string& path, int& fd);
// Write-only open with create and truncate, mode 0644, never through a
// symbolic link at the last name (ELOOP). No append mode: every writer of
// the engine places its data at an explicit offset.
int fd_open_write(const std::string& path, int& fd);
// Empties an open file that holds data (an empty one is left untouched):
// 0 / -1.
int fd_empty(int fd);
// Closes an open descriptor and sets it to -1; 0, or -1 when close failed
// (the descriptor is released either way). A closed descriptor gives 0.
int fd_close(int& fd);
bool fd_is_open(int fd);
// One read: its count (0 at the end of the file) or -1.
int fd_read(int fd, void* buffer, size_t n);
// Reads until n bytes or the end of the file: the count, or -1.
long long fd_read_full(int fd, void* buffer, size_t n);
// One write, its result unchanged and nothing logged.
int fd_write(int fd, const void* buffer, size_t n);
// Writes all n bytes at the file position (retrying short writes): 0 / -1.
int fd_write_all(int fd, const void* buffer, size_t n);
// Writes all n bytes at offset (retrying short writes): 0 / -1.
int fd_pwrite_all(int fd, const void* buffer, size_t n, uint64_t offset);
// Reads until n bytes or the end of the file, at offset (the file position
// stays): the count, or -1.
long long fd_pread_full(int fd, void* buffer, size_t n, uint64_t offset);
int fd_seek(int fd, uint64_t offset);
int fd_stat(int fd, uint64_t& size);
// True when fd is open on a regular file (nothing logged).
bool fd_is_regular(int fd);
// Copies up to n bytes from `in` at in_offset to `out` at out_offset inside
// the kernel (copy_file_range; file positions stay; btrfs and XFS may share
// the extents instead of copying). `copied` receives the count moved in
// every case. 0: done, or `in` ended first (copied < n); -1: failed (logged);
// -2: the kernel cannot copy between these two files (another file system,
// a kind of file it does not handle), not logged, so the caller can copy
// the rest itself.
int fd_copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t n,
                  uint64_t& copied);
// -1 for a closed descriptor (fsync is not called).
int fd_sync(int fd);
// Submits one asynchronous write of n bytes at offset. The buffer must stay
// untouched until fd_aio_wait has returned for this block, and a block
// carries one write at a time.
int fd_aio_write(struct aiocb& block, int fd, const void* buffer, size_t n, uint64_t offset);
// Waits for the write of this block: bytes written, or -1 (also when fewer
// bytes than submitted were written).
int fd_aio_wait(struct aiocb& block);

// Logs one "xio" line for a failed call with the current errno.
void xio_log_errno(int line, const char* call);
