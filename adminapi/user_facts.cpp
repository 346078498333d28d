#include "adminapi/user_facts.h"

#include "appliance/sdk/user.h"
#include "pkgctl/user_manager.h"

namespace {

// The platform's record of a user, freed at the end of its scope.
struct PlatformUser {
    QOVAUSER* record = nullptr;
    explicit PlatformUser(const std::string& name)
    {
        if (QOVAUserGet(name.c_str(), &record) != 0)
            record = nullptr;
    }
    ~PlatformUser() { QOVAUserFree(record); }
    PlatformUser(const PlatformUser&) = delete;
    PlatformUser& operator=(const PlatformUser&) = delete;
};

}  // namespace

bool IsPlatformUserEnabled(const std::string& name)
{
    PlatformUser user(name);
    if (!user.record || QOVAUserIsExpired(user.record->expire) != 0)
        return false;
    UserInfo stored;
    return UserManager::GetUser(name, stored) >= 0 && !stored.name.empty() &&
           (stored.attribute & kUserDisabledByAdmin) == 0;
}
