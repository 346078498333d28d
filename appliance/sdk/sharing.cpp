/*
 * Copies the sharing facts of the appliance description into memory the caller owns. Each function
 * fetches the description under its own name first and returns -1 without one. CopyOut is told the
 * size of each target, and its failure becomes the function's -1.
 */
#include "appliance/sdk/sharing.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <cstring>

int SharingHostInfoGet(SHARING_HOST_INFO* out)
{
    auto d = appliance::DescriptionFor("SharingHostInfoGet");
    if (!d)
        return -1;
    if (!out) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const appliance::Sharing& s = d->sharing;
    // Built in a local and assigned only after all five copies succeed, so a text that does not
    // fit leaves *out as it was.
    SHARING_HOST_INFO info;
    memset(&info, 0, sizeof info);
    info.https_supported = s.https ? 1 : 0;
    if (appliance::CopyOut(s.external_address, info.external_address, sizeof info.external_address) < 0 ||
        appliance::CopyOut(s.external_http_port, info.external_http_port, sizeof info.external_http_port) < 0 ||
        appliance::CopyOut(s.external_https_port, info.external_https_port, sizeof info.external_https_port) < 0 ||
        appliance::CopyOut(s.admin_http_port, info.admin_http_port, sizeof info.admin_http_port) < 0 ||
        appliance::CopyOut(s.admin_https_port, info.admin_https_port, sizeof info.admin_https_port) < 0)
        return -1;
    *out = info;
    return 0;
}

int SharingRemoteConnectionGet(char* first, int first_size, char* second, int second_size)
{
    auto d = appliance::DescriptionFor("SharingRemoteConnectionGet");
    if (!d)
        return -1;
    const std::vector<std::string>& texts = d->sharing.remote_connection;
    // One text or three fail the same way as none.
    if (texts.size() != 2) {
        APPLIANCE_FAIL(VLIB_ERR_NO_KEY);
        return -1;
    }
    // After -1 use neither buffer: the first copy may have succeeded before the second failed.
    if (appliance::CopyOut(texts[0], first, first_size) < 0 || appliance::CopyOut(texts[1], second, second_size) < 0)
        return -1;
    return 0;
}

int SharingLinkGet(int kind, const char* owner, const char* path, char* buffer, int size)
{
    auto d = appliance::DescriptionFor("SharingLinkGet");
    if (!d)
        return -1;
    if (!owner || !path) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The first match in the description's order wins. CopyOut's 0 is turned into 1, because 0
    // already means that no link matches.
    for (const appliance::SharingLink& link : d->sharing.links)
        if (link.kind == kind && link.owner == owner && link.path == path)
            return appliance::CopyOut(link.id, buffer, size) == 0 ? 1 : -1;
    return 0;
}
