// Facts from the web file manager's sharing library, under SDK::sdk_mutex:
// how the appliance is reached from outside and the ids of sharing links.
// Failures are logged under "default_component"; outputs keep their value
// unless stated.
#pragma once

#include <string>

namespace SDK {

// The two texts of the remote-connection facts, passed through: the
// library's result (0, or negative when they are not set up); the texts are
// written only on 0.
int GetRemoteConnectionInfo(std::string& a, std::string& b);

// The external address, whether HTTPS is supported, and the external port
// of that kind (HTTPS when supported, else HTTP); when that port is empty,
// the administration port of the same kind. Nothing is written when the
// host facts cannot be read.
void GetExternalAccess(std::string& address, std::string& port, bool& https);

// The id of the link that (a, b) has on path + suffix: 0 with `link_id`
// set; 1 when check_version is set and the OS build number is 5532 or
// lower (such builds keep no link ids); 2 when the build number cannot be
// read, or there is no link.
int GetSharingLinkId(int a, const std::string& b, const std::string& path, const std::string& suffix,
                     bool check_version, std::string& link_id);

} // namespace SDK
