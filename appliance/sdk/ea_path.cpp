#include "appliance/sdk/ea_path.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <string>

namespace {

constexpr int kLayout = 1;
const char kSidecarFolder[] = "@qovaea";

// Splits path into its folder and last name (trailing slashes dropped; a
// bare name lies in "."). False when there is no usable last name.
bool SplitItem(const char* path, std::string& folder, std::string& name)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    name = slash == std::string::npos ? p : p.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    return !name.empty() && name != "." && name != "..";
}

bool SidecarFolder(const char* path, std::string& folder, std::string& name)
{
    std::string parent;
    if (!path || !SplitItem(path, parent, name)) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return false;
    }
    folder = (parent == "/" ? "" : parent) + "/" + kSidecarFolder;
    return true;
}

// -1, with buffer emptied so that a caller that does not look at the
// result holds no stale path.
int Failed(char* buffer, int size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    return -1;
}

} // namespace

int QOVAEAPath(int layout, const char* path, const char* stream, char* buffer, int size, int flags)
{
    if (appliance::InjectedFailure("QOVAEAPath"))
        return Failed(buffer, size);
    std::string folder, name;
    if (layout != kLayout || flags != 0 || !stream || !*stream || std::string(stream).find('/') != std::string::npos) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return Failed(buffer, size);
    }
    if (!SidecarFolder(path, folder, name))
        return Failed(buffer, size);
    return appliance::CopyOut(folder + "/" + name + ":" + stream, buffer, size);
}

int QOVAEADirPath(int layout, const char* path, char* buffer, int size)
{
    if (appliance::InjectedFailure("QOVAEADirPath"))
        return Failed(buffer, size);
    std::string folder, name;
    if (layout != kLayout) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return Failed(buffer, size);
    }
    if (!SidecarFolder(path, folder, name))
        return Failed(buffer, size);
    return appliance::CopyOut(folder, buffer, size);
}
