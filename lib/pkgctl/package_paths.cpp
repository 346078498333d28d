/*
 * Builds each fixed path the package uses and passes it through SystemPath, so that callers never
 * spell out a location themselves. Paths inside the package go through PackagePath, while run-time
 * files and the appliance's own programs call SystemPath directly. The functions only join
 * strings: they do not test whether a file exists.
 */
#include "pkgctl/package_paths.h"

#include "foundation/system_root.h"

std::string PackagePath(const std::string& relative)
{
    // No separator is added: "/etc/setting.conf" becomes "/var/packages/Tarnwell/etc/setting.conf"
    // before SystemPath places it, so a relative part without its leading slash would run into the
    // package name.
    return SystemPath("/var/packages/Tarnwell" + relative);
}

std::string SettingConfPath() { return PackagePath("/etc/setting.conf"); }
std::string SettingLockPath() { return PackagePath("/etc/setting.conf.lock"); }
std::string DbPathConfPath() { return PackagePath("/etc/db-path.conf"); }
std::string EnableStatusPath() { return PackagePath("/etc/enable_status"); }
std::string EnabledMarkerPath() { return PackagePath("/enabled"); }
std::string PackageInfoPath() { return PackagePath("/INFO"); }
std::string UpdateServerConfPath() { return PackagePath("/etc/update-server.conf"); }

std::string RepoMoveMarkerPath() { return SystemPath("/tmp/sf_repo_mv"); }

std::string UpgradeMarkPath()
{
    return SystemPath("/usr/qova/etc/packages/Tarnwell/pelq_upgrading_mark");
}
std::string UpgradeMarkSightingPath() { return PackagePath("/etc/upgrade-mark-seen"); }

std::string FreezeListPath() { return SystemPath("/tmp/pelq_diskfull_freeze_2"); }
std::string OldFreezeListPath() { return SystemPath("/tmp/pelq_diskfull_freeze"); }

std::string UserDbSocketPath() { return SystemPath("/tmp/user_db_handler_sock"); }
std::string ServiceTaskSocketPath() { return SystemPath("/tmp/vesk-service"); }
std::string ClientControlSocketPath() { return SystemPath("/tmp/peerlinkd-control"); }

std::string DaemonPidPath(const std::string& daemon) { return SystemPath("/var/run/" + daemon + ".pid"); }

std::string UserClientPidPath(const std::string& user)
{
    return SystemPath("/var/run/TarnwellClient_" + user + ".pid");
}

std::string PackageDaemonFolder() { return PackagePath("/target/sbin"); }
// PackageDaemonFolder has already been through SystemPath, so only the name is appended; a second
// SystemPath call here would apply the root twice.
std::string PackageDaemonPath(const std::string& daemon) { return PackageDaemonFolder() + "/" + daemon; }
std::string UpdaterPath() { return PackagePath("/target/bin/fetchsvc"); }
std::string VolumeChangeProgramPath() { return PackagePath("/target/app/PELQVolChange"); }

std::string RelayDaemonPath() { return SystemPath("/usr/qova/sbin/bridgerd"); }
std::string ZipCommandPath() { return SystemPath("/usr/qova/bin/zip"); }
