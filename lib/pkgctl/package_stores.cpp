/*
 * Locates the package data folder and opens or closes the stores below it, but only while the data
 * is at rest. InitializeDB resolves the folder, then checks for a repository move or an upgrade
 * mark, and only then initializes the sync-folder, log and user stores. DestroyDB makes the same
 * two checks before closing them. Both checks rest on marker files, so they reflect the moment of
 * the call and hold no lock.
 */
#include "pkgctl/package_stores.h"

#include "appliance/sdk/keyvalue.h"
#include "appliance/sdk/process.h"
#include "foundation/logger.h"
#include "foundation/trusted_file.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/upgrade_mark_sighting.h"
#include "pkgctl/user_manager.h"

namespace {
const char* const kComponent = "service_ctrl_debug";
} // namespace

int GetConfFolder(std::string& path)
{
    if (GetDBVolume(path) < 0)
        return -1;
    // Without this test an empty volume would give "/@tarnwell", a folder on the system partition;
    // "/volume1" gives "/volume1/@tarnwell".
    if (path.empty()) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): database volume is not set\n", __LINE__);
        return -1;
    }
    path += "/@tarnwell";
    return 0;
}

bool IsRepoMoving()
{
    const std::string marker = RepoMoveMarkerPath();
    switch (CheckTrustedFile(marker)) {
    case TrustedFileState::kTrusted:
        return true;
    // The marker lies in /tmp, where other accounts can create files too; one that is not root's
    // regular file must not keep the stores closed.
    case TrustedFileState::kUntrusted:
        Logger::Log(4, kComponent, "[WARNING] service-ctrl(%d): '%s' is not root's regular file: ignored\n",
                    __LINE__, marker.c_str());
        return false;
    case TrustedFileState::kMissing:
        break;
    }
    return false;
}

bool IsDaemonAlive(const std::string& pid_file)
{
    if (pid_file.empty())
        return false;
    pid_t pid = VLIBCReadPidFile(pid_file.c_str());
    if (pid <= 0)
        return false;
    return VLIBCProcAlive(pid) != 0;
}

int IsUpgrading()
{
    std::string mark = UpgradeMarkPath();
    if (!VLIBCFileExist(mark.c_str()))
        return 0;
    // Recorded at the first look, so that a later stop can tell a mark
    // from an earlier boot or an earlier holder of its pid.
    UpgradeMarkSighting first;
    SightUpgradeMark(first);
    // The mark doubles as a pid file: 1 means its process is running, -1 that the mark remains
    // without a live process, as after an upgrade that broke off.
    return IsDaemonAlive(mark) ? 1 : -1;
}

int InitializeDB()
{
    std::string folder;
    if (GetConfFolder(folder) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Fail to get conf folder!", __LINE__);
        return -1;
    }
    // Compared with 0, not with 1, so that the -1 of a leftover mark also keeps the stores closed.
    if (IsRepoMoving() || IsUpgrading() != 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] service-ctrl(%d): Database is moving or upgrading or failed to upgrade!",
                    __LINE__);
        return -1;
    }
    std::string sync_root = folder + "/@sync";
    std::string user_db = folder + "/@sync/user-db.sqlite";
    Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): Try to initialize db %s...", __LINE__,
                folder.c_str());
    // A request opens the sync-folder store only if its action reads it.
    if (db::Manager::Initialize(sync_root, db::Manager::kOpenOnFirstUse) < 0 || db::LogManager::Initialize(sync_root) < 0 ||
        UserManager::Initialize(user_db) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Fail to initialize ver db %s and user db !",
                    __LINE__, folder.c_str());
        return -1;
    }
    return 0;
}

int DestroyDB()
{
    // On -1 nothing has been closed: the stores stay as they were, and the caller may try again
    // later.
    if (IsRepoMoving() || IsUpgrading() != 0)
        return -1;
    UserManager::Destroy();
    db::Manager::Destroy(true);
    db::LogManager::Destroy();
    return 0;
}
