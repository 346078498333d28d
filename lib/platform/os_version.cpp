/*
 * Reads the OS version fields and one recycle-bin setting from key-value files through the
 * platform SDK. Load holds the SDK lock across all its ReadKey calls and commits the fields
 * together at the end. The setting is looked up in its file on every call and is not kept.
 */
#include "platform/os_version.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/keyvalue.h"
#include "foundation/syslog_line.h"
#include "foundation/system_root.h"
#include "platform/sdk_mutex.h"

namespace SDK {
namespace {

// One key of a key-value file into `out`; false (written to syslog) when
// the key is missing or the file unreadable.
bool ReadKey(const char* file, const char* key, size_t size, std::string& out)
{
    std::string buffer(size, '\0');
    if (VLIBCFileGetKeyValue(SystemPath(file).c_str(), key, buffer.data(), static_cast<int>(size), 0) != 1) {
        SyslogLine("sdk-cpp", __LINE__, "Get %s Fail[0x%04X %s:%d]", key, VLIBCErrGet(), VLIBCErrorGetFile(),
                   VLIBCErrorGetLine());
        return false;
    }
    // The buffer starts as `size` zero bytes; going through c_str() keeps the text before the
    // first zero and drops the padding.
    out = buffer.c_str();
    return true;
}

} // namespace

bool OsVersion::Load()
{
    SdkLock lock;
    std::string unique, build, major, minor, small_fix;
    if (!ReadKey("/etc.factory/qovainfo.conf", "unique", 128, unique) ||
        !ReadKey("/etc.factory/VERSION", "buildnumber", 64, build) ||
        !ReadKey("/etc.factory/VERSION", "majorversion", 16, major) ||
        !ReadKey("/etc.factory/VERSION", "minorversion", 16, minor) ||
        !ReadKey("/etc.factory/VERSION", "smallfixnumber", 16, small_fix))
        return false;
    // Assigned only now: if "unique" was read but "buildnumber" is missing, unique_ still holds
    // its old value.
    unique_ = unique;
    build_number_ = build;
    major_version_ = major;
    minor_version_ = minor;
    small_fix_number_ = small_fix;
    return true;
}

bool IsHomeShareRecycleBinEnabled()
{
    SdkLock lock;
    return VLIBCFileCheckKeyValue(SystemPath("/etc/qovainfo.conf").c_str(), "enable_homeshare_recyclebin",
                                  "yes", 0) == 1;
}

} // namespace SDK
