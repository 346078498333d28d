#include "pkgctl/disk_full_freeze.h"

#include "appliance/sdk/volume.h"
#include "foundation/fd_io.h"
#include "foundation/locks.h"
#include "foundation/logger.h"
#include "foundation/private_file.h"
#include "foundation/trusted_file.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/user_change_notices.h"
#include "pkgctl/user_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

pthread_mutex_t freeze_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

const char* const kComponent = "service_ctrl_debug";

// freeze_mutex held for a scope.
class FreezeLock {
public:
    FreezeLock() { pthread_mutex_lock(&freeze_mutex); }
    ~FreezeLock() { pthread_mutex_unlock(&freeze_mutex); }
    FreezeLock(const FreezeLock&) = delete;
    FreezeLock& operator=(const FreezeLock&) = delete;
};

// Root's alone: a user who could open the list could hold a flock on it.
constexpr mode_t kListMode = 0600;
// Tries of the list's flock, kLockPause apart: ours hold it for one read or
// one appended line, far less than the whole bound (about a second); a
// holder beyond it is not ours (a descriptor opened while the list was
// wider).
constexpr int kLockTries = 100;
constexpr auto kLockPause = std::chrono::milliseconds(10);

void LogUntrusted(int line, const std::string& path)
{
    Logger::Log(4, kComponent,
                "[WARNING] service-ctrl(%d): '%s' is not root's regular file: neither used nor removed\n", line,
                path.c_str());
}

// A list made wider than 0600 (an older build made it 0644) is made root's
// alone, so no one can open it from now on. Never a file with a second
// link: that mode would be another file's too.
void Tighten(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_mode & 077) == 0 || st.st_nlink != 1)
        return;
    if (fchmod(fd, kListMode) == 0)
        Logger::Log(6, kComponent, "[INFO] service-ctrl(%d): '%s' made root's alone (was %03o)\n", __LINE__,
                    FreezeListPath().c_str(), static_cast<unsigned>(st.st_mode & 0777));
}

// The list's file when it is root's (never through a link, never
// inherited), tightened; -1 with errno ENOENT when there is none, EPERM
// (logged) when something else is at the name.
int OpenList(int flags)
{
    const int fd = OpenTrustedFile(FreezeListPath(), flags);
    if (fd < 0 && errno == EPERM)
        LogUntrusted(__LINE__, FreezeListPath());
    if (fd >= 0)
        Tighten(fd);
    return fd;
}

// The list for appending: root's own file (foundation/private_file.h),
// made when missing; whatever a user put at the name (her file, her link,
// her folder) is replaced, so her object cannot keep a freeze from being
// recorded. Root's list from an older build is tightened first, so it is
// kept with its entries.
int OpenListForAppend()
{
    {
        ScopedFd tightened(OpenList(O_RDONLY));
    }
    ScopedFd list(OpenPrivateFile(FreezeListPath(), O_WRONLY));
    if (list.get() < 0)
        return -1;
    const int status = fcntl(list.get(), F_GETFL);
    if (status < 0 || fcntl(list.get(), F_SETFL, status | O_APPEND) != 0)
        return -1;
    return list.Release();
}

// The list's exclusive flock, tried without waiting up to the bound. false
// (logged) when it was not taken: the caller goes on without it, as each
// line is appended by one small write, which a reader sees whole or not
// at all; so no one who holds it can hold a request or keep a freeze out.
bool LockList(int fd)
{
    if (FlockWithin(fd, LOCK_EX, kLockTries, kLockPause) == 0)
        return true;
    Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): flock failed: %s (going on without it)\n", __LINE__,
                strerror(errno));
    return false;
}

void UnlockList(int fd)
{
    if (FlockNoEintr(fd, LOCK_UN) != 0)
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): flock failed: %s\n", __LINE__, strerror(errno));
}

// Holds the list's lock (when LockList took it) for a scope.
class ListLock {
public:
    explicit ListLock(int fd) : fd_(fd), held_(LockList(fd)) {}
    ~ListLock()
    {
        if (held_)
            UnlockList(fd_);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    int fd_;
    bool held_;
};

// Calls `visit` with each leading entry of the open list (decimal numbers,
// one per line, up to the first line that is not one, the last line's end
// optional) until it returns false. The list is read to its end piece by
// piece, so no entry is cut or missed however long the list grows.
template <class Visit>
void ForEachEntry(int fd, Visit visit)
{
    char buffer[4096];
    uint64_t value = 0;
    bool digits = false;  // the current line has digits so far
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A line read in part is no entry.
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): read '%s' failed: %s\n", __LINE__,
                        FreezeListPath().c_str(), strerror(errno));
            return;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!digits || !visit(value))
                    return;
                value = 0;
                digits = false;
                continue;
            }
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (c < '0' || c > '9' || value > (UINT64_MAX - digit) / 10)
                return;
            value = value * 10 + digit;
            digits = true;
        }
    }
    if (digits)
        visit(value);
}

// The volume number holding `path`; false when the platform cannot tell.
bool VolumeOf(const std::string& path, int& number)
{
    if (VolumePathParse(path.c_str(), &number) <= 0)
        return false;
    Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): resolve path: '%s' -> '%d'\n", __LINE__, path.c_str(),
                number);
    return true;
}

}  // namespace

bool HasFreezeList()
{
    ScopedFd list(OpenList(O_RDONLY));
    return list.get() >= 0;
}

void RemoveFreezeList(const std::string& path)
{
    if (RemoveTrustedFile(path) == TrustedFileState::kUntrusted)
        LogUntrusted(__LINE__, path);
}

bool IsViewFrozen(uint64_t view_id)
{
    FreezeLock lock;
    ScopedFd list(OpenList(O_RDONLY));
    if (list.get() < 0 && (errno == ENOENT || errno == EPERM))
        return false;
    if (list.get() < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): open file '%s' failed: %s\n", __LINE__,
                    FreezeListPath().c_str(), strerror(errno));
        return false;
    }
    ListLock locked(list.get());
    bool frozen = false;
    ForEachEntry(list.get(), [&](uint64_t entry) {
        frozen = entry == view_id || entry == 0;
        return !frozen;
    });
    return frozen;
}

void FreezeView(uint64_t view_id, bool stop_client)
{
    if (IsViewFrozen(view_id)) {
        Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): view id %llu is already in freeze mode\n", __LINE__,
                    static_cast<unsigned long long>(view_id));
        return;
    }
    {
        FreezeLock lock;
        ScopedFd list(OpenListForAppend());
        if (list.get() < 0) {
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): open file '%s' failed: %s\n", __LINE__,
                        FreezeListPath().c_str(), strerror(errno));
        } else {
            ListLock locked(list.get());
            // One write: a line appended without the lock still never mixes.
            const std::string line = std::to_string(view_id) + "\n";
            if (!WriteAll(list.get(), line.data(), line.size()))
                Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): write '%s' failed: %s\n", __LINE__,
                            FreezeListPath().c_str(), strerror(errno));
        }
    }
    if (!stop_client)
        return;
    Logger::Log(6, kComponent, "[INFO] service-ctrl(%d): Try to stop native client......\n", __LINE__);
    const int sent = SendToClientDaemon(MakeStopMessage());
    if (sent == kClientDaemonUnreachable)
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): connect to peerlinkd failed\n", __LINE__);
    else if (sent < 0)
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): send to peerlinkd failed\n", __LINE__);
    if (sent < 0)
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): send stop to native client failed\n", __LINE__);
}

void GetFrozenVolumes(std::list<int>& volumes)
{
    volumes.clear();
    FreezeLock lock;
    ScopedFd list(OpenList(O_RDONLY));
    if (list.get() < 0 && (errno == ENOENT || errno == EPERM))
        return;
    if (list.get() < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): failed to open '%s'\n", __LINE__,
                    FreezeListPath().c_str());
        return;
    }
    ListLock locked(list.get());
    ForEachEntry(list.get(), [&](uint64_t view_id) {
        Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): disk full view_id %llu now...\n", __LINE__,
                    static_cast<unsigned long long>(view_id));
        std::string path;
        if (view_id == 0) {
            if (GetDBVolume(path) < 0)
                return true;
        } else {
            UserInfo owner;
            if (UserManager::GetUserByDefaultView(view_id, owner) < 1) {
                Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): view_id %llu not found a match user\n",
                            __LINE__, static_cast<unsigned long long>(view_id));
                return true;
            }
            path = owner.watch_path;
        }
        int number = 0;
        if (VolumeOf(path, number))
            volumes.push_back(number);
        return true;
    });
}
