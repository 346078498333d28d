/*
 * Copies users, groups and shares between their record types and keyed PObject maps. The two
 * directions have to agree on the key names, so a key changed in one function must change in its
 * counterpart.
 */
#include "platform/cache_record_maps.h"

namespace {

std::string Text(const PObject& map, const char* key)
{
    // Building the result from a C string ends it at the first zero byte.
    return map.Get(key).AsString().c_str();
}

} // namespace

void PObjectToUser(const PObject& map, UserGroupCache::User& out)
{
    out.name = Text(map, "name");
    out.uid = map.Get("uid").AsUInt();
    out.gid = map.Get("gid").AsUInt();
    out.type = map.Get("type").AsInt();
    out.home = Text(map, "home");
    out.expire = map.Get("expire").AsInt();
    out.cache_time = map.Get("cache_time").AsInt();
}

void PObjectToGroup(const PObject& map, UserGroupCache::Group& out)
{
    out.name = Text(map, "name");
    out.id = map.Get("id").AsUInt();
    out.type = map.Get("type").AsInt();
    out.cache_time = map.Get("cache_time").AsInt();
    // The map carries no member list, so members are lost on the way through it; clearing keeps a
    // reused record from showing those of another group.
    out.members.clear();
}

int PObjectToShare(const PObject& map, NXOCache::Share& out)
{
    // Goes through Init instead of setting fields, so its result must be checked.
    return out.Init(Text(map, "name"), Text(map, "path"), map.Get("status").AsUInt(), map.Get("type").AsInt());
}

void UserToPObject(const UserGroupCache::User& user, PObject& out)
{
    // Drops keys left from an earlier use of the same map.
    out.Clear();
    out["name"] = ustring(user.name);
    out["uid"] = user.uid;
    out["gid"] = user.gid;
    out["type"] = user.type;
    out["home"] = ustring(user.home);
    out["expire"] = static_cast<long long>(user.expire);
    out["cache_time"] = static_cast<long long>(user.cache_time);
}

void GroupToPObject(const UserGroupCache::Group& group, PObject& out)
{
    out.Clear();
    out["name"] = ustring(group.name);
    out["id"] = group.id;
    out["type"] = group.type;
    out["cache_time"] = static_cast<long long>(group.cache_time);
}

void ShareToPObject(const NXOCache::Share& share, PObject& out)
{
    out.Clear();
    out["name"] = ustring(share.name);
    out["path"] = ustring(share.path);
    out["type"] = share.type;
    out["status"] = static_cast<int>(share.status);
}
