#include "adminapi/settings_lock.h"

#include "foundation/system_root.h"

namespace {

const char kSettingsLockFile[] = "/tmp/tarnwell-config-lock";
// Only the web server's own requests take it.
constexpr mode_t kSettingsLockMode = 0600;

}  // namespace

SettingsLock::SettingsLock() : FileLock(Path(), kSettingsLockMode) {}

std::string SettingsLock::Path()
{
    return SystemPath(kSettingsLockFile);
}
