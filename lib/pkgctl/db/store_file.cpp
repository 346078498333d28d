#include "pkgctl/db/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkgctl/db/db_log.h"
#include "pkgctl/db/errors.h"

namespace db {

namespace {

// The files SQLite keeps beside a store while it is in use (WAL mode) or
// inside a rollback-journal transaction.
const char* const kSideSuffixes[] = {"-wal", "-shm", "-journal"};

// Drops the bits of the open object fd that `allowed` does not hold.
// True when it holds no other bits now.
bool Narrow(int fd, const struct stat& st, mode_t allowed)
{
    const mode_t mode = st.st_mode & 07777;
    return (mode & ~allowed) == 0 || fchmod(fd, mode & allowed) == 0;
}

// Narrows the open regular file fd (logged as `path`). kOk or kErrIo.
int NarrowFile(int fd, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LogLine(3, "[ERROR] db-store(%d): %s is not a regular file\n", __LINE__, path.c_str());
        return kErrIo;
    }
    if (!Narrow(fd, st, kStoreFileMode)) {
        LogLine(3, "[ERROR] db-store(%d): cannot narrow the mode of %s: %s\n", __LINE__, path.c_str(),
                strerror(errno));
        return kErrIo;
    }
    return kOk;
}

}  // namespace

int PrepareStoreFile(const std::string& path, bool create)
{
    // O_NONBLOCK: opening a FIFO put at the name must not hang; O_RDONLY
    // suffices for fchmod and, with O_CREAT, makes the file.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = open(path.c_str(), flags, kStoreFileMode);
    if (fd < 0) {
        // Only a file that is not there is missing. One that cannot be
        // reached is a failure, or callers would take its data for gone.
        if (errno == ENOENT && !create)
            return kErrNoEntry;
        LogLine(3, "[ERROR] db-store(%d): cannot reach %s: %s\n", __LINE__, path.c_str(), strerror(errno));
        return kErrIo;
    }
    int rc = NarrowFile(fd, path);
    close(fd);
    for (const char* suffix : kSideSuffixes) {
        if (rc != kOk)
            break;
        const std::string side = path + suffix;
        // Not following links: SQLite makes these names itself.
        fd = open(side.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT) {
                LogLine(3, "[ERROR] db-store(%d): cannot reach %s: %s\n", __LINE__, side.c_str(), strerror(errno));
                rc = kErrIo;
            }
            continue;
        }
        rc = NarrowFile(fd, side);
        close(fd);
    }
    return rc;
}

int HoldStoreFolder(const std::string& path)
{
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        LogLine(3, "[ERROR] db-store(%d): '%s' is not a store folder of ours\n", __LINE__, path.c_str());
        if (fd >= 0)
            close(fd);
        return kErrInvalidArgument;
    }
    int rc = kOk;
    if (!Narrow(fd, st, kStoreFolderMode)) {
        LogLine(3, "[ERROR] db-store(%d): cannot narrow the mode of %s: %s\n", __LINE__, path.c_str(),
                strerror(errno));
        rc = kErrIo;
    }
    close(fd);
    return rc;
}

}  // namespace db
