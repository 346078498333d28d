// The disk-full freeze: when a volume fills up, the views (sync folders) on
// it are frozen. The freeze list, FreezeListPath() ("/tmp/pelq_diskfull_freeze_2"),
// holds one view id per line ("%llu\n"), only ever appended to; view id 0
// stands for the database volume and freezes every view. The web API takes
// the file's existence to mean "frozen" and removes it when the
// administrator resumes; StopService removes it too. Root's files at fixed
// names in /tmp are otherwise never removed (a free name is one a user can
// take); the lists are, because their existence is their meaning: a freeze
// that was lifted must leave no list behind. A user who then takes the
// name gains nothing: see below.
//
// The lists are root's 0600 files: no other user can open one, so none can
// hold its lock. A list made wider by an older build (0644) is tightened
// the first time it is touched. Locking: in this process every open of the
// list happens under freeze_mutex (held from before the open until after
// the close); across processes every read or append takes an exclusive
// flock on the open file, tried without waiting for a bound of about a
// second (a descriptor opened while the list was wider may hold it for
// ever): past the bound the read or append goes on without it (logged),
// which is safe because each entry is appended by one write. No call ever
// waits longer than that on anyone.
//
// The list is opened without following a symbolic link and is never
// inherited by a child. Any user may write /tmp, so the lists (this one and
// OldFreezeListPath()) count, are read and are removed only as root's
// regular files (foundation/trusted_file.h); anything else at their names
// is logged and neither trusted nor removed by the readers: no list, no
// freeze. A freeze replaces it, as a lock file's owner does
// (foundation/private_file.h: her file or link removed, her folder moved
// aside), and records the view in root's own list. Failures are logged
// under "service_ctrl_debug".
//
// The whole list is read, however long; reading stops at the first line
// that is not a decimal number (as at the end of the file).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <list>
#include <string>

extern pthread_mutex_t freeze_mutex;

// The freeze list exists (as root's file): some volume is frozen. A wider
// list is tightened.
bool HasFreezeList();

// Removes the list at `path` (FreezeListPath() or OldFreezeListPath()) when
// it is root's file; anything else there is logged and left.
void RemoveFreezeList(const std::string& path);

// Appends `view_id` unless it (or 0) is listed already (a missing list is
// made, mode 0600; whatever else is at the name, not root's list, is
// replaced by root's list); then, with `stop_client`, tells the client
// daemon to stop (ClientControlMessage "stop"). An id that is listed
// already changes nothing and sends nothing.
void FreezeView(uint64_t view_id, bool stop_client);

// True when the list holds `view_id` or 0. False when there is no list of
// root's, or it cannot be opened.
bool IsViewFrozen(uint64_t view_id);

// The volume numbers of the frozen views, in list order (a number met twice
// is listed twice): 0 gives the database volume's, any other id the volume
// of the watch path of the view's owner in the user database (which must
// be open). An entry whose volume cannot be found adds nothing. Empty when
// there is no list; as far as filled when a failure stops the reading.
void GetFrozenVolumes(std::list<int>& volumes);
