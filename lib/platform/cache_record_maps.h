// The user, group and share records as the cache daemon's reply maps, both
// ways. A missing or wrongly typed entry reads as "" or 0; integers are
// read as their low 32 bits.
//
//   user:  "name", "uid", "gid", "type", "home", "expire", "cache_time"
//   group: "name", "id", "type", "cache_time" (no members on the wire)
//   share: "name", "path", "status", "type"
#pragma once

#include "foundation/pobject.h"
#include "platform/share_record.h"
#include "platform/user_group_records.h"

// Every field of `out` is replaced.
void PObjectToUser(const PObject& map, UserGroupCache::User& out);
// Every field but the members is replaced; the members are emptied.
void PObjectToGroup(const PObject& map, UserGroupCache::Group& out);
// The four values through NXOCache::Share::Init, whose result this is (the
// four are stored even when the volume facts fail).
int PObjectToShare(const PObject& map, NXOCache::Share& out);

// `out` is cleared first. Unsigned ids go out as unsigned integers, the
// signed fields sign-extended to 64 bits.
void UserToPObject(const UserGroupCache::User& user, PObject& out);
void GroupToPObject(const UserGroupCache::Group& group, PObject& out);
void ShareToPObject(const NXOCache::Share& share, PObject& out);
