#include "adminapi/batch_progress.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "adminapi/handler_log.h"
#include "foundation/process_facts.h"
#include "foundation/system_root.h"

namespace {

const char kKeyFile[] = "/tmp/pelq_batch_shm";
const char kLockFile[] = "/tmp/pelq_batch_all";
constexpr int kKeyProject = 'S';
// Only the web server's own processes read or write the progress.
constexpr mode_t kProgressMode = 0600;
// Longest status word read back ("enabling", "disabling").
constexpr int kStatusWordBytes = 32;

// A process that has ended, also one that is a zombie not yet reaped.
bool HasEnded(pid_t pid)
{
    ProcessFacts facts;
    return !ReadProcessFacts(pid, facts) || facts.state == 'Z' || facts.state == 'X';
}

}  // namespace

int GetBatchShmId(bool create)
{
    const std::string key_file = SystemPath(kKeyFile);
    struct stat st;
    if (stat(key_file.c_str(), &st) != 0) {
        int fd = open(key_file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kProgressMode);
        if (fd < 0)
            return -1;
        close(fd);
    }
    key_t key = ftok(key_file.c_str(), kKeyProject);
    if (key < 0)
        return -1;
    return shmget(key, kBatchSegmentBytes, create ? IPC_CREAT | kProgressMode : 0);
}

BatchLock::BatchLock() : FileLock(SystemPath(kLockFile), kProgressMode) {}

int ReadBatchStatusLocked(std::string& status, int& done, int& total)
{
    const int id = GetBatchShmId(false);
    if (id < 0)
        return -1;
    void* segment = shmat(id, nullptr, SHM_RDONLY);
    if (segment == reinterpret_cast<void*>(-1))
        return -1;
    char text[kBatchSegmentBytes];
    std::memcpy(text, segment, sizeof text);
    shmdt(segment);
    text[sizeof text - 1] = '\0';

    char word[kStatusWordBytes];
    int writer = 0;
    const int fields = std::sscanf(text, "%31s %d %d %d", word, &done, &total, &writer);
    if (fields < 3)
        return -1;
    if (fields == 4 && HasEnded(writer))
        return -1;
    status = word;
    return 0;
}

int ReadBatchStatus(std::string& status, int& done, int& total)
{
    BatchLock lock;
    if (!lock.Locked())
        return -1;
    return ReadBatchStatusLocked(status, done, total);
}

int WriteBatchStatusLocked(const std::string& status, int done, int total, pid_t writer)
{
    const int id = GetBatchShmId(true);
    if (id < 0)
        return -1;
    void* segment = shmat(id, nullptr, 0);
    if (segment == reinterpret_cast<void*>(-1))
        return -1;
    std::snprintf(static_cast<char*>(segment), kBatchSegmentBytes, "%s %d %d %d", status.c_str(), done, total,
                  static_cast<int>(writer));
    shmdt(segment);
    return 0;
}

int RemoveBatchSegment()
{
    BatchLock lock;
    if (!lock.Locked()) {
        HandlerSyslog(__LINE__, "open fail");
        return -1;
    }
    const int id = GetBatchShmId(false);
    if (id < 0) {
        HandlerSyslog(__LINE__, "get id fail");
        return -1;
    }
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        HandlerSyslog(__LINE__, "delete fail");
        return -1;
    }
    return 0;
}
