// The lock of the package settings that several requests read, change and
// write back: the default rotation count, the deletion rules and the
// customized rotation counts with the views that apply them. A request
// changing any of them holds it from its first read to its last write, so
// that afterwards every view runs with its own row's count or the default.
#pragma once

#include <string>

#include "foundation/locks.h"

// An exclusive flock on SystemPath("/tmp/tarnwell-config-lock"), this
// program's own 0600 file (anything else at the name is replaced), held for
// the object's lifetime. Locked() is false when no such file can be put
// there or locked.
class SettingsLock : public FileLock {
public:
    SettingsLock();
    // The lock file, for the caller's log line when Locked() is false.
    static std::string Path();
};
