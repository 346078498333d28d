// The progress of a batch enabling or disabling, published by the batch
// child in a 1024-byte System V shared-memory segment and read by later
// requests. The segment's key comes from ftok(SystemPath("/tmp/
// pelq_batch_shm"), 'S'); every write, read and removal holds an exclusive
// flock on SystemPath("/tmp/pelq_batch_all"). The text is "%s %d %d":
// status word, users handled before this update, total users.
//
// A batch is live while its run lock is held: an exclusive flock on the
// key file that the parent takes before the fork and the child keeps until
// its segment is gone, so the kernel drops it when the child ends however
// it ends, and a pid reused since cannot keep a dead batch running.
//
// The key file, the lock file and the segment are made with mode 0600: the
// progress is the web server's own. A key or lock file found at its name
// that is not this program's user's regular 0600 file (a user made it
// first, to hold a flock on it) is replaced (foundation/private_file.h).
// Only a segment this program's user made and owns (IPC_STAT: cuid and
// uid) with mode 0600 and the progress's size is read or written. Any
// other segment at the key (another user's, who can compute the key from
// the key file's inode; one of ours with other access bits) is removed
// whenever the progress is read, written or removed, and the writer then
// makes ours with IPC_EXCL: a user's segment neither hides a running batch
// nor keeps the writer out. One of ours whose batch is not live reads as
// idle and is removed.
#pragma once

#include <sys/types.h>

#include <string>

#include "foundation/locks.h"

// The segment's size in bytes, the text's NUL included.
inline constexpr int kBatchSegmentBytes = 1024;

// The segment's id: made when missing with `create`, else only found (the
// key file is made, or replaced when not ours, either way). -1 when the
// key file cannot be made, ftok fails, or there is no segment (without
// `create`). Whose segment it is is not checked.
int GetBatchShmId(bool create);

// The exclusive flock of the progress, held for the object's lifetime.
// Locked() is false when the lock file cannot be opened or locked. The
// descriptor is closed on exec only; a forked child must Abandon() its
// copy (closing it without unlocking the parent's hold).
class BatchLock : public FileLock {
public:
    BatchLock();
};

// The run lock of one batch, tried without waiting when made (the key file
// made when missing, never through a link). Held() is false when another
// batch holds it or the key file cannot be opened. The descriptor is
// closed on exec.
class BatchRunLock {
public:
    BatchRunLock();
    // Release().
    ~BatchRunLock();
    BatchRunLock(const BatchRunLock&) = delete;
    BatchRunLock& operator=(const BatchRunLock&) = delete;

    bool Held() const { return held_; }
    // Unlocks (when held) and closes; nothing when already released.
    void Release();
    // For the parent once the child runs: closes without unlocking, so the
    // child's copy of the descriptor keeps the lock.
    void Abandon();

private:
    int fd_ = -1;
    bool held_ = false;
};

// The published progress, read under the lock. 0 with the fields set
// while a batch runs; -1 when there is no segment of ours, it cannot be
// attached, or its text does not parse, and -1 (the segment removed) when
// the key holds a segment not made as ours or ours whose batch is not live
// (a child that died without removing it).
int ReadBatchStatus(std::string& status, int& done, int& total);
// The same while the caller holds a BatchLock.
int ReadBatchStatusLocked(std::string& status, int& done, int& total);

// Writes "status done total" into the segment (made when missing; any
// other segment at the key removed and ours made in its place) while the
// caller holds a BatchLock. 0 / -1 (nothing written: the key file or the
// segment could not be made).
int WriteBatchStatusLocked(const std::string& status, int done, int total);

// Removes the segment under the lock, then releases `run` (when given)
// while still under it, so no reader finds the segment of a batch that is
// no longer live or a live batch without its segment. 0; -1 with a
// system-log line ("open fail": no lock; "get id fail": no segment;
// "delete fail").
int RemoveBatchSegment(BatchRunLock* run = nullptr);
