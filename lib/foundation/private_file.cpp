#include "foundation/private_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/locks.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/system_root.h"
#include "foundation/tmp_name_gen.h"

namespace {

const char kComponent[] = "utility_debug";
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kStagingMode = 0700;
// Looks at the name before replacing: a process of ours making the file at
// the same moment costs one; more mean someone keeps changing the name.
constexpr int kRounds = 8;
// Names tried for a staging folder or for moving a folder aside (each is
// 8 random characters, so only someone planting at them fails one).
constexpr int kFreshNameTries = 4;
// Moves into place: one without replacing, else one exchange; a user who
// empties the name between the two makes the exchange find nothing and
// costs one more pair. Each pair she wins is a race won twice in a row.
constexpr int kPlaceTries = 16;
// Where our processes take turns replacing objects at fixed names: a
// folder only root may write, so no other user can hold this lock.
const char kTurnLockFolder[] = "/var/run";
const char kTurnLockName[] = "tarnwell-fixed-names.lock";
// The staged file's name inside its folder.
const char kStagedName[] = "file";

bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves the folder `name` of from_dir aside to a fresh name in to_dir. 0 / -1.
int MoveAside(int from_dir, const std::string& name, int to_dir, const std::string& aside_base)
{
    for (int i = 0; i < kFreshNameTries; ++i) {
        const std::string aside = aside_base + "." + TmpNameGen::Instance().GenerateName().c_str();
        if (RenameWithoutReplacing(from_dir, name, to_dir, aside) == 0)
            return 0;
        if (errno == ENOENT)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Removes `name` of dir, whatever it is: a file or link is unlinked, an
// empty folder removed, a folder with entries moved aside to to_dir. 0 / -1.
int RemoveOrMoveAside(int dir, const std::string& name, bool is_dir, int to_dir, const std::string& aside_base)
{
    if (!is_dir)
        return unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return 0;
    if (errno != ENOTEMPTY && errno != EEXIST)
        return -1;
    return MoveAside(dir, name, to_dir, aside_base);
}

// The turn lock of our processes, held for the object's lifetime.
class TurnLock {
public:
    TurnLock()
    {
        const ScopedFd folder(open(SystemPath(kTurnLockFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (folder.get() < 0 || fstat(folder.get(), &st) != 0)
            return;
        if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022) != 0) {
            errno = EPERM;  // others could take the lock from us
            return;
        }
        ScopedFd file(openat(folder.get(), kTurnLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateMode));
        if (file.get() < 0 || FlockNoEintr(file.get(), LOCK_EX) != 0)
            return;
        fd_ = file.Release();
    }
    ~TurnLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TurnLock(const TurnLock&) = delete;
    TurnLock& operator=(const TurnLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A staging folder of ours in `dir` (fresh name, mode 0700), removed with
// the object; a file made in it is reachable by no one else.
class StagingFolder {
public:
    explicit StagingFolder(int dir) : dir_(dir)
    {
        for (int i = 0; i < kFreshNameTries && fd_.get() < 0; ++i) {
            name_ = std::string(".tarnwell-staging.") + TmpNameGen::Instance().GenerateName().c_str();
            fd_.Reset(MakeFolderAt(dir, name_, kStagingMode));
            if (fd_.get() < 0 && errno != EEXIST)
                break;
        }
    }
    ~StagingFolder()
    {
        if (fd_.get() >= 0)
            unlinkat(dir_, name_.c_str(), AT_REMOVEDIR);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    int fd() const { return fd_.get(); }

private:
    int dir_;
    std::string name_;
    ScopedFd fd_{-1};
};

// Makes our file holding `content` in a staging folder and puts it at
// `name` of dir in one step (see the header): the descriptor with `flags`'
// access mode, or -1 with errno (the name as it was). The caller holds the
// turn lock.
int PlaceNewFile(int dir, const std::string& name, int flags, const std::string& content)
{
    const StagingFolder staging(dir);
    if (staging.fd() < 0)
        return -1;
    ScopedFd made(openat(staging.fd(), kStagedName,
                         (flags & O_ACCMODE) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode));
    if (made.get() < 0 || fchmod(made.get(), kPrivateMode) != 0 ||
        (!content.empty() && !WriteAll(made.get(), content.data(), content.size()))) {
        const int error = errno;
        unlinkat(staging.fd(), kStagedName, 0);
        errno = error;
        return -1;
    }
    for (int i = 0; i < kPlaceTries; ++i) {
        if (RenameWithoutReplacing(staging.fd(), kStagedName, dir, name) == 0)
            return made.Release();
        if (errno != EEXIST)
            break;
        if (renameat2(staging.fd(), kStagedName, dir, name.c_str(), RENAME_EXCHANGE) == 0) {
            // What came out is in our folder now: nobody can swap it there.
            struct stat out;
            if (fstatat(staging.fd(), kStagedName, &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                RemoveOrMoveAside(staging.fd(), kStagedName, S_ISDIR(out.st_mode), dir, name) != 0)
                Logger::Log(3, kComponent, "[ERROR] utility(%d): cannot remove what was at '%s': %s\n", __LINE__,
                            name.c_str(), strerror(errno));
            return made.Release();
        }
        if (errno != ENOENT)
            break;  // ENOENT: emptied since the move was refused, try again
    }
    const int error = errno;
    unlinkat(staging.fd(), kStagedName, 0);
    errno = error;
    return -1;
}

}  // namespace

bool IsPrivateFile(const struct stat& st, PrivateUse use)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
           (use == PrivateUse::kLockOnly || st.st_nlink == 1);
}

PrivateFileLook OpenFoundPrivateFile(int dir, const std::string& name, int flags, int& fd, struct stat& seen,
                                     PrivateUse use)
{
    fd = -1;
    if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PrivateFileLook::kMissing : PrivateFileLook::kFailed;
    if (!IsPrivateFile(seen, use))
        return PrivateFileLook::kForeign;
    ScopedFd found(openat(dir, name.c_str(), (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (found.get() < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENXIO ? PrivateFileLook::kChanged
                                                                   : PrivateFileLook::kFailed;
    struct stat st;
    if (fstat(found.get(), &st) != 0)
        return PrivateFileLook::kFailed;
    if (!SameObject(st, seen) || !IsPrivateFile(st, use))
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
    if (!SameObject(now, seen) || IsPrivateFile(now, PrivateUse::kLockOnly))
        return 0;
    return RemoveOrMoveAside(dir, name, S_ISDIR(now.st_mode), dir, name);
}

int PutPrivateFile(int dir, const std::string& name, const std::string& content)
{
    const TurnLock turn;
    if (!turn.Held())
        return -1;
    return PlaceNewFile(dir, name, O_RDWR, content);
}

int OpenPrivateFile(const std::string& path, int flags, PrivateUse use)
{
    ScopedFd dir(open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return -1;
    const std::string name = BaseName(path);
    const int access = flags & O_ACCMODE;
    bool warned = false;
    for (int round = 0; round < kRounds; ++round) {
        int found = -1;
        struct stat seen;
        switch (OpenFoundPrivateFile(dir.get(), name, access, found, seen, use)) {
        case PrivateFileLook::kOpened:
            return found;
        case PrivateFileLook::kFailed:
            return -1;
        case PrivateFileLook::kChanged:
            continue;  // replaced meanwhile: judge again
        case PrivateFileLook::kMissing:
        case PrivateFileLook::kForeign:
            break;
        }
        // Ours to make: in turn with our other processes, so that a file of
        // ours, once at the name, is never moved out of it again.
        const TurnLock turn;
        if (!turn.Held()) {
            const int error = errno;
            Logger::Log(3, kComponent, "[ERROR] utility(%d): cannot take turns to make '%s': %s\n", __LINE__,
                        path.c_str(), strerror(error));
            errno = error;
            return -1;
        }
        switch (OpenFoundPrivateFile(dir.get(), name, access, found, seen, use)) {
        case PrivateFileLook::kOpened:
            return found;  // made by another process of ours meanwhile
        case PrivateFileLook::kFailed:
            return -1;
        case PrivateFileLook::kChanged:
            continue;
        case PrivateFileLook::kForeign:
            if (!warned)
                Logger::Log(4, kComponent, "[WARNING] utility(%d): '%s' is not this program's own file: replaced\n",
                            __LINE__, path.c_str());
            warned = true;
            break;
        case PrivateFileLook::kMissing:
            break;
        }
        const int made = PlaceNewFile(dir.get(), name, access, "");
        if (made >= 0)
            return made;
        const int error = errno;
        Logger::Log(3, kComponent, "[ERROR] utility(%d): cannot put this program's own file at '%s': %s\n",
                    __LINE__, path.c_str(), strerror(error));
        errno = error;
        return -1;
    }
    errno = EAGAIN;
    return -1;
}
