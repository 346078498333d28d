#include "content/restore_progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "content/restore_syslog.h"
#include "foundation/fd_io.h"
#include "foundation/locks.h"
#include "foundation/path.h"
#include "foundation/private_file.h"
#include "foundation/system_root.h"

namespace {

// A line longer than this (less its NUL) is read in pieces, none of which
// is taken as a whole line.
constexpr size_t kLineBufferSize = 512;
// The file may be released and claimed anew between a reader's open and its
// lock; each time it looks again, a bounded number of times.
constexpr int kMaxOpenTries = 8;
// The restore lock: in a folder only root may write, never removed.
const char kRestoreLockFile[] = "/var/run/tarnwell-restore.lock";
// A reader looks at the lock for an instant (RestoreRuns); a claim that
// meets only such a look tries again, 100 ms in all, far above one look.
constexpr int kClaimTries = 20;
constexpr auto kClaimPause = std::chrono::milliseconds(5);

enum OpenResult { kOpened, kNoFile, kForeign, kOpenFailed, kLockFailed };

// The claim this process holds: the restore lock and its progress file.
struct Claim {
    int lock = -1;
    int file = -1;
    std::string path;
    pid_t owner = -1;  // a forked child holds copies, not the claim
};
Claim g_claim;

bool Claimed(const std::string& path)
{
    return g_claim.file >= 0 && g_claim.owner == getpid() && g_claim.path == path;
}

std::string FormatRecord(const RestoreProgress& progress)
{
    char text[128];
    int n = snprintf(text, sizeof text, "status = %d\ntotal = %u\ncurrent = %u\n", progress.status,
                     progress.total, progress.current);
    return std::string(text, static_cast<size_t>(n));
}

// Fills the fields whose keys appear in the file behind fd (read from its
// start; fd stays open).
void ParseRecord(int fd, RestoreProgress& progress)
{
    int copy = dup(fd);
    if (copy < 0)
        return;
    FILE* in = fdopen(copy, "r");
    if (!in) {
        close(copy);
        return;
    }
    rewind(in);
    char line[kLineBufferSize];
    while (fgets(line, sizeof line, in)) {
        char key[128];  // "%127s" below: a longer word is no key
        unsigned value = 0;
        if (sscanf(line, "%127s = %u", key, &value) != 2)
            continue;
        if (strcmp(key, "status") == 0)
            progress.status = static_cast<int>(value);
        else if (strcmp(key, "total") == 0)
            progress.total = value;
        else if (strcmp(key, "current") == 0)
            progress.current = value;
    }
    fclose(in);
}

// The progress file's name in its folder, held open while a call works
// on it.
struct ProgressName {
    explicit ProgressName(const std::string& path)
        : name(BaseName(path)), dir(open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    const std::string name;
    ScopedFd dir;
};

// Opens our progress file and takes its flock; the locked file is then
// still the one at the name. kForeign when something else is there: it is
// neither opened nor locked.
OpenResult OpenLocked(const ProgressName& at, int& fd)
{
    if (at.dir.get() < 0)
        return kOpenFailed;
    for (int i = 0; i < kMaxOpenTries; ++i) {
        struct stat seen;
        switch (OpenFoundPrivateFile(at.dir.get(), at.name, O_RDONLY, fd, seen)) {
        case PrivateFileLook::kMissing: return kNoFile;
        case PrivateFileLook::kForeign: return kForeign;
        case PrivateFileLook::kFailed: return kOpenFailed;
        case PrivateFileLook::kChanged: continue;
        case PrivateFileLook::kOpened: break;
        }
        if (FlockNoEintr(fd, LOCK_EX) != 0) {
            close(fd);
            return kLockFailed;
        }
        struct stat current;
        if (fstatat(at.dir.get(), at.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            current.st_dev == seen.st_dev && current.st_ino == seen.st_ino)
            return kOpened;
        close(fd);  // released (or replaced) meanwhile: look again
    }
    return kOpenFailed;
}

// Whether a restore holds the lock: the file that a killed restore left
// behind is no running restore. Where the lock cannot be looked at, the
// file decides.
bool RestoreRuns()
{
    const ScopedFd lock(OpenPrivateFile(SystemPath(kRestoreLockFile), O_RDONLY, PrivateUse::kLockOnly));
    if (lock.get() < 0 || FlockNoEintr(lock.get(), LOCK_SH | LOCK_NB) != 0)
        return true;
    return false;  // the look ends with the descriptor
}

void Unlock(int fd)
{
    FlockNoEintr(fd, LOCK_UN);
    close(fd);
}

// Rewrites the claimed file under its flock. 0 / -1 (errno).
int Rewrite(int fd, const std::string& text)
{
    if (FlockNoEintr(fd, LOCK_EX) != 0)
        return -1;
    const bool written = ftruncate(fd, 0) == 0 &&
                         pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    const int error = errno;
    FlockNoEintr(fd, LOCK_UN);
    errno = error;
    return written ? 0 : -1;
}

void EndClaim()
{
    close(g_claim.file);
    close(g_claim.lock);  // lets go of the restore lock
    g_claim = Claim();
}

}  // namespace

std::string RestoreProgressPath()
{
    return SystemPath("/tmp/pelq_restore_progress");
}

int ClaimProgress(const std::string& path, const RestoreProgress& first)
{
    const std::string record = FormatRecord(first);
    if (Claimed(path))
        return Rewrite(g_claim.file, record) == 0 ? 0 : -1;
    ScopedFd lock(OpenPrivateFile(SystemPath(kRestoreLockFile), O_RDONLY, PrivateUse::kLockOnly));
    if (lock.get() < 0) {
        RestoreSyslog(__LINE__, "Failed to open the restore lock '%s'. %s\n", SystemPath(kRestoreLockFile).c_str(),
                      strerror(errno));
        return -1;
    }
    if (FlockWithin(lock.get(), LOCK_EX, kClaimTries, kClaimPause) != 0) {
        if (errno == EWOULDBLOCK)
            return 1;
        RestoreSyslog(__LINE__, "Failed to lock '%s'.\n", SystemPath(kRestoreLockFile).c_str());
        return -1;
    }
    const ProgressName at(path);
    const int file = at.dir.get() < 0 ? -1 : PutPrivateFile(at.dir.get(), at.name, record);
    if (file < 0) {
        RestoreSyslog(__LINE__, "Failed to open progress file '%s'. %s\n", path.c_str(), strerror(errno));
        return -1;  // the lock goes with its descriptor
    }
    g_claim.lock = lock.Release();
    g_claim.file = file;
    g_claim.path = path;
    g_claim.owner = getpid();
    return 0;
}

int WriteProgress(const std::string& path, const RestoreProgress& progress)
{
    if (!Claimed(path)) {
        RestoreSyslog(__LINE__, "Progress file '%s' is not this restore's.\n", path.c_str());
        return -1;
    }
    if (Rewrite(g_claim.file, FormatRecord(progress)) != 0) {
        RestoreSyslog(__LINE__, "Failed to write progress file '%s'. %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

int ReadProgress(const std::string& path, RestoreProgress& progress)
{
    if (!RestoreRuns())
        return -1;  // a killed restore's file: no restore runs
    const ProgressName at(path);
    int fd = -1;
    switch (OpenLocked(at, fd)) {
    case kOpened: break;
    case kNoFile: return -1;  // no restore runs
    case kForeign:
        RestoreSyslog(__LINE__, "'%s' is not a progress file of ours: no restore is taken to run.\n", path.c_str());
        return -1;
    case kLockFailed: RestoreSyslog(__LINE__, "Failed to lock '%s'.\n", path.c_str()); return -1;
    case kOpenFailed: RestoreSyslog(__LINE__, "Failed to open progress file '%s'.\n", path.c_str()); return -1;
    }
    ParseRecord(fd, progress);
    Unlock(fd);
    return 0;
}

int ReleaseProgress(const std::string& path)
{
    const ProgressName at(path);
    if (!Claimed(path)) {
        struct stat seen;
        const bool ours = at.dir.get() >= 0 &&
                          fstatat(at.dir.get(), at.name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
                          IsPrivateFile(seen);
        return ours ? 1 : 0;
    }
    // Removed under the file's flock, so no reader is in the middle of it;
    // only the very file this claim made (no one else can replace it).
    int result = -1;
    struct stat made, current;
    if (at.dir.get() >= 0 && FlockNoEintr(g_claim.file, LOCK_EX) == 0 && fstat(g_claim.file, &made) == 0) {
        if (fstatat(at.dir.get(), at.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
            current.st_dev != made.st_dev || current.st_ino != made.st_ino)
            result = 0;  // gone already
        else
            result = unlinkat(at.dir.get(), at.name.c_str(), 0) == 0 ? 0 : -1;
    }
    if (result != 0)
        RestoreSyslog(__LINE__, "Failed to remove progress file '%s'. %s\n", path.c_str(), strerror(errno));
    EndClaim();
    return result;
}
