// The three record caches over Cache<T> (name_cache.h) that load from the
// platform SDK on a miss: users and groups (at most 1000 records each,
// reloaded after 12 hours; a user also as soon as the account has expired)
// and shares (no limit, never expired).
//
// A failed load logs one ERROR under "nxocache_debug" and leaves the cache
// as it was. The platform calls run under SDK::sdk_mutex.
#pragma once

#include <cstdint>
#include <string>

#include "platform/name_cache.h"
#include "platform/share_record.h"
#include "platform/user_group_records.h"

namespace UserGroupCache {

// Most user or group records a cache keeps: a process answering name
// lookups for many clients keeps the active accounts without growing
// with the directory.
inline constexpr uint32_t kRecordCapacity = 1000;
// A user or group record older than this is loaded again: membership and
// ids change rarely, and a reload per lookup would ask the platform each time.
inline constexpr int kRecordLifetimeSeconds = 43200;

class UserCache : public Cache<User> {
public:
    UserCache() : Cache<User>(true, kRecordCapacity) {}
    // QOVAUserGet, then User::Load.
    int Load(const std::string& name, User& out) override;
    // Older than kRecordLifetimeSeconds, or the account has expired.
    bool IsExpired(const User& record) const override;
};

class GroupCache : public Cache<Group> {
public:
    GroupCache() : Cache<Group>(true, kRecordCapacity) {}
    // QOVAGroupGet and QOVAGroupListMember, then Group::Load and LoadMember.
    int Load(const std::string& name, Group& out) override;
    // Older than kRecordLifetimeSeconds.
    bool IsExpired(const Group& record) const override;
};

} // namespace UserGroupCache

namespace NXOCache {

class ShareCache : public Cache<Share> {
public:
    ShareCache() : Cache<Share>(false, 0) {}
    // QOVAShareGet, then Share::Load.
    int Load(const std::string& name, Share& out) override;
    bool IsExpired(const Share&) const override { return false; }
};

} // namespace NXOCache
