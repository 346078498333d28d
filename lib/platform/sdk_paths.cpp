/*
 * Answers path questions by calling the platform under the SDK lock and copying its fixed buffers
 * into strings. A failure is logged with the platform's error code and becomes an empty string, or
 * -1 from PathResolve. The two share getters go through one helper, which fetches name and path in
 * a single call.
 */
#include "platform/sdk_paths.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/path_resolve.h"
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

int PathResolve(const std::string& path, std::string& out)
{
    SdkLock lock;
    char buffer[4095];
    // The buffer starts uninitialised, so only the returned pointer tells whether there is a
    // result; null means failure.
    const char* resolved = QOVAPathResolve(path.c_str(), buffer, sizeof buffer);
    if (!resolved) {
        Logger::Log(3, "default_component", "[ERROR] sdk-cpp(%d): QOVAPathResolve(%s): Error code %d\n", __LINE__,
                    path.c_str(), VLIBCErrGet());
        return -1;
    }
    // The copy is made before `buffer` goes out of scope, since the result may point into it.
    out = resolved;
    return 0;
}

namespace {

// The name and path of the share that holds `path`; false (logged) when
// there is none.
bool ShareOfPath(const std::string& path, std::string& name, std::string& share_path)
{
    SdkLock lock;
    char name_buffer[256] = {};
    char path_buffer[256] = {};
    if (QOVAShareNamePathGet(path.c_str(), name_buffer, sizeof name_buffer, path_buffer, sizeof path_buffer) < 0) {
        Logger::Log(3, "default_component", "[ERROR] sdk-cpp(%d): QOVASharePathGet(%s): Error code %d\n", __LINE__,
                    path.c_str(), VLIBCErrGet());
        return false;
    }
    // Both outputs are set together, and only on success.
    name = name_buffer;
    share_path = path_buffer;
    return true;
}

} // namespace

std::string GetShareNameOfPath(const std::string& path)
{
    std::string name, share_path;
    // The path is fetched as well and dropped here; GetSharePathOfPath does the reverse. Each
    // getter therefore costs one platform query, and calling both costs two.
    return ShareOfPath(path, name, share_path) ? name : "";
}

std::string GetSharePathOfPath(const std::string& path)
{
    std::string name, share_path;
    return ShareOfPath(path, name, share_path) ? share_path : "";
}

} // namespace SDK
