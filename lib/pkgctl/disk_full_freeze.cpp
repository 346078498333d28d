#include "pkgctl/disk_full_freeze.h"

#include "appliance/sdk/keyvalue.h"
#include "appliance/sdk/volume.h"
#include "foundation/fd_io.h"
#include "foundation/locks.h"
#include "foundation/logger.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/user_change_notices.h"
#include "pkgctl/user_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

pthread_mutex_t freeze_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

const char* const kComponent = "service_ctrl_debug";
// The list is a few lines; a longer one is read this far only.
const std::size_t kMaxListBytes = 1 << 20;

// freeze_mutex held for a scope.
class FreezeLock {
public:
    FreezeLock() { pthread_mutex_lock(&freeze_mutex); }
    ~FreezeLock() { pthread_mutex_unlock(&freeze_mutex); }
    FreezeLock(const FreezeLock&) = delete;
    FreezeLock& operator=(const FreezeLock&) = delete;
};

// The list's file, opened never through a link and never inherited.
int OpenList(int flags)
{
    return open(FreezeListPath().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool Flock(int fd, int operation)
{
    if (FlockNoEintr(fd, operation) == 0)
        return true;
    Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): flock failed: %s\n", __LINE__, strerror(errno));
    return false;
}

// The leading entries of the open list: decimal numbers, one per line, up
// to the first line that is not one.
std::vector<uint64_t> ReadEntries(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.size() < kMaxListBytes && (n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<uint64_t> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        uint64_t value = 0;
        bool number = end > start;
        for (std::size_t i = start; number && i < end; ++i) {
            const char c = text[i];
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            number = c >= '0' && c <= '9' && value <= (UINT64_MAX - digit) / 10;
            value = value * 10 + digit;
        }
        if (!number)
            break;
        entries.push_back(value);
        start = end + 1;
    }
    return entries;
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

bool IsViewFrozen(uint64_t view_id)
{
    if (!VLIBCFileExist(FreezeListPath().c_str()))
        return false;
    FreezeLock lock;
    ScopedFd list(OpenList(O_RDONLY));
    if (list.get() < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): open file '%s' failed: %s\n", __LINE__,
                    FreezeListPath().c_str(), strerror(errno));
        return false;
    }
    if (!Flock(list.get(), LOCK_EX))
        return false;
    bool frozen = false;
    for (uint64_t entry : ReadEntries(list.get())) {
        if (entry == view_id || entry == 0) {
            frozen = true;
            break;
        }
    }
    Flock(list.get(), LOCK_UN);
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
        ScopedFd list(OpenList(O_WRONLY | O_APPEND | O_CREAT));
        if (list.get() < 0) {
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): open file '%s' failed: %s\n", __LINE__,
                        FreezeListPath().c_str(), strerror(errno));
        } else if (Flock(list.get(), LOCK_EX)) {
            const std::string line = std::to_string(view_id) + "\n";
            if (!WriteAll(list.get(), line.data(), line.size()))
                Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): write '%s' failed: %s\n", __LINE__,
                            FreezeListPath().c_str(), strerror(errno));
            Flock(list.get(), LOCK_UN);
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
    if (!VLIBCFileExist(FreezeListPath().c_str()))
        return;
    FreezeLock lock;
    ScopedFd list(OpenList(O_RDONLY));
    if (list.get() < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): failed to open '%s'\n", __LINE__,
                    FreezeListPath().c_str());
        return;
    }
    if (!Flock(list.get(), LOCK_EX))
        return;
    for (uint64_t view_id : ReadEntries(list.get())) {
        Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): disk full view_id %llu now...\n", __LINE__,
                    static_cast<unsigned long long>(view_id));
        std::string path;
        if (view_id == 0) {
            if (GetDBVolume(path) < 0)
                continue;
        } else {
            UserInfo owner;
            if (UserManager::GetUserByDefaultView(view_id, owner) < 1) {
                Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): view_id %llu not found a match user\n",
                            __LINE__, static_cast<unsigned long long>(view_id));
                continue;
            }
            path = owner.watch_path;
        }
        int number = 0;
        if (VolumeOf(path, number))
            volumes.push_back(number);
    }
    Flock(list.get(), LOCK_UN);
}
