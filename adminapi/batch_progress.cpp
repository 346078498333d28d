#include "adminapi/batch_progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "adminapi/handler_log.h"
#include "foundation/private_file.h"
#include "foundation/system_root.h"

namespace {

const char kKeyFile[] = "/tmp/pelq_batch_shm";
const char kLockFile[] = "/tmp/pelq_batch_all";
constexpr int kKeyProject = 'S';
// Only the web server's own processes read or write the progress.
constexpr mode_t kProgressMode = 0600;
// Longest status word read back ("enabling", "disabling").
constexpr int kStatusWordBytes = 32;

// The key file, ours (foundation/private_file.h): a file another user
// made first (and may hold a flock on) is replaced. -1 when it cannot be
// opened.
int OpenKeyFile()
{
    return OpenPrivateFile(SystemPath(kKeyFile), O_RDONLY, PrivateUse::kLockOnly);
}

// Rounds of clearing the key and making ours there: a user who makes her
// segment again at each removal costs a round; we win when she does not
// get hers in first, which she cannot keep doing for long.
constexpr int kClaimRounds = 8;

// The key of the progress segment, from our own key file; -1 when the
// key file cannot be made or ftok fails.
key_t BatchKey()
{
    // Made ours first: the key is taken from the file's inode, which no
    // other user can then replace (the folder is sticky).
    const int fd = OpenKeyFile();
    if (fd < 0)
        return -1;
    close(fd);
    return ftok(SystemPath(kKeyFile).c_str(), kKeyProject);
}

// Segment `id` was made by this program's user, is owned by it, has mode
// 0600 and the progress's size: only then was it made to be the progress.
bool IsOwnSegment(int id)
{
    struct shmid_ds facts;
    if (shmctl(id, IPC_STAT, &facts) != 0)
        return false;
    const uid_t self = geteuid();
    return facts.shm_perm.cuid == self && facts.shm_perm.uid == self &&
           (facts.shm_perm.mode & 0777) == kProgressMode && facts.shm_segsz == kBatchSegmentBytes;
}

// The id of our segment at the key (made, IPC_EXCL, when missing with
// `create`); -1 when there is none or it cannot be made. Any other segment
// at the key (another user's, or one of ours with other access bits) is
// removed first: the key is ours, and a segment there that we did not make
// as the progress would hide it (the writer could not make its own, the
// readers would read idle). Removing frees the key at once; whoever has it
// attached keeps the memory until they detach.
int OwnSegmentId(bool create)
{
    const key_t key = BatchKey();
    if (key == -1)
        return -1;
    for (int round = 0; round < kClaimRounds; ++round) {
        // Size 0: found whatever its size, so a small one is removed too.
        const int found = shmget(key, 0, 0);
        if (found >= 0) {
            if (IsOwnSegment(found))
                return found;
            if (shmctl(found, IPC_RMID, nullptr) != 0 && errno != EINVAL && errno != EIDRM)
                return -1;
        } else if (errno != ENOENT) {
            return -1;
        }
        if (!create)
            return -1;
        const int made = shmget(key, kBatchSegmentBytes, IPC_CREAT | IPC_EXCL | kProgressMode);
        if (made >= 0 || errno != EEXIST)
            return made;
        // Someone made one at the key meanwhile: judge it.
    }
    return -1;
}

// false only when the run lock is free: no batch child holds it any more.
// A lock that cannot be tried is taken as held, so nothing is removed on a
// guess.
bool BatchIsLive()
{
    const int fd = OpenKeyFile();
    if (fd < 0)
        return true;
    const bool unheld = FlockNoEintr(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);  // drops the lock just taken, if any
    return !unheld;
}

}  // namespace

int GetBatchShmId(bool create)
{
    const key_t key = BatchKey();
    if (key == -1)
        return -1;
    return shmget(key, kBatchSegmentBytes, create ? IPC_CREAT | kProgressMode : 0);
}

BatchLock::BatchLock() : FileLock(OpenPrivateFile(SystemPath(kLockFile), O_RDONLY, PrivateUse::kLockOnly)) {}

BatchRunLock::BatchRunLock() : fd_(OpenKeyFile())
{
    held_ = fd_ >= 0 && FlockNoEintr(fd_, LOCK_EX | LOCK_NB) == 0;
}

BatchRunLock::~BatchRunLock()
{
    Release();
}

void BatchRunLock::Release()
{
    if (held_)
        FlockNoEintr(fd_, LOCK_UN);
    held_ = false;
    Abandon();
}

void BatchRunLock::Abandon()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    held_ = false;
}

int ReadBatchStatusLocked(std::string& status, int& done, int& total)
{
    const int id = OwnSegmentId(false);
    if (id < 0)
        return -1;
    if (!BatchIsLive()) {
        shmctl(id, IPC_RMID, nullptr);
        return -1;
    }
    void* segment = shmat(id, nullptr, SHM_RDONLY);
    if (segment == reinterpret_cast<void*>(-1))
        return -1;
    char text[kBatchSegmentBytes];
    std::memcpy(text, segment, sizeof text);
    shmdt(segment);
    text[sizeof text - 1] = '\0';

    char word[kStatusWordBytes];
    if (std::sscanf(text, "%31s %d %d", word, &done, &total) != 3)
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

int WriteBatchStatusLocked(const std::string& status, int done, int total)
{
    const int id = OwnSegmentId(true);
    if (id < 0)
        return -1;
    void* segment = shmat(id, nullptr, 0);
    if (segment == reinterpret_cast<void*>(-1))
        return -1;
    std::snprintf(static_cast<char*>(segment), kBatchSegmentBytes, "%s %d %d", status.c_str(), done, total);
    shmdt(segment);
    return 0;
}

int RemoveBatchSegment(BatchRunLock* run)
{
    BatchLock lock;
    if (!lock.Locked()) {
        HandlerSyslog(__LINE__, "open fail");
        return -1;
    }
    int rc = 0;
    const int id = OwnSegmentId(false);
    if (id < 0) {
        HandlerSyslog(__LINE__, "get id fail");
        rc = -1;
    } else if (shmctl(id, IPC_RMID, nullptr) != 0) {
        HandlerSyslog(__LINE__, "delete fail");
        rc = -1;
    }
    if (run)
        run->Release();
    return rc;
}
