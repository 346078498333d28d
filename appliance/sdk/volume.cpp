#include "appliance/sdk/volume.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <cstring>

namespace {

const appliance::Volume* Holding(const appliance::Description* d, const char* path)
{
    const appliance::Volume* volume = d && path ? d->VolumeOf(path) : nullptr;
    if (d && !volume)
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_VOLUME);
    return volume;
}

} // namespace

int VolumePathParseEx(const char* path, VOLUMEINFO* out)
{
    if (appliance::InjectedFailure("VolumePathParseEx"))
        return -1;
    if (!out) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto d = appliance::CurrentDescription();
    const appliance::Volume* volume = Holding(d.get(), path);
    if (!volume)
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
    if (appliance::InjectedFailure("VolumePathParse"))
        return -1;
    if (!number) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto d = appliance::CurrentDescription();
    const appliance::Volume* volume = Holding(d.get(), path);
    if (!volume)
        return -1;
    *number = d->VolumeNumber(*volume);
    return 1;
}
