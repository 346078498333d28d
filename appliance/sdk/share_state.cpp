/*
 * Answers two questions from the appliance description: whether a named share lies on a USB
 * volume, and whether the model is portable. The share's path, not its name, leads to the volume.
 */
#include "appliance/sdk/share_state.h"

#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

int BlShareIIsUsbSection(const char* name)
{
    auto d = appliance::DescriptionFor("BlShareIIsUsbSection");
    if (!d)
        return -1;
    const appliance::Share* share = name ? d->FindShare(name) : nullptr;
    if (!share) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_SHARE);
        return -1;
    }
    const appliance::Volume* volume = d->VolumeOf(share->path);
    // A share whose path lies on no described volume gives 0, not -1.
    return volume && volume->type == appliance::kUsbVolume ? 1 : 0;
}

int VLIBCIsPocketbay()
{
    auto d = appliance::DescriptionFor("VLIBCIsPocketbay");
    return d && d->portable ? 1 : 0;
}
