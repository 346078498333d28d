#include "foundation/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/tmp_name_gen.h"

namespace {

const char kComponent[] = "utility_debug";
constexpr mode_t kPrivateMode = 0600;
// Each round uses, makes or clears the name; others of ours racing for the
// same name can cost a round or two, a user can cost one (then the file is
// ours and she can no longer touch it).
constexpr int kRounds = 8;
// Names tried for moving a folder aside (each is 8 random characters).
constexpr int kAsideTries = 4;

bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves the folder `name` of dir aside to a fresh name beside it. 0 / -1.
int MoveAside(int dir, const std::string& name)
{
    for (int i = 0; i < kAsideTries; ++i) {
        const std::string aside = name + "." + TmpNameGen::Instance().GenerateName().c_str();
        if (RenameWithoutReplacing(dir, name, dir, aside) == 0)
            return 0;
        if (errno == ENOENT)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

bool IsPrivateFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

PrivateFileLook OpenFoundPrivateFile(int dir, const std::string& name, int flags, int& fd, struct stat& seen)
{
    fd = -1;
    if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PrivateFileLook::kMissing : PrivateFileLook::kFailed;
    if (!IsPrivateFile(seen))
        return PrivateFileLook::kForeign;
    ScopedFd found(openat(dir, name.c_str(), (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (found.get() < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENXIO ? PrivateFileLook::kChanged
                                                                   : PrivateFileLook::kFailed;
    struct stat st;
    if (fstat(found.get(), &st) != 0)
        return PrivateFileLook::kFailed;
    if (!SameObject(st, seen) || !IsPrivateFile(st))
        return PrivateFileLook::kChanged;
    // Non-blocking only for the open: the file is a regular one.
    const int status = fcntl(found.get(), F_GETFL);
    if (status < 0 || fcntl(found.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return PrivateFileLook::kFailed;
    fd = found.Release();
    return PrivateFileLook::kOpened;
}

int ClearForeignObject(int dir, const std::string& name, const struct stat& seen)
{
    struct stat now;
    if (fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    // A private file there now is another process's replacement (it may
    // even have the judged object's inode number, freed by its unlink).
    if (!SameObject(now, seen) || IsPrivateFile(now))
        return 0;
    if (!S_ISDIR(now.st_mode))
        return unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return 0;
    if (errno != ENOTEMPTY && errno != EEXIST)
        return -1;
    return MoveAside(dir, name);
}

int OpenPrivateFile(const std::string& path, int flags)
{
    ScopedFd dir(open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return -1;
    const std::string name = BaseName(path);
    const int access = flags & O_ACCMODE;
    for (int round = 0; round < kRounds; ++round) {
        int found = -1;
        struct stat seen;
        switch (OpenFoundPrivateFile(dir.get(), name, access, found, seen)) {
        case PrivateFileLook::kOpened:
            return found;
        case PrivateFileLook::kFailed:
            return -1;
        case PrivateFileLook::kChanged:
            continue;  // replaced meanwhile: judge again
        case PrivateFileLook::kMissing: {
            ScopedFd made(openat(dir.get(), name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 kPrivateMode));
            if (made.get() >= 0)
                return fchmod(made.get(), kPrivateMode) == 0 ? made.Release() : -1;
            if (errno != EEXIST)
                return -1;
            continue;  // made by someone else meanwhile: judge it
        }
        case PrivateFileLook::kForeign:
            break;
        }
        Logger::Log(4, kComponent, "[WARNING] utility(%d): '%s' is not this program's own file: replaced\n",
                    __LINE__, path.c_str());
        if (ClearForeignObject(dir.get(), name, seen) != 0) {
            const int error = errno;
            Logger::Log(3, kComponent, "[ERROR] utility(%d): cannot replace '%s': %s\n", __LINE__, path.c_str(),
                        strerror(error));
            errno = error;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}
