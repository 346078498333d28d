// The package's fixed files on the appliance, placed under the system root.
#pragma once

#include <string>

// "/var/packages/Tarnwell" + `relative` (which starts with '/', or is "").
std::string PackagePath(const std::string& relative = "");

// P/etc/setting.conf ("pelq_port", "pelq_enable") and its port lock file.
std::string SettingConfPath();
std::string SettingLockPath();
// P/etc/db-path.conf ("db-vol").
std::string DbPathConfPath();
// P/etc/enable_status ("status").
std::string EnableStatusPath();
// P/enabled: present while the package is enabled.
std::string EnabledMarkerPath();
// P/INFO ("version").
std::string PackageInfoPath();
// P/etc/update-server.conf: where the desktop client's download address is
// asked for ("server", "ca_file", "connect_timeout", "timeout").
std::string UpdateServerConfPath();

// "/tmp/sf_repo_mv": present while the repository moves to another volume.
std::string RepoMoveMarkerPath();
// The pid file of a running package upgrade.
std::string UpgradeMarkPath();
// P/etc/upgrade-mark-seen: root's record of the boot in which the upgrade
// mark, as it is now, was first seen (pkgctl/upgrade_mark_sighting.h).
std::string UpgradeMarkSightingPath();

// The disk-full freeze list (view ids) and its older name.
std::string FreezeListPath();
std::string OldFreezeListPath();

// The sync server's user-database socket and the client daemon's control
// socket.
std::string UserDbSocketPath();
std::string ClientControlSocketPath();
// The package's service task (clients, profile reloads).
std::string ServiceTaskSocketPath();

// Daemons: "/var/run/<daemon>.pid", the per-user client's pid file
// "/var/run/TarnwellClient_<user>.pid", and the package's programs: its
// daemons' folder P/target/sbin with P/target/sbin/<daemon>, and
// P/target/bin/fetchsvc (the updater).
std::string DaemonPidPath(const std::string& daemon);
std::string UserClientPidPath(const std::string& user);
std::string PackageDaemonFolder();
std::string PackageDaemonPath(const std::string& daemon);
std::string UpdaterPath();
// P/target/app/PELQVolChange: moves the package data to another volume
// (arguments: the current and the new database volume).
std::string VolumeChangeProgramPath();

// The appliance's programs: the relay daemon, and the zip command (zips a
// folder to standard output).
std::string RelayDaemonPath();
std::string ZipCommandPath();
