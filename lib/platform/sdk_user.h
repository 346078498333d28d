// SDK::User: one appliance user (local, domain or LDAP account) as the
// cache daemon reports it; live facts (groups, administrator, expiry) come
// from the platform under SDK::sdk_mutex.
//
// A handle that is not loaded (never loaded, or its last Load failed:
// unknown user, daemon down) answers "" for texts, false for every test,
// adds no group ids, and gives kUnknownId for uid and gid, never 0: an id
// no account has, so no check built on it can mistake it for root.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/user_group_records.h"

namespace SDK {

class User {
public:
    // The uid and gid of a user that is not loaded.
    static constexpr uint32_t kUnknownId = 0xFFFFFFFF;

    User() = default;
    // Loads `name`; see IsLoaded for the outcome.
    explicit User(const std::string& name);
    ~User();

    bool IsLoaded() const { return loaded_; }
    // Forgets the record; whether one was loaded.
    bool Unload();
    // The cache daemon's record of `name`: 0, or -1 (logged) leaving the
    // handle not loaded, whatever it held before.
    int Load(const std::string& name);

    std::string GetName() const;
    uint32_t GetUid() const;
    uint32_t GetGid() const;
    std::string GetHome() const;
    bool IsExpired() const;
    // Member of the administrators group (by uid).
    bool IsAdmin() const;
    // Adds the ids of every group of the user (ids is not emptied; ids the
    // platform gives that are not plain decimal numbers are skipped). 0; -1
    // (logged) when the platform has no list; 0 with nothing added when not
    // loaded.
    int GetGroupIds(std::set<uint32_t>& ids) const;

private:
    bool loaded_ = false;
    UserGroupCache::User user_;
};

// A group id as the platform lists it: true with `id` set for decimal
// digits only that fit 32 bits; false (id untouched) for anything else, so
// no text is ever read as group 0.
bool ParseGroupId(const char* text, uint32_t& id);

// The platform's form of a login name: 0 with `out` = the converted name,
// or `name` itself when no conversion applies; -1 (logged, out untouched)
// on failure.
int ConvertLoginName(const std::string& name, std::string& out);

} // namespace SDK
