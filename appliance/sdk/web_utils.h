// The appliance's port registry: which services hold which ports.
#pragma once

#include <string>

class WebUtils {
public:
    // True when a port in [first, last] is held by a service other than
    // `service` (description member "service_ports"). False also when the
    // description cannot be read (nothing known to conflict).
    static bool IsPortConflict(const std::string& service, int first, int last);
};
