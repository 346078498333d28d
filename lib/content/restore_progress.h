// The progress file of a restore of stored versions: the appliance-wide
// "one restore at a time" lock and the count that the polling requests
// show. Restoring and polling run in different processes; they meet in one
// small text file (RestoreProgressPath()) and serialise on an exclusive
// flock of it, so a reader never sees a half-written record.
//
// File format, one "key = value" line each, ended by "\n":
//   status = <int>    total = <unsigned>    current = <unsigned>    pid = <int>
// Readers take the keys in any order and skip lines they cannot parse.
//
// Ownership rules:
// - The file exists exactly while a restore runs. ClaimProgress makes it
//   (atomically: it appears already holding its first record) and so makes
//   the calling process its owner; a second claimant gets "busy" and
//   changes nothing.
// - Every record names its writer's pid. A file whose pid names no running
//   process (a restore that was killed) is free: ClaimProgress takes it
//   over in place, under the lock, so two claimants cannot both win.
// - Only the owner rewrites (WriteProgress) and removes (ReleaseProgress)
//   the file; for anyone else both refuse and leave it as it is.
// - The file is this program's own (foundation/private_file.h): a regular
//   file of the effective user with one link and mode 0600, made at its
//   name by a move without replacing. Anything else at the name (another
//   user's file, a link, a FIFO, a folder) is never followed, opened,
//   locked or read: to a claim or a write it is no progress file, and it
//   is replaced (only while it is still what was judged); to a read or a
//   release it is no progress file either, and it is left (logged).
//
// Failures are logged to the system log as "ui-util:<line> <message>".
#pragma once

#include <cstdint>
#include <string>

struct RestoreProgress {
    uint32_t total = 0;    // items the restore will create
    uint32_t current = 0;  // items restored so far (files and folders alike)
    int status = 0;        // 1 while a restore runs
    int pid = 0;           // the writer (ReadProgress fills it; writes always record the caller)
};

// SystemPath("/tmp/pelq_restore_progress"): the one path every caller uses.
std::string RestoreProgressPath();

// Makes the calling process the owner of the file at path and writes
// `first` into it.
// 0: claimed (the file was absent, its owner is gone, it is the caller's
//    own already, or something else was at the name and was replaced).
// 1: busy, another running process owns it; the file is untouched.
// -1: the file could not be made, locked or read (logged); nothing changed.
int ClaimProgress(const std::string& path, const RestoreProgress& first);

// Replaces the file's record with `progress` (and the caller's pid). A
// missing file is made again (as ClaimProgress would).
// 0: written. -1: open or lock failed, or the file belongs to another
// running process (logged); the previous content stays.
int WriteProgress(const std::string& path, const RestoreProgress& progress);

// Fills the fields whose keys the file holds; the others keep the caller's
// values. 0, or -1 (no restore runs): without a message when there is no
// file, logged when something else is at the name or the file cannot be
// opened or locked.
int ReadProgress(const std::string& path, RestoreProgress& progress);

// Removes the file when the calling process owns it.
// 0: removed, or there was no progress file (something else at the name is
// left, logged). 1: another process owns it; left as it is. -1: it could
// not be opened, locked or removed (logged).
int ReleaseProgress(const std::string& path);
