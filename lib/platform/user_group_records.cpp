/*
 * Fills user and group records from the platform's own structures and answers questions on them.
 * Each load function checks the pointers it needs before its first assignment, so a refused input
 * leaves the earlier values whole. Member names pass through AddMember into a set ordered by
 * NameCollation, so names that the collation holds equal are kept once, in the spelling that came
 * first.
 */
#include "platform/user_group_records.h"

#include <ctime>

#include "foundation/logger.h"

namespace UserGroupCache {
namespace {

const char kComponent[] = "nxocache_debug";

int Now()
{
    return static_cast<int>(time(nullptr));
}

void AddMember(std::set<std::string, NameCollation>& members, const char* name)
{
    Logger::Log(7, kComponent, "[DEBUG] nxocache-ug(%d): mem: %s\n", __LINE__, name);
    members.insert(name);
}

} // namespace

bool User::IsExpired() const
{
    return QOVAUserIsExpired(expire) != 0;
}

int User::Load(const QOVAUSER* record)
{
    if (!record || !record->name || !record->home)
        return -1;
    int platform_expire = static_cast<int>(record->expire);
    Logger::Log(7, kComponent, "[DEBUG] nxocache-ug(%d): %s: %s %d %u %u %s %d\n", __LINE__, "Load",
                record->name, record->type, record->uid, record->gid, record->home, platform_expire);
    name = record->name;
    uid = record->uid;
    gid = record->gid;
    home = record->home;
    type = record->type;
    expire = platform_expire;
    cache_time = Now();
    return 0;
}

bool Group::HasMember(const std::string& user) const
{
    return members.count(user) != 0;
}

int Group::Load(const QOVAGROUP* record)
{
    if (!record || !record->name || !record->members)
        return -1;
    Logger::Log(7, kComponent, "[DEBUG] nxocache-ug(%d): %s: %s %d %u\n", __LINE__, "Load", record->name,
                record->type, record->gid);
    name = record->name;
    id = record->gid;
    type = record->type;
    cache_time = Now();
    // The array ends at a null pointer. Names join those already in the set: a group holding a and
    // b, loaded with b and c, ends with a, b and c.
    for (char** member = record->members; *member; ++member)
        AddMember(members, *member);
    return 0;
}

int Group::LoadMember(PVLIBSZLIST list)
{
    if (!list)
        return -1;
    Logger::Log(7, kComponent, "[DEBUG] nxocache-ug(%d): %s: %s\n", __LINE__, "LoadMember", name.c_str());
    // Cleared only after the null check; cache_time keeps its earlier value here.
    members.clear();
    for (int i = 0; i < list->count; ++i)
        if (const char* member = VLIBCSzListGet(list, i))
            AddMember(members, member);
    return 0;
}

} // namespace UserGroupCache
