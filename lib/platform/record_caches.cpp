/*
 * Fills the user, group and share caches from the platform SDK and decides when a cached user or
 * group is too old. Each Load takes the SDK lock, fetches a platform record, converts it into a
 * local object and moves that into `out` only if every step succeeded. The platform record is
 * freed on success and failure alike. Expiry is judged from the cache time in the record, and for
 * a user also from the account's own expiry.
 */
#include "platform/record_caches.h"

#include <ctime>

#include "appliance/sdk/errors.h"
#include "foundation/logger.h"
#include "platform/sdk_mutex.h"

namespace {

const char kComponent[] = "nxocache_debug";
// Slots of the platform string list a member list starts with.
constexpr int kNameListSlots = 1024;

bool OlderThanLifetime(int cache_time)
{
    // Widened to 64 bits so that the subtraction cannot overflow an int. The limit itself still
    // counts as fresh: a record cached at 1000000 is kept at 1043200 (age 43200) and expired at
    // 1043201. A cache time in the future gives a negative age, which is fresh too.
    return static_cast<int64_t>(time(nullptr)) - cache_time > UserGroupCache::kRecordLifetimeSeconds;
}

} // namespace

namespace UserGroupCache {

int UserCache::Load(const std::string& name, User& out)
{
    SDK::SdkLock lock;
    QOVAUSER* record = nullptr;
    if (QOVAUserGet(name.c_str(), &record) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to get user: %s, err=[0x%4X]\n", __LINE__,
                    name.c_str(), VLIBCErrGet());
        return -1;
    }
    User fresh;
    int result = fresh.Load(record);
    // Freed before the result is tested, so the failure return below needs no cleanup of its own.
    QOVAUserFree(record);
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to convert user: %s\n", __LINE__, name.c_str());
        return -1;
    }
    out = std::move(fresh);
    return 0;
}

bool UserCache::IsExpired(const User& record) const
{
    return OlderThanLifetime(record.GetCacheTime()) || record.IsExpired();
}

int GroupCache::Load(const std::string& name, Group& out)
{
    SDK::SdkLock lock;
    PVLIBSZLIST members = VLIBCSzListAlloc(kNameListSlots);
    if (!members) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to allocate mem list for group: %s, err=[0x%4X]\n",
                    __LINE__, name.c_str(), VLIBCErrGet());
        return -1;
    }
    QOVAGROUP* record = nullptr;
    int result = -1;
    // A failed group lookup skips the member query. `members` goes in by address, so the call is
    // able to replace the list; the free at the end uses whatever pointer is then current.
    if (QOVAGroupGet(name.c_str(), &record) < 0 || QOVAGroupListMember(name.c_str(), &members) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to get group: %s, err=[0x%4X]\n", __LINE__,
                    name.c_str(), VLIBCErrGet());
    } else {
        Group fresh;
        if (fresh.Load(record) < 0) {
            Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to convert group: %s\n", __LINE__,
                        name.c_str());
        } else if (fresh.LoadMember(members) < 0) {
            Logger::Log(3, kComponent, "[ERROR] nxocache-ug(%d): Failed to load members of group: %s\n", __LINE__,
                        name.c_str());
        } else {
            out = std::move(fresh);
            result = 0;
        }
    }
    // Still null if the lookup set nothing, but set when only the member query or a conversion
    // failed.
    if (record)
        QOVAGroupFree(record);
    VLIBCSzListFree(members);
    return result;
}

bool GroupCache::IsExpired(const Group& record) const
{
    return OlderThanLifetime(record.GetCacheTime());
}

} // namespace UserGroupCache

namespace NXOCache {

int ShareCache::Load(const std::string& name, Share& out)
{
    SDK::SdkLock lock;
    QOVASHARE* record = nullptr;
    if (QOVAShareGet(name.c_str(), &record) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to get share: %s, err=[0x%4X]\n", __LINE__,
                    name.c_str(), VLIBCErrGet());
        return -1;
    }
    Share fresh;
    int result = fresh.Load(record);
    QOVAShareFree(record);
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to convert share: %s", __LINE__, name.c_str());
        return -1;
    }
    out = std::move(fresh);
    return 0;
}

} // namespace NXOCache
