/*
 * Answers lookups by walking the lists of a Description, with no index to keep in step when a list
 * is edited. The finders return pointers into those vectors, so a result is good only while the
 * Description lives and its list is not changed. IsAdmin and GroupIdsOf both rest on IsMember, so
 * a primary gid counts for each of them.
 */
#include "appliance/sdk/description.h"

#include "appliance/sdk/paths.h"

#include <algorithm>

namespace appliance {

const User* Description::FindUser(const std::string& name) const
{
    // Names must match in letter case too; of duplicates the first listed wins.
    for (const User& user : users)
        if (user.name == name)
            return &user;
    return nullptr;
}

const User* Description::FindUserByUid(uint32_t uid) const
{
    for (const User& user : users)
        if (user.uid == uid)
            return &user;
    return nullptr;
}

const Group* Description::FindGroup(const std::string& name) const
{
    for (const Group& group : groups)
        if (group.name == name)
            return &group;
    return nullptr;
}

const Group* Description::FindGroupById(uint32_t gid) const
{
    for (const Group& group : groups)
        if (group.gid == gid)
            return &group;
    return nullptr;
}

const Share* Description::FindShare(const std::string& name) const
{
    for (const Share& share : shares)
        if (share.name == name)
            return &share;
    return nullptr;
}

const Volume* Description::VolumeOf(const std::string& path) const
{
    const Volume* best = nullptr;
    for (const Volume& volume : volumes) {
        // For "/volume1/a/b", a volume at "/volume1/a" beats one at "/volume1"; on equal length
        // the earlier stays.
        if (PathHolds(volume.path, path) && (!best || volume.path.size() > best->path.size()))
            best = &volume;
    }
    return best;
}

int Description::VolumeNumber(const Volume& volume) const
{
    if (volume.number > 0)
        return volume.number;
    // Pointer arithmetic, so volume must be an element of this object's own list and not a copy.
    // Index 2 gives number 3.
    return static_cast<int>(&volume - volumes.data()) + 1;
}

bool Description::IsMember(const User& user, const Group& group) const
{
    if (user.gid == group.gid)
        return true;
    return std::find(group.members.begin(), group.members.end(), user.name) !=
           group.members.end();
}

bool Description::IsAdmin(const User& user) const
{
    const Group* admins = FindGroup(admin_group);
    // Without a group of that name nobody is an administrator.
    return admins && IsMember(user, *admins);
}

std::vector<uint32_t> Description::GroupIdsOf(const User& user) const
{
    // The primary gid is included even when no listed group has it. A user with gid 100 in groups
    // 100, 101 and another 101 gets 100, 101.
    std::vector<uint32_t> ids{user.gid};
    for (const Group& group : groups)
        if (IsMember(user, group) &&
            std::find(ids.begin(), ids.end(), group.gid) == ids.end())
            ids.push_back(group.gid);
    return ids;
}

} // namespace appliance
