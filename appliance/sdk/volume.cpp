/*
 * Finds the described volume that holds a path and reports its facts or its number. Both public
 * calls go through VolumeHolding, which returns the description and a plain pointer to the volume.
 * Keep the returned shared pointer for as long as the volume is used, since the plain one does not
 * keep the description alive.
 */
#include "appliance/sdk/volume.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <cstring>

std::shared_ptr<const appliance::Description> appliance::VolumeHolding(const char* function, const char* path,
                                                                      const void* out, const Volume** volume)
{
    auto d = DescriptionFor(function);
    if (!d)
        return nullptr;
    *volume = path && out ? d->VolumeOf(path) : nullptr;
    if (!*volume) {
        // Bad argument is reported only for a null `out`; a null `path` counts as no such volume.
        APPLIANCE_FAIL(out ? VLIB_ERR_NO_SUCH_VOLUME : VLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return d;
}

int VolumePathParseEx(const char* path, VOLUMEINFO* out)
{
    const appliance::Volume* volume = nullptr;
    auto d = appliance::VolumeHolding("VolumePathParseEx", path, out, &volume);
    if (!d)
        return -1;
    memset(out, 0, sizeof *out);
    if (appliance::CopyOut(volume->path, out->path, sizeof out->path) < 0 ||
        appliance::CopyOut(volume->fs, out->fs, sizeof out->fs) < 0)
        return -1;
    out->type = volume->type;
    out->number = d->VolumeNumber(*volume);
    return 0;
}

int VolumePathParse(const char* path, int* number)
{
    const appliance::Volume* volume = nullptr;
    auto d = appliance::VolumeHolding("VolumePathParse", path, number, &volume);
    if (!d)
        return -1;
    *number = d->VolumeNumber(*volume);
    return 1;
}
