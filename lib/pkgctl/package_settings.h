// The package's settings in its key=value files (service port, database
// volume, enable state, version). Failures are logged under
// "service_ctrl_debug"; results 0 / -1 unless stated.
#pragma once

#include <string>

// The package version once read (empty until then, and after a failed read).
extern std::string g_pkgVersion;

// The service port from "pelq_port", under an exclusive flock on
// setting.conf.lock. Missing or unreadable: 6690, written back. A value
// without leading digits reads as 0.
int GetPort(int& port);
// Writes "pelq_port" (under the same lock). A port outside 1-65535 is
// refused (-1, file untouched).
int SetPort(int port);
// port_in_use = the configured port when another service holds it, else 0.
// -1 only when the port cannot be read.
int CheckPortConflict(int& port_in_use);

// The database volume from db-path.conf ("db-vol"; may be empty). Without
// that file, or when it cannot be read: the volume of the "homes" share,
// written back. -1 when neither is available.
int GetDBVolume(std::string& volume);
int SetDBVolume(const std::string& volume);

// The enabled marker exists.
bool IsPackageEnabled();
// "disabled" (0) when the package or enable_status is missing, else the
// status text (0), or "error" (-1) when it cannot be read.
int GetEnableStatus(std::string& status);
// enable_status says "done".
bool IsEnableDone();

// The "version" of the package's INFO file ("" when unreadable).
std::string GetPackageVersion();
