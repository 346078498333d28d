/*
 * Answers two questions about one account by joining the platform's user record with a second
 * source: the user database for whether it may be used, the resolved paths for where its home
 * lies. Both functions first load the record into a PlatformUser and stop when there is none, so
 * neither the database nor a path is consulted for an unknown account. The result does not tell
 * why it failed: it is just false or an empty string.
 */
#include "adminapi/user_facts.h"

#include "appliance/sdk/user.h"
#include "foundation/logger.h"
#include "pkgctl/home_sync_folder.h"
#include "pkgctl/user_manager.h"
#include "platform/sdk_paths.h"

namespace {

const char* const kComponent = "default_component";
constexpr int kLdapKind = 8;
constexpr int kDomainKind = 2;

// The platform's record of a user, freed at the end of its scope.
struct PlatformUser {
    QOVAUSER* record = nullptr;
    explicit PlatformUser(const std::string& name)
    {
        // Whatever a failed call left behind is dropped, so a null record is the one sign of
        // failure to test.
        if (QOVAUserGet(name.c_str(), &record) != 0)
            record = nullptr;
    }
    ~PlatformUser() { QOVAUserFree(record); }
    // A copy would make two owners free the same record.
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
    // A result of 0 or more is not enough: the name must have been filled in as well.
    return UserManager::GetUser(name, stored) >= 0 && !stored.name.empty() &&
           (stored.attribute & kUserDisabledByAdmin) == 0;
}

std::string GetUserHomePath(const std::string& name, int kind)
{
    PlatformUser user(name);
    if (!user.record)
        return "";
    std::string home;
    if (ReadHomePath(name, kind, user.record->uid, user.record->gid, home) != 0) {
        if (kind == kLdapKind)
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): QOVALDAPUserHomePathGetEx failed on %s\n", __LINE__,
                        name.c_str());
        else if (kind == kDomainKind)
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): QOVADomainUserHomePathGet failed on %s\n", __LINE__,
                        name.c_str());
        else
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): QOVAServiceUserHomePathGeton %s\n", __LINE__,
                        name.c_str());
        return "";
    }
    std::string resolved;
    if (SDK::PathResolve(home, resolved) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): QOVAPathResolve: failed\n", __LINE__);
        return "";
    }
    // Looked up from the resolved home, since the prefix test below compares it with that same
    // text.
    const std::string bin = SDK::GetShareBinPath(resolved);
    if (bin.empty()) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Cannot get share bin of %s\n", __LINE__, resolved.c_str());
        return "";
    }
    // A share-bin folder that does not hold the home leaves no part below it.
    if (resolved.compare(0, bin.size(), bin) != 0)
        return "";
    // With bin "/volume1/homes" and resolved "/volume1/homes/ann" this gives "/ann"; a home equal
    // to the folder gives "" without a log line.
    return resolved.substr(bin.size());
}
