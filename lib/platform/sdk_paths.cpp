#include "platform/sdk_paths.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/share.h"
#include "appliance/sdk/volume.h"
#include "foundation/logger.h"
#include "platform/sdk_mutex.h"

namespace SDK {

std::string GetVolumePath(const std::string& path)
{
    SdkLock lock;
    VOLUMEINFO volume{};
    if (VolumePathParseEx(path.c_str(), &volume) < 0) {
        Logger::Log(3, "default_component", "[ERROR] sdk-cpp(%d): VolumePathParseEx(%s): Error code %d\n",
                    __LINE__, path.c_str(), VLIBCErrGet());
        return "";
    }
    return volume.path;
}

std::string GetShareBinPath(const std::string& path)
{
    SdkLock lock;
    char buffer[256] = {};
    if (QOVAShareBinPathGet(path.c_str(), buffer, sizeof buffer) < 0) {
        Logger::Log(3, "default_component", "[ERROR] sdk-cpp(%d): QOVAShareBinPathGet(%s): Error code %d\n",
                    __LINE__, path.c_str(), VLIBCErrGet());
        return "";
    }
    return buffer;
}

} // namespace SDK
