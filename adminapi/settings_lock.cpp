#include "adminapi/settings_lock.h"

#include <fcntl.h>

#include "foundation/private_file.h"
#include "foundation/system_root.h"

namespace {

const char kSettingsLockFile[] = "/tmp/tarnwell-config-lock";

}  // namespace

// Root's own file (foundation/private_file.h): a file another user made
// first, and may hold a flock on, is replaced, so no one else can hold the
// settings back.
SettingsLock::SettingsLock() : FileLock(OpenPrivateFile(Path(), O_RDONLY, PrivateUse::kLockOnly)) {}

std::string SettingsLock::Path()
{
    return SystemPath(kSettingsLockFile);
}
