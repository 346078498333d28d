/*
 * Copies file content through one heap buffer and counts the copy as done only after the
 * destination was synced and closed. FSCopy and FSCopyToTempFile open the two ends in their own
 * way, then hand both descriptors to CopyAndFinish, which closes them on success and failure
 * alike, so its callers must not close them again. Several error paths save errno first, because
 * the cleanup calls that follow could change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/file_ops.h"
#include "foundation/logger.h"
#include "foundation/temp_path.h"

namespace {

const char kComponent[] = "file_op_debug";

bool IsOutOfSpace(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

// Returns one chunk, which may be shorter than n without being the last; only 0 marks the end of
// the data.
ssize_t ReadSome(int fd, char* buf, size_t n)
{
    ssize_t r;
    do {
        r = read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Syncs and closes dst; 0, or -2 (out of space) / -1 with errno kept.
int FinishDestination(int fd, const ustring& dst)
{
    int result = 0;
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {  // EINVAL: a device
        int err = errno;
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: fsync(%s): %s (%d)\n", __LINE__,
                    dst.c_str(), strerror(err), err);
        // Data that write accepted can still fail to reach the disk, so lack of space may first
        // show up here or at close and gives -2 there as well.
        result = IsOutOfSpace(err) ? -2 : -1;
    }
    // The descriptor is closed even after a failed sync, but a close error sets the result only
    // when the sync went well.
    if (close(fd) != 0 && result == 0) {
        int err = errno;
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: close(%s): %s (%d)\n", __LINE__,
                    dst.c_str(), strerror(err), err);
        result = IsOutOfSpace(err) ? -2 : -1;
        errno = err;
    }
    return result;
}

int OpenSource(const ustring& src)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: open(%s): %s (%d)\n", __LINE__,
                    src.c_str(), strerror(errno), errno);
    return in;
}

// Copies everything from in to out, then closes in and syncs and closes
// out, checking each step. 0, -2 (out of space) or -1.
int CopyAndFinish(int in, int out, const ustring& dst)
{
    char* buffer = static_cast<char*>(malloc(kFSCopyBufferSize));
    if (!buffer) {
        int err = errno;
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): FSCopy: malloc(%d): %s (%d)\n", __LINE__,
                    static_cast<int>(kFSCopyBufferSize), strerror(err), err);
        close(in);
        close(out);
        errno = err;
        return -1;
    }

    int result = 0;
    for (;;) {
        ssize_t n = ReadSome(in, buffer, kFSCopyBufferSize);
        if (n < 0) {
            Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: read: %s (%d)\n", __LINE__,
                        strerror(errno), errno);
            result = -1;
            break;
        }
        if (n == 0)
            break;
        // Writes just the n bytes read, not the whole buffer: with full reads, a 70 MiB source
        // passes in chunks of 32, 32 and 6 MiB.
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            int err = errno;
            Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: write: %s (%d)\n", __LINE__,
                        strerror(err), err);
            result = IsOutOfSpace(err) ? -2 : -1;
            break;
        }
    }
    free(buffer);
    close(in);

    int err = errno;
    // The destination is synced and closed after a failed loop too, but that outcome counts only
    // when the loop succeeded, so an earlier -2 is not replaced by a later 0 or -1.
    int finish = FinishDestination(out, dst);
    if (result == 0)
        result = finish;
    else
        errno = err;
    return result;
}

}  // namespace

int FSCopy(const ustring& src, const ustring& dst, bool remove_src)
{
    int in = OpenSource(src);
    if (in < 0)
        return -1;
    // Opened without O_TRUNC: a dst that is src itself (same inode, through
    // a link or another name) must be refused before anything is cut.
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: open(%s): %s (%d)\n", __LINE__,
                    dst.c_str(), strerror(err), err);
        close(in);
        errno = err;
        return -1;
    }
    struct stat in_st, out_st;
    if (fstat(in, &in_st) != 0 || fstat(out, &out_st) != 0) {
        int err = errno;
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: fstat: %s (%d)\n", __LINE__,
                    strerror(err), err);
        close(in);
        close(out);
        errno = err;
        return -1;
    }
    // Device and inode number together identify a file whatever name led to it; comparing the
    // paths would miss hard links.
    if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: '%s' and '%s' are the same file\n",
                    __LINE__, src.c_str(), dst.c_str());
        close(in);
        close(out);
        errno = EINVAL;
        return -1;
    }
    // The open left old content in place. Without this cut, a 3-byte source copied over a 10-byte
    // file would keep the old last 7 bytes. Devices and FIFOs have no length to cut and are passed
    // over.
    if (S_ISREG(out_st.st_mode) && ftruncate(out, 0) != 0) {
        int err = errno;
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: ftruncate(%s): %s (%d)\n",
                    __LINE__, dst.c_str(), strerror(err), err);
        close(in);
        close(out);
        errno = err;
        return -1;
    }

    int result = CopyAndFinish(in, out, dst);
    if (result != 0 || !remove_src)
        return result;

    // A failure here returns -1 although dst is already a complete copy, so both files then exist.
    if (unlink(src.c_str()) != 0) {
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): CopyFile: unlink(%s): %s (%d)\n", __LINE__,
                    src.c_str(), strerror(errno), errno);
        return -1;
    }
    return 0;
}

int FSCopyToTempFile(const ustring& src, const ustring& dir, ustring& path, mode_t mode)
{
    int in = OpenSource(src);
    if (in < 0)
        return -1;
    ustring name;
    int out = FSCreateTempFile(dir, name, mode);
    if (out < 0) {
        int err = errno;
        close(in);
        errno = err;
        return -1;
    }
    // Needs neither the same-file test nor the truncation of FSCopy, since the destination is a
    // newly created file.
    int result = CopyAndFinish(in, out, name);
    if (result != 0) {
        int err = errno;
        // CopyAndFinish has already closed the file, so only its name is left to remove; errno is
        // saved because unlink may overwrite the cause of the failure.
        unlink(name.c_str());
        errno = err;
        return result;
    }
    // Set only on success, so on failure the caller's path stays untouched and does not name a
    // removed file.
    path = name;
    return 0;
}
