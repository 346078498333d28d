/*
 * Reads and writes the package's settings through the appliance's key=value calls. GetPort and
 * SetPort do their work inside WithPortLock, so storing the default port cannot interleave with
 * another caller's change; the other settings take no lock here. A failed read ends differently
 * for each setting: the port and the database volume fall back to another source and store the
 * result, the status becomes "error", and the version stays empty.
 */
#include "pkgctl/package_settings.h"

#include "appliance/sdk/keyvalue.h"
#include "appliance/sdk/service.h"
#include "appliance/sdk/web_utils.h"
#include "foundation/locks.h"
#include "foundation/logger.h"
#include "pkgctl/package_paths.h"
#include "platform/sdk_share.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string g_pkgVersion;

namespace {

const char* const kComponent = "service_ctrl_debug";
const char* const kLineFormat = "%s=\"%s\"\n";
const int kDefaultPort = 6690;

// Runs `work` under an exclusive flock on setting.conf.lock (created when
// missing, never through a symbolic link); -1 when the lock cannot be had.
template <typename Work> int WithPortLock(Work work)
{
    // The lock is held until this function returns, so it covers the whole of `work`. `work` must
    // not call GetPort or SetPort, as either would ask for the same lock again.
    const FileLock lock(SettingLockPath(), 0644);
    if (!lock.Locked()) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): fail to open file lock of %s\n", __LINE__,
                    SettingConfPath().c_str());
        return -1;
    }
    return work();
}

} // namespace

int SetPort(int port)
{
    // Only a real port: a longer number would be cut to a different one.
    if (port < 1 || port > 65535) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): invalid port %d\n", __LINE__, port);
        return -1;
    }
    return WithPortLock([port] {
        // The range check above limits the text to five digits, so 65535 with its terminator takes
        // 6 of the 8 bytes and is never cut.
        char text[8];
        snprintf(text, sizeof text, "%d", port);
        std::string conf = SettingConfPath();
        if (VLIBCFileSetKeyValue(conf.c_str(), "pelq_port", text, kLineFormat) < 0) {
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): fail to set setPort %s\n", __LINE__,
                        conf.c_str());
            return -1;
        }
        return 0;
    });
}

int GetPort(int& port)
{
    return WithPortLock([&port] {
        std::string conf = SettingConfPath();
        char value[256] = {};
        // A result below 1 covers an empty value as well as a failed read, so "pelq_port" set to
        // nothing also brings the default back.
        if (VLIBCFileGetKeyValue(conf.c_str(), "pelq_port", value, sizeof value, 0) < 1) {
            Logger::Log(3, kComponent,
                        "[ERROR] service-ctrl(%d): fail to set getPort, Set default port back %s\n",
                        __LINE__, conf.c_str());
            // Written directly because SetPort would take the lock already held here. The text
            // must stay equal to kDefaultPort, or this call and the next would report different
            // ports.
            if (VLIBCFileSetKeyValue(conf.c_str(), "pelq_port", "6690", kLineFormat) < 0) {
                Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): fail to set setPort %s\n",
                            __LINE__, conf.c_str());
                return -1;
            }
            port = kDefaultPort;
            return 0;
        }
        // Conversion stops at the first character that is not a digit, so "6690x" reads as 6690.
        // The 1-65535 range is checked on writing, not here.
        port = static_cast<int>(strtol(value, nullptr, 10));
        return 0;
    });
}

int CheckPortConflict(int& port_in_use)
{
    // Cleared first, so the caller also finds 0 when the port cannot be read. GetPort may write
    // the default port to setting.conf as a side effect of this check.
    port_in_use = 0;
    int port = 0;
    if (GetPort(port) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Fail to get pelq_port\n", __LINE__);
        return -1;
    }
    if (WebUtils::IsPortConflict("tarnwell", port, port)) {
        Logger::Log(6, kComponent, "[INFO] service-ctrl(%d): tarnwell port '%d' has been used\n",
                    __LINE__, port);
        port_in_use = port;
    }
    return 0;
}

int GetDBVolume(std::string& volume)
{
    std::string conf = DbPathConfPath();
    if (VLIBCFileExist(conf.c_str())) {
        char value[1024];
        memset(value, 0, sizeof value);
        // Unlike the port, an empty value is accepted as an answer here and does not lead to the
        // "homes" fallback; GetConfFolder is where an empty volume is turned down.
        if (VLIBCFileGetKeyValue(conf.c_str(), "db-vol", value, sizeof value, 0) >= 0) {
            volume = value;
            return 0;
        }
    }

    // Fall back to the volume of the "homes" share.
    if (QOVAServiceUserHomeIsEnabled(1, 0) == 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): UserHome is not enabled\n", __LINE__);
    } else {
        SDK::Share homes;
        if (homes.Open("homes", false) < 0) {
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): unable to open homes\n", __LINE__);
        } else {
            volume = homes.GetShareBinPath();
            // Success needs the write as well, so that later calls find the volume in the file and
            // no longer depend on the share. If the write fails, `volume` is already changed, so
            // callers must go by the result.
            if (!volume.empty() &&
                VLIBCFileSetKeyValue(conf.c_str(), "db-vol", volume.c_str(), nullptr) >= 0)
                return 0;
        }
    }
    Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): can not get vol\n", __LINE__);
    return -1;
}

int SetDBVolume(const std::string& volume)
{
    if (VLIBCFileSetKeyValue(DbPathConfPath().c_str(), "db-vol", volume.c_str(), nullptr) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): can not set vol to %s\n", __LINE__,
                    volume.c_str());
        return -1;
    }
    return 0;
}

bool IsPackageEnabled()
{
    return access(EnabledMarkerPath().c_str(), F_OK) == 0;
}

int GetEnableStatus(std::string& status)
{
    std::string path = EnableStatusPath();
    // The marker is tested too, so a status file left behind while the package is not enabled
    // still reads as "disabled".
    if (!IsPackageEnabled() || access(path.c_str(), F_OK) != 0) {
        status = "disabled";
        return 0;
    }
    char value[32];
    memset(value, 0, sizeof value);
    if (VLIBCFileGetKeyValue(path.c_str(), "status", value, sizeof value, 0) < 1) {
        status = "error";
        return -1;
    }
    status = value;
    return 0;
}

bool IsEnableDone()
{
    char value[32];
    memset(value, 0, sizeof value);
    // The result is not needed: the buffer starts zeroed, so a read that stores nothing compares
    // unequal to "done". The enabled marker is not consulted, unlike in GetEnableStatus.
    VLIBCFileGetKeyValue(EnableStatusPath().c_str(), "status", value, sizeof value, 0);
    return strcmp(value, "done") == 0;
}

std::string GetPackageVersion()
{
    // A version once read is kept for the life of the process, so a later change to INFO is not
    // noticed. A failed read leaves the string empty, and the next call tries again.
    if (g_pkgVersion.empty()) {
        char value[4095];
        memset(value, 0, sizeof value);
        if (VLIBCFileGetKeyValue(PackageInfoPath().c_str(), "version", value, sizeof value, 0) < 0)
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Failed to get Package version!",
                        __LINE__);
        else
            g_pkgVersion = value;
    }
    return g_pkgVersion;
}
