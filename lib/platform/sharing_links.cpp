/*
 * Asks the sharing library how the appliance is reached and which id a sharing link has. Each
 * public function holds the SDK lock throughout, has the library fill local storage, and copies to
 * the caller's variables after checking the result. GetSharingLinkId can also test the OS build
 * before it makes its query.
 */
#include "platform/sharing_links.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/sharing.h"
#include "foundation/logger.h"
#include "platform/os_version.h"
#include "platform/sdk_mutex.h"

#include <charconv>

namespace SDK {
namespace {

const char* const kComponent = "default_component";

// The last build without link ids.
constexpr unsigned long kLastBuildWithoutLinkIds = 5532;

// Results of GetSharingLinkId.
constexpr int kLinkFound = 0;
constexpr int kBuildTooOld = 1;
constexpr int kNoLink = 2;

// Room for the texts the library fills.
constexpr int kRemoteTextSize = 256;
constexpr int kLinkIdSize = 256;

// The OS build number as a decimal number; false when it cannot be read.
bool BuildNumber(unsigned long& build)
{
    OsVersion version;
    if (!version.Load())
        return false;
    std::string text = version.GetBuildNumber();
    // Success needs the whole text to be digits that fit: "5532" passes, while "5532-1" stops at
    // the dash and is refused, as are an empty text and a number too large for the type.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), build);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

int GetRemoteConnectionInfo(std::string& a, std::string& b)
{
    SdkLock lock;
    char first[kRemoteTextSize] = {};
    char second[kRemoteTextSize] = {};
    int result = SharingRemoteConnectionGet(first, sizeof first, second, sizeof second);
    // The texts are taken on exactly 0; any other result goes back to the caller as it is.
    if (result == 0) {
        a = first;
        b = second;
    }
    return result;
}

void GetExternalAccess(std::string& address, std::string& port, bool& https)
{
    SdkLock lock;
    SHARING_HOST_INFO info{};
    if (SharingHostInfoGet(&info) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): SharingHostInfoGet: Error code %d\n", __LINE__,
                    VLIBCErrGet());
        return;
    }
    address = info.external_address;
    https = info.https_supported != 0;
    // Uses the https value set just above, so the order matters. The fallback below stays with the
    // same protocol: an empty external HTTPS port leads to the administration HTTPS port, not to
    // an HTTP one.
    port = https ? info.external_https_port : info.external_http_port;
    if (port.empty())
        port = https ? info.admin_https_port : info.admin_http_port;
}

int GetSharingLinkId(int a, const std::string& b, const std::string& path, const std::string& suffix,
                     bool check_version, std::string& link_id)
{
    SdkLock lock;
    if (check_version) {
        unsigned long build = 0;
        if (!BuildNumber(build))
            return kNoLink;
        // Build 5532 stops here with 1, and 5533 goes on to the query.
        if (build <= kLastBuildWithoutLinkIds)
            return kBuildTooOld;
    }
    char id[kLinkIdSize] = {};
    int found = SharingLinkGet(a, b.c_str(), (path + suffix).c_str(), id, sizeof id);
    // A negative result is logged and 0 is not, but the caller sees 2 for both. The id buffer is
    // read just when the library answers 1.
    if (found < 0)
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): SharingLinkGet(%s): Error code %d\n", __LINE__,
                    (path + suffix).c_str(), VLIBCErrGet());
    if (found != 1)
        return kNoLink;
    link_id = id;
    return kLinkFound;
}

} // namespace SDK
