// Rotation counts: how many versions per file a view keeps. Customized
// counts are rows of the user database (view 0 stands for all homes); the
// view stores apply them. Errors are logged as "[ERROR] tarnwell(...)".
#pragma once

#include <cstdint>
#include <string>

// A view keeps at least one version of a file: a smaller count is refused
// before anything is stored.
inline constexpr int kMinRotateCount = 1;

// The operations below change rows and views that "config_set" changes too:
// callers hold a SettingsLock (settings_lock.h) around them.

// Stores `count` for all homes (view 0) and applies it to the view of every
// account that is not a shared folder, stopping at the first failure. 0 / -1.
int SetHomesRotateCount(int count);

// Stores `count` for the shared folder's view and applies it; -1 when the
// folder is not offered for sync or a step fails.
int SetShareRotateCount(const std::string& share, int count);

// Applies the package default `count` to every account's view that has no
// count of its own (a shared folder's own row, or the homes' row, view 0,
// for every other account), stopping at the first failure (logged). 0 / -1.
int ApplyDefaultRotateCount(int count);

// The view's customized count as shown in listings: the number, "default"
// when it has none, "--" when the user database cannot be read.
std::string GetRotateCountText(uint64_t view_id);
