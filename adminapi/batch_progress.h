// The progress of a batch enabling or disabling, published by the batch
// child in a 1024-byte System V shared-memory segment and read by later
// requests. The segment's key comes from ftok(SystemPath("/tmp/
// pelq_batch_shm"), 'S'); every write, read and removal holds an exclusive
// flock on SystemPath("/tmp/pelq_batch_all"). The text is "%s %d %d %d":
// status word, users handled before this update, total users, and the pid
// of the writing process (readers that know only the first three fields
// still read them). No segment, or one whose writer has ended, means no
// batch runs ("idle").
//
// The key file, the lock file and the segment are made with mode 0600: the
// progress is the web server's own.
#pragma once

#include <sys/types.h>

#include <string>

#include "foundation/locks.h"

// The segment's size in bytes, the text's NUL included.
inline constexpr int kBatchSegmentBytes = 1024;

// The segment's id: made when missing with `create` (the key file too),
// else only found. -1 when the key file cannot be made, ftok fails, or
// there is no segment (without `create`).
int GetBatchShmId(bool create);

// The exclusive flock of the progress, held for the object's lifetime.
// Locked() is false when the lock file cannot be opened or locked. The
// descriptor is closed on exec only; a forked child must Abandon() its
// copy (closing it without unlocking the parent's hold).
class BatchLock : public FileLock {
public:
    BatchLock();
};

// The published progress, read under the lock. 0 with the fields set
// while a batch runs; -1 when there is no segment, it cannot be attached,
// its text does not parse, or the pid it names has ended (a writer that
// died without removing it).
int ReadBatchStatus(std::string& status, int& done, int& total);
// The same while the caller holds a BatchLock.
int ReadBatchStatusLocked(std::string& status, int& done, int& total);

// Writes "status done total writer" into the segment (made when missing)
// while the caller holds a BatchLock. 0 / -1 (nothing written).
int WriteBatchStatusLocked(const std::string& status, int done, int total, pid_t writer);

// Removes the segment under the lock. 0; -1 with a system-log line ("open
// fail": no lock; "get id fail": no segment; "delete fail").
int RemoveBatchSegment();
