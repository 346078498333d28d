#include "content/restore_progress.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "content/restore_syslog.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/locks.h"
#include "foundation/path.h"
#include "foundation/private_file.h"
#include "foundation/system_root.h"
#include "foundation/temp_path.h"

namespace {

// A line longer than this (less its NUL) is read in pieces, none of which
// is taken as a whole line.
constexpr size_t kLineBufferSize = 512;
// The owner may release and another claimant re-make the file between our
// open and our lock; each time we look again, a bounded number of times.
constexpr int kMaxOpenTries = 8;
// Only this program reads it: no other user may open it to hold its lock.
constexpr mode_t kProgressFileMode = 0600;

enum OpenResult { kOpened, kNoFile, kForeign, kOpenFailed, kLockFailed };

std::string FormatRecord(const RestoreProgress& progress)
{
    char text[160];
    int n = snprintf(text, sizeof text, "status = %d\ntotal = %u\ncurrent = %u\npid = %d\n", progress.status,
                     progress.total, progress.current, static_cast<int>(getpid()));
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
        else if (strcmp(key, "pid") == 0)
            progress.pid = static_cast<int>(value);
    }
    fclose(in);
}

bool ProcessRunning(int pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// A record without a pid was not written by a claimant of ours (say, by an
// earlier version of the package): nobody can release it, so it is free.
bool OwnedByAnother(const RestoreProgress& held)
{
    return held.pid != static_cast<int>(getpid()) && ProcessRunning(held.pid);
}

bool WriteAll(int fd, const std::string& text)
{
    return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

bool Rewrite(int fd, const std::string& text)
{
    return ftruncate(fd, 0) == 0 && WriteAll(fd, text);
}

// The progress file's name in its folder, held open while a call works
// on it.
struct ProgressName {
    explicit ProgressName(const std::string& path)
        : path(path), name(BaseName(path)), dir(open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    const std::string& path;
    const std::string name;
    ScopedFd dir;
};

// Makes the file appear already holding text: written under a new name in
// the same folder and moved into place without replacing, so no reader or
// claimant ever finds it empty, nor with a second link. 0 made, 1
// something is already at the name, -1 failure.
int PublishNew(const ProgressName& at, const std::string& text)
{
    ustring staged;
    const int fd = FSCreateTempFile(DirName(at.path), staged);
    if (fd < 0)
        return -1;
    bool written = fchmod(fd, kProgressFileMode) == 0 && WriteAll(fd, text);
    written = close(fd) == 0 && written;
    if (written && RenameWithoutReplacing(at.dir.get(), BaseName(staged.c_str()), at.dir.get(), at.name) == 0)
        return 0;
    const int result = written && errno == EEXIST ? 1 : -1;
    unlink(staged.c_str());
    return result;
}

// Opens the progress file and takes its flock; the locked file is then
// still the one at the name. kForeign (with `seen`) when something else is
// there: it is neither opened nor locked.
OpenResult OpenLocked(const ProgressName& at, int flags, int& fd, struct stat& seen)
{
    if (at.dir.get() < 0)
        return kOpenFailed;
    for (int i = 0; i < kMaxOpenTries; ++i) {
        switch (OpenFoundPrivateFile(at.dir.get(), at.name, flags, fd, seen)) {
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

void Unlock(int fd)
{
    FlockNoEintr(fd, LOCK_UN);
    close(fd);
}

// Puts text into the progress file, making it when it is missing, taking
// it over when its owner is gone and replacing whatever else is at the
// name. 0 done, 1 another running process owns it (untouched), -1 failure
// (logged).
int StoreRecord(const std::string& path, const std::string& text)
{
    const ProgressName at(path);
    for (int i = 0; i < kMaxOpenTries; ++i) {
        int fd = -1;
        struct stat seen;
        const OpenResult opened = OpenLocked(at, O_RDWR, fd, seen);
        if (opened == kNoFile) {
            const int made = PublishNew(at, text);
            if (made == 0)
                return 0;
            if (made == 1)
                continue;  // made by someone else meanwhile: look at it
            break;
        }
        if (opened == kForeign) {
            RestoreSyslog(__LINE__, "'%s' is not a progress file of ours: replaced.\n", path.c_str());
            if (ClearForeignObject(at.dir.get(), at.name, seen) != 0) {
                RestoreSyslog(__LINE__, "Failed to replace '%s'. %s\n", path.c_str(), strerror(errno));
                return -1;
            }
            continue;
        }
        if (opened == kLockFailed) {
            RestoreSyslog(__LINE__, "Failed to lock '%s'.\n", path.c_str());
            return -1;
        }
        if (opened != kOpened)
            break;
        RestoreProgress held;
        ParseRecord(fd, held);
        if (OwnedByAnother(held)) {
            Unlock(fd);
            return 1;
        }
        const bool written = Rewrite(fd, text);
        Unlock(fd);
        if (written)
            return 0;
        break;
    }
    RestoreSyslog(__LINE__, "Failed to open progress file '%s'.\n", path.c_str());
    return -1;
}

}  // namespace

std::string RestoreProgressPath()
{
    return SystemPath("/tmp/pelq_restore_progress");
}

int ClaimProgress(const std::string& path, const RestoreProgress& first)
{
    return StoreRecord(path, FormatRecord(first));
}

int WriteProgress(const std::string& path, const RestoreProgress& progress)
{
    int stored = StoreRecord(path, FormatRecord(progress));
    if (stored == 1)
        RestoreSyslog(__LINE__, "Progress file '%s' belongs to another running restore.\n", path.c_str());
    return stored == 0 ? 0 : -1;
}

int ReadProgress(const std::string& path, RestoreProgress& progress)
{
    const ProgressName at(path);
    int fd = -1;
    struct stat seen;
    switch (OpenLocked(at, O_RDONLY, fd, seen)) {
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
    int fd = -1;
    struct stat seen;
    switch (OpenLocked(at, O_RDONLY, fd, seen)) {
    case kOpened: break;
    case kNoFile: return 0;
    case kForeign:
        // Not ours to remove; the next claim replaces it.
        RestoreSyslog(__LINE__, "'%s' is not a progress file of ours: left.\n", path.c_str());
        return 0;
    case kLockFailed: RestoreSyslog(__LINE__, "Failed to lock '%s'.\n", path.c_str()); return -1;
    case kOpenFailed: RestoreSyslog(__LINE__, "Failed to open progress file '%s'.\n", path.c_str()); return -1;
    }
    RestoreProgress held;
    ParseRecord(fd, held);
    if (held.pid != static_cast<int>(getpid())) {
        Unlock(fd);
        return 1;
    }
    // Removed while locked: a claimant waiting for the lock then finds the
    // name gone and makes a new file.
    const int result = unlinkat(at.dir.get(), at.name.c_str(), 0) == 0 ? 0 : -1;
    if (result != 0)
        RestoreSyslog(__LINE__, "Failed to remove progress file '%s'. %s\n", path.c_str(), strerror(errno));
    Unlock(fd);
    return result;
}
