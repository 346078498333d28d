/*
 * Asks the platform for directory-service facts, one query under the SDK lock for each call, with
 * nothing kept between calls. The state functions turn the platform's integer into on, off or
 * unknown, and the yes-or-no functions compare that state with on, so a failed query reads as no.
 * The text functions share one template that supplies the buffer, tests for success and logs a
 * failure.
 */
#include "platform/directory_facts.h"

#include "appliance/sdk/domain.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/group.h"
#include "appliance/sdk/service.h"
#include "foundation/logger.h"
#include "platform/directory_service.h"
#include "platform/sdk_mutex.h"

namespace SDK {
namespace {

const char* const kComponent = "default_component";
// The platform's buffer sizes for these facts.
constexpr int kDomainNameBuffer = 64;
constexpr int kWorkgroupBuffer = 256;
constexpr int kDirectoryTextBuffer = 2048;
// The platform's account kinds for the home-folder service query.
constexpr int kDomainAccount = 2;
constexpr int kLdapAccount = 8;

// One text fact: the buffer's text when `query` answers `success`, else
// `failure` logged (with the line and the error code) and "".
template <typename Query>
std::string TextFact(Query query, int size, int success, const char* failure, int line)
{
    // Held until the return, so the error code is read under the same lock as the query that set
    // it.
    SdkLock lock;
    std::string buffer(size, '\0');
    // Compared for equality because the platform's queries differ in their success value: 0 for
    // the workgroup and the LDAP texts, 1 for the domain SID. Any other answer counts as a
    // failure, even a positive one.
    if (query(buffer.data(), size) != success) {
        Logger::Log(3, kComponent, failure, line, VLIBCErrGet());
        return "";
    }
    // Going through c_str() cuts the text at its first NUL. Returning the buffer itself would give
    // a string of the full size, such as 256 characters for a 9-letter workgroup.
    return buffer.c_str();
}

} // namespace

ServiceState DomainJoinState()
{
    SdkLock lock;
    char name[kDomainNameBuffer] = {};
    int first = 0;
    int second = 0;
    if (WINIQuery1(name, sizeof name, &first, &second) < 0)
        return kServiceUnknown;
    // Flags of 1 and 1 give on; 1 and 0, or 1 and 2, give off. Unknown comes only from the failed
    // query above.
    return first == 1 && second == 1 ? kServiceOn : kServiceOff;
}

ServiceState LdapBindState()
{
    SdkLock lock;
    int bound = QOVALDAPIsBinded(0);
    // An answer of -1 gives unknown, 1 gives on, and 0 or 2 gives off.
    return bound < 0 ? kServiceUnknown : bound == 1 ? kServiceOn : kServiceOff;
}

namespace {

ServiceState UserHomeState(int account_kind)
{
    SdkLock lock;
    int enabled = QOVAServiceUserHomeIsEnabled(account_kind, 0);
    return enabled < 0 ? kServiceUnknown : enabled == 1 ? kServiceOn : kServiceOff;
}

} // namespace

ServiceState DomainUserHomeState()
{
    return UserHomeState(kDomainAccount);
}

ServiceState LdapUserHomeState()
{
    return UserHomeState(kLdapAccount);
}

bool IsDomainJoined()
{
    return DomainJoinState() == kServiceOn;
}

bool IsLdapBinded()
{
    return LdapBindState() == kServiceOn;
}

bool IsDomainUserHomeEnabled()
{
    return DomainUserHomeState() == kServiceOn;
}

bool IsLdapUserHomeEnabled()
{
    return LdapUserHomeState() == kServiceOn;
}

std::string GetWorkgroup()
{
    return TextFact(QOVAWorkgroupGet, kWorkgroupBuffer, 0, "[ERROR] sdk-cpp(%d): QOVAWorkgroupGet: Error code %d\n",
                    __LINE__);
}

std::string GetDomainSid()
{
    return TextFact(QOVAWinsDomSIDGet, kDirectoryTextBuffer, 1,
                    "[ERROR] sdk-cpp(%d): QOVAWinsDomSIDGet: Error code %d\n", __LINE__);
}

std::string GetLdapServer()
{
    std::string uri = TextFact(QOVALDAPUriGet, kDirectoryTextBuffer, 0,
                               "[ERROR] sdk-cpp(%d): QOVALDAPUriGet: Error code %d\n", __LINE__);
    size_t scheme_end = uri.find("://");
    return scheme_end == std::string::npos ? uri : uri.substr(scheme_end + 3);
}

std::string GetLdapLoginSuffix()
{
    return TextFact(QOVALDAPLoginSuffixGet, kDirectoryTextBuffer, 0,
                    "[ERROR] sdk-cpp(%d): QOVALDAPLoginSuffixGet: Error code %d\n", __LINE__);
}

bool IsAdminGroupMember(const std::string& name)
{
    SdkLock lock;
    int result = VLIBGroupIsAdminGroupMem(name.c_str(), 0);
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): VLIBGroupIsAdminGroupMem(%s): Error code %d\n", __LINE__,
                    name.c_str(), VLIBCErrGet());
        return false;
    }
    // Any positive answer counts as membership, unlike the state queries above, which take only 1.
    return result != 0;
}

} // namespace SDK
