/*
 * Asks the platform for sidecar paths under the SDK lock, turning a negative answer into a log
 * line and an empty string. GetEAStreamPlace builds on GetEAStreamPath and splits its result into
 * the folders and file name below the item's own folder.
 */
#include "platform/sdk_ea_paths.h"

#include "appliance/sdk/ea_path.h"
#include "appliance/sdk/errors.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "platform/sdk_mutex.h"

namespace SDK {

namespace {

// The platform's layout of the sidecar files on the appliance's volumes.
constexpr int kSidecarLayout = 1;

} // namespace

std::string GetEAStreamPath(const std::string& item, const char* stream)
{
    SdkLock lock;
    char buffer[kEAPathBufferSize] = {};
    if (QOVAEAPath(kSidecarLayout, item.c_str(), stream, buffer, sizeof buffer, 0) < 0) {
        Logger::Log(3, "default_component", "[ERROR] sdk-cpp(%d): QOVAEAPath(%s, %s): Error code %d\n", __LINE__,
                    item.c_str(), stream, VLIBCErrGet());
        return "";
    }
    return buffer;
}

std::string GetEADirPath(const std::string& item)
{
    SdkLock lock;
    char buffer[kEAPathBufferSize] = {};
    if (QOVAEADirPath(kSidecarLayout, item.c_str(), buffer, sizeof buffer) < 0) {
        Logger::Log(3, "default_component", "[ERROR] sdk-cpp(%d): QOVAEADirPath(%s): Error code %d\n", __LINE__,
                    item.c_str(), VLIBCErrGet());
        return "";
    }
    return buffer;
}

bool GetEAStreamPlace(const std::string& item, const char* stream, std::vector<std::string>& folders,
                      std::string& file)
{
    const std::string sidecar = GetEAStreamPath(item, stream);
    // The failure was already logged by GetEAStreamPath, so it is passed on silently.
    if (sidecar.empty())
        return false;
    std::vector<std::string> below;
    // The empty check guards `below.back()`, which is undefined on an empty vector.
    if (!ComponentsBelow(DirName(item), sidecar, below) || below.empty()) {
        Logger::Log(3, "default_component", "[ERROR] sdk-cpp(%d): sidecar '%s' is not in the folder of '%s'\n",
                    __LINE__, sidecar.c_str(), item.c_str());
        return false;
    }
    // The last component is the file, the rest are folders: {"x", "y", "f"} gives file "f" and
    // folders {"x", "y"}. Both outputs are untouched on the false returns above.
    file = below.back();
    below.pop_back();
    folders = std::move(below);
    return true;
}

} // namespace SDK
