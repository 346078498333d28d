// The progress file of a restore of stored versions and the appliance-wide
// "one restore at a time" lock. Restoring and polling run in different
// processes; they meet in one small text file (RestoreProgressPath()) and
// serialise on an exclusive flock of it, so a reader never sees a
// half-written record.
//
// File format, one "key = value" line each, ended by "\n":
//   status = <int>    total = <unsigned>    current = <unsigned>
// Readers take the keys in any order and skip lines they cannot parse.
//
// Ownership rules:
// - The lock is an exclusive flock, held from the claim to the release, on
//   a root-only file in SystemPath("/var/run") that is never removed: no
//   other user can open it, and the kernel lets go of it when its process
//   ends, however it ends, whatever process later has its pid.
// - ClaimProgress takes the lock without waiting on a restore (a second
//   claimant gets "busy" and changes nothing; a reader's look at the lock
//   is waited out) and then puts a new progress file holding
//   its first record at the name in one step, whatever is there: a killed
//   restore's file, another user's file, link, FIFO or folder
//   (foundation/private_file.h: exchanged out and removed; she cannot make
//   it fail by putting her object back each time it goes).
// - Only the owner, the process holding the lock, rewrites
//   (WriteProgress) and removes (ReleaseProgress) the file, through the
//   descriptor it made it with; for anyone else both refuse and change
//   nothing.
// - Readers use only our own file at the name (a regular 0600 file of the
//   effective user with one link), never following, opening or locking
//   anything else there.
//
// Failures are logged to the system log as "ui-util:<line> <message>".
#pragma once

#include <cstdint>
#include <string>

struct RestoreProgress {
    uint32_t total = 0;    // items the restore will create
    uint32_t current = 0;  // items restored so far (files and folders alike)
    int status = 0;        // 1 while a restore runs
};

// SystemPath("/tmp/pelq_restore_progress"): the one path every caller uses.
std::string RestoreProgressPath();

// Makes the calling process the owner of the restore lock and of a new
// progress file at path holding `first`.
// 0: claimed (also when this process holds the claim already: the record
//    is rewritten).
// 1: busy, another process holds the lock; nothing changed.
// -1: the lock or the file could not be had (logged); nothing claimed.
int ClaimProgress(const std::string& path, const RestoreProgress& first);

// Replaces the file's record with `progress`, under its flock (waiting for
// a reader).
// 0: written. -1: the calling process holds no claim on path, or the write
// failed (logged); the previous content stays.
int WriteProgress(const std::string& path, const RestoreProgress& progress);

// Fills the fields whose keys the file holds; the others keep the caller's
// values. 0, or -1 (no restore runs): without a message when there is no
// file or no process holds the restore lock (a killed restore's file),
// logged when something else is at the name or the file cannot be
// opened or locked.
int ReadProgress(const std::string& path, RestoreProgress& progress);

// Ends the calling process's claim: removes its progress file from the name
// and lets go of the lock.
// 0: released, or nothing to release (no claim and no file of ours at the
// name). 1: not the owner, and a file of ours is at the name (another
// restore's, or a killed one's that the next claim replaces): left as it
// is. -1: the claim was ended but the file could not be removed (logged).
int ReleaseProgress(const std::string& path);
