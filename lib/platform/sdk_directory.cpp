#include "platform/sdk_directory.h"

#include "appliance/sdk/domain.h"
#include "appliance/sdk/service.h"
#include "platform/sdk_mutex.h"

namespace SDK {
namespace {

// The platform's account types, as its home-service query takes them.
constexpr int kDomainAccount = 2;
constexpr int kLdapAccount = 8;
// The domain query's name buffer.
constexpr int kDomainNameBuffer = 64;

} // namespace

bool IsDomainJoined()
{
    SdkLock lock;
    char name[kDomainNameBuffer] = {};
    int first = 0;
    int second = 0;
    return WINIQuery1(name, sizeof name, &first, &second) >= 0 && first == 1 && second == 1;
}

bool IsLdapBinded()
{
    SdkLock lock;
    return QOVALDAPIsBinded(0) == 1;
}

bool IsDomainUserHomeEnabled()
{
    SdkLock lock;
    return QOVAServiceUserHomeIsEnabled(kDomainAccount, 0) == 1;
}

bool IsLdapUserHomeEnabled()
{
    SdkLock lock;
    return QOVAServiceUserHomeIsEnabled(kLdapAccount, 0) == 1;
}

} // namespace SDK
