// Opening and closing the package's three stores (the store manager and
// the activity log of the package database, and the user database) on the
// package data folder "<database volume>/@tarnwell", and the markers that
// keep them shut while the repository moves or the package upgrades.
// Failures are logged under "service_ctrl_debug".
#pragma once

#include <string>

// path = the package data folder. -1 when the database volume is unknown
// or empty (the folder would land on the system partition).
int GetConfFolder(std::string& path);

// The repository-move marker "/tmp/sf_repo_mv" exists as root's regular
// file (foundation/trusted_file.h). Anything else at its name (a user's
// file, a link, a folder) is logged and does not count: any user may write
// /tmp.
bool IsRepoMoving();

// A live process is named by `pid_file` (false for "" without touching the
// file system).
bool IsDaemonAlive(const std::string& pid_file);

// 0: no upgrade mark; 1: the mark names a live process; -1: the mark names
// a dead process or none (a failed upgrade: the stores stay shut too).
// The first look at a mark records its sighting (upgrade_mark_sighting.h).
int IsUpgrading();

// Opens the stores: db::Manager (whose sync-folder store opens when an
// action first reads it) and db::LogManager on "<folder>/@sync", UserManager
// on "<folder>/@sync/user-db.sqlite", in that order, stopping
// at the first failure (stores opened before it stay open). Refused while
// the repository moves or an upgrade mark exists. 0 / -1.
int InitializeDB();

// Closes the user database, the store manager and the activity log, in
// that order. Refused silently (-1, nothing closed) while the repository
// moves or an upgrade mark exists. 0 / -1.
int DestroyDB();
