// The one place where fixed absolute paths of the appliance ("/tmp/...",
// "/var/run/...", "/var/packages/...") are placed under the system root.
//
// The root comes from the environment variable TARNWELL_ROOT; unset or empty
// means "/", so on the appliance every path stays as written. Tests, the demo
// and benchmarks point it at a scratch folder and run side by side without
// root rights. Data paths (volumes, shares, homes) never go through here.
#pragma once

#include <string>
#include <string_view>

// The root folder without a trailing slash ("" for "/"). Read from the
// environment on every call, so a test may change it at any time.
std::string SystemRoot();

// `absolute` must start with '/'; the result is the same path under the
// root ("/tmp/x" with root "/srv/r" gives "/srv/r/tmp/x").
std::string SystemPath(std::string_view absolute);

// The inverse of SystemPath: a path inside the root as the appliance names
// it ("/srv/r/tmp/x" with root "/srv/r" gives "/tmp/x"; the root itself gives
// "/"); any other path unchanged.
std::string AppliancePath(std::string_view path);
