/*
 * Looks for a described port inside an inclusive range, passing over the asking service's own
 * ports. With `first` above `last` nothing matches.
 */
#include "appliance/sdk/web_utils.h"

#include "appliance/sdk/description.h"

bool WebUtils::IsPortConflict(const std::string& service, int first, int last)
{
    auto d = appliance::CurrentDescription();
    if (!d)
        return false;
    for (const auto& [holder, ports] : d->service_ports) {
        if (holder == service)
            continue;
        for (int port : ports)
            if (port >= first && port <= last)
                return true;
    }
    return false;
}
