// Moving the package database to another volume: the checks made before
// the package's volume-change program starts, and its start.
#pragma once

#include <json/value.h>
#include <string>
#include <vector>

#include "pkgctl/db/records.h"

// Whether the package data folder on `current` ("/@tarnwell", without the
// repositories and deltas below "/@sync") is strictly smaller than the free
// space of the volume `requested`; false (logged) when the folder cannot be
// walked or the volume's facts cannot be had.
bool HasRoomForPackageData(const std::string& current, const std::string& requested);

// Starts the volume-change program in the background with the arguments
// `current` and `requested` (an argument vector, no shell), and appends the
// audit record of type 8 to `audit`. Sets "errinfo" in `result` in every
// case: "error_repomove" once the program is on its way (the package's
// stores are then closed to every request until the move ends); otherwise,
// nothing started:
// - "invalid_repo_path": the portable model, or not an internal volume;
// - "err_enable_all" / "err_disable_all": a batch enabling / disabling runs;
// - "err_batch_running": a batch runs whose progress is not published;
// - "err_sys": the batch progress lock cannot be taken;
// - "error_volume_not_found": `requested` is no mount point of the
//   platform's volume list, or not mounted;
// - "error_volume_readonly": mounted read-only;
// - "not_enough_space" (line 2486): the package data on `current` (without
//   its repositories and deltas) is not strictly smaller than the free space
//   of `requested`, or could not be measured;
// - "err_sys" (line 2492): the program could not be started.
void StartDatabaseVolumeChange(const std::string& current, const std::string& requested, Json::Value& result,
                               std::vector<db::Log>& audit);
