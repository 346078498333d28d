#include "foundation/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/fd_io.h"

namespace {

// A missing file made by O_CREAT that another process makes at the same
// moment is judged again; more rounds than that mean a user keeps
// planting and removing things at the name.
constexpr int kRounds = 4;

// One link only: a second one may be a user's, made where protected
// hardlinks are off, to pass another file of root's off as this one.
bool IsTrusted(const struct stat& st)
{
    return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 022) == 0 &&
           st.st_nlink == 1;
}

TrustedFileState StateOf(const std::string& path, struct stat& st)
{
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? TrustedFileState::kMissing : TrustedFileState::kUntrusted;
    return IsTrusted(st) ? TrustedFileState::kTrusted : TrustedFileState::kUntrusted;
}

// Opens the trusted file `seen` at path: O_NONBLOCK so that whatever the
// name holds by then never blocks the open, and the same object as judged.
int OpenJudged(const std::string& path, int flags, const struct stat& seen)
{
    ScopedFd fd(open(path.c_str(), (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                       O_NOCTTY));
    if (fd.get() < 0)
        return errno == ELOOP ? (errno = EPERM, -1) : -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return -1;
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino || !IsTrusted(st)) {
        errno = EPERM;
        return -1;
    }
    if ((flags & O_TRUNC) && ftruncate(fd.get(), 0) != 0)
        return -1;
    const int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return -1;
    return fd.Release();
}

}  // namespace

TrustedFileState CheckTrustedFile(const std::string& path)
{
    struct stat st;
    return StateOf(path, st);
}

int OpenTrustedFile(const std::string& path, int flags, mode_t create_mode)
{
    for (int round = 0; round < kRounds; ++round) {
        struct stat seen;
        switch (StateOf(path, seen)) {
        case TrustedFileState::kTrusted:
            return OpenJudged(path, flags, seen);
        case TrustedFileState::kUntrusted:
            errno = EPERM;
            return -1;
        case TrustedFileState::kMissing:
            break;
        }
        if (!(flags & O_CREAT)) {
            errno = ENOENT;
            return -1;
        }
        ScopedFd made(open(path.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
        if (made.get() >= 0)
            return fchmod(made.get(), create_mode) == 0 ? made.Release() : -1;
        if (errno != EEXIST)
            return -1;
    }
    errno = EAGAIN;
    return -1;
}

TrustedFileState RemoveTrustedFile(const std::string& path)
{
    struct stat seen;
    const TrustedFileState state = StateOf(path, seen);
    if (state == TrustedFileState::kTrusted)
        unlink(path.c_str());
    return state;
}
