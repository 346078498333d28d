// The user and group records the cache daemon reports (UserGroupCache::User,
// UserGroupCache::Group), filled from its replies (cache_record_maps.h) or
// from the platform's own records (the Load functions). Plain values that
// own their strings.
//
// The Load functions trace at DEBUG under "nxocache_debug"; a failed Load
// (-1) leaves the record as it was.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "appliance/sdk/group.h"
#include "appliance/sdk/szlist.h"
#include "appliance/sdk/user.h"
#include "platform/name_collation.h"

namespace UserGroupCache {

// The platform's account types.
enum AccountType : int { kLocal = 1, kDomain = 2, kLdap = 8 };

class User {
public:
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string home;
    int type = 0;       // AccountType
    int expire = 0;     // the platform's expiry value, read by its own test
    int cache_time = 0; // seconds since the epoch when filled

    std::string GetName() const { return name; }
    uint32_t GetUid() const { return uid; }
    uint32_t GetGid() const { return gid; }
    std::string GetHome() const { return home; }
    int GetType() const { return type; }
    int GetExpire() const { return expire; }
    int GetCacheTime() const { return cache_time; }
    void SetName(const std::string& n) { name = n; }
    bool IsLocal() const { return type == kLocal; }
    bool IsDomain() const { return type == kDomain; }
    bool IsLdap() const { return type == kLdap; }
    // The platform's expiry test on `expire`.
    bool IsExpired() const;

    // From a platform user record: -1 when it, its name or its home is
    // missing; else copies name, uid, gid, home, type, expire, stamps
    // cache_time with now, 0.
    int Load(const QOVAUSER* record);
};

class Group {
public:
    uint32_t id = 0;
    int type = 0;
    int cache_time = 0;
    std::string name;
    std::set<std::string, NameCollation> members;

    uint32_t GetId() const { return id; }
    int GetType() const { return type; }
    std::string GetName() const { return name; }
    void SetName(const std::string& n) { name = n; }
    int GetCacheTime() const { return cache_time; }
    // `user` is a member under the name collation (letter case aside).
    bool HasMember(const std::string& user) const;

    // From a platform group record: -1 when it, its name or its member
    // array is missing; else name, id, type, cache_time = now and the
    // members added (an empty array adds none), 0.
    int Load(const QOVAGROUP* record);
    // Replaces the members by the list's non-null items: 0; -1 (members
    // untouched) for a null list.
    int LoadMember(PVLIBSZLIST list);
};

} // namespace UserGroupCache
