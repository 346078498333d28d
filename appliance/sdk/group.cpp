/*
 * Answers group and membership questions from the appliance description and hands the results out
 * as C records or string lists that the caller frees. Each function holds the description handle
 * while it uses the group and user pointers found in it, and copies out what it returns.
 * Membership has two sources, a group's listed members and each user's primary gid, and which of
 * them counts differs by function: the group record carries the listed members only, the member
 * list joins both.
 */
#include "appliance/sdk/group.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Shared end of both administrator checks. A missing description is tested first and adds no error
// of its own, so that it is not reported as an unknown user.
int AdminAnswer(const appliance::Description* d, const appliance::User* user)
{
    if (!d)
        return -1;
    if (!user) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    return d->IsAdmin(*user) ? 1 : 0;
}

} // namespace

int QOVAGroupGet(const char* name, QOVAGROUP** out)
{
    if (appliance::InjectedFailure("QOVAGroupGet"))
        return -1;
    if (!out || !name) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *out = nullptr;
    auto d = appliance::CurrentDescription();
    if (!d)
        return -1;
    const appliance::Group* group = d->FindGroup(name);
    if (!group) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_GROUP);
        return -1;
    }
    auto* record = static_cast<QOVAGROUP*>(calloc(1, sizeof(QOVAGROUP)));
    bool ok = record != nullptr;
    if (ok) {
        record->gid = group->gid;
        record->type = group->kind;
        record->name = appliance::Duplicate(group->name);
        // The extra zeroed slot ends the array. As all slots start out null, the array is properly
        // terminated even when copying stops halfway.
        record->members = static_cast<char**>(calloc(group->members.size() + 1, sizeof(char*)));
        ok = record->name && record->members;
        for (size_t i = 0; ok && i < group->members.size(); ++i)
            ok = (record->members[i] = appliance::Duplicate(group->members[i])) != nullptr;
    }
    if (!ok) {
        // QOVAGroupFree copes with a null record and with one that is only partly filled, so this
        // one call covers each allocation that can fail above.
        QOVAGroupFree(record);
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *out = record;
    return 0;
}

void QOVAGroupFree(QOVAGROUP* group)
{
    if (!group)
        return;
    // The array itself can be null when its allocation failed in QOVAGroupGet.
    if (group->members)
        for (char** m = group->members; *m; ++m)
            free(*m);
    free(group->members);
    free(group->name);
    free(group);
}

int QOVAGroupEnum(PVLIBSZLIST* list, int type)
{
    auto d = appliance::DescriptionFor("QOVAGroupEnum");
    if (!d)
        return -1;
    std::vector<std::string> names;
    // The kind must match exactly; it is not treated as a bit mask.
    for (const appliance::Group& group : d->groups)
        if (group.kind == type)
            names.push_back(group.name);
    return appliance::ReplaceItems(list, names);
}

int QOVAGroupListMember(const char* name, PVLIBSZLIST* list)
{
    auto d = appliance::DescriptionFor("QOVAGroupListMember");
    if (!d)
        return -1;
    const appliance::Group* group = name ? d->FindGroup(name) : nullptr;
    if (!group) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_GROUP);
        return -1;
    }
    std::vector<std::string> names = group->members;
    // Adds users whose primary group this is, skipping names already listed. With listed members a
    // and b, and b and c having this primary gid, the result is a, b, c.
    for (const appliance::User& user : d->users)
        if (user.gid == group->gid &&
            std::find(names.begin(), names.end(), user.name) == names.end())
            names.push_back(user.name);
    return appliance::ReplaceItems(list, names);
}

int VLIBGroupIsAdminGroupMem(const char* name, int)
{
    if (appliance::InjectedFailure("VLIBGroupIsAdminGroupMem"))
        return -1;
    auto d = appliance::CurrentDescription();
    // A null name looks up nobody and so ends as an unknown user, provided there is a description.
    return AdminAnswer(d.get(), d && name ? d->FindUser(name) : nullptr);
}

int VLIBGroupIsAdminGroupMemByUid(uint32_t uid, int)
{
    if (appliance::InjectedFailure("VLIBGroupIsAdminGroupMemByUid"))
        return -1;
    auto d = appliance::CurrentDescription();
    return AdminAnswer(d.get(), d ? d->FindUserByUid(uid) : nullptr);
}

PVLIBSZLIST VLIBGroupInfoListGet(const char* name, int)
{
    auto d = appliance::DescriptionFor("VLIBGroupInfoListGet");
    if (!d)
        return nullptr;
    const appliance::User* user = name ? d->FindUser(name) : nullptr;
    if (!user) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_USER);
        return nullptr;
    }
    PVLIBSZLIST list = VLIBCSzListAlloc(8);
    // If the allocation failed, the loop does nothing and the null list is returned. A failed push
    // frees the list, so the caller never gets a partial set of groups.
    for (uint32_t gid : d->GroupIdsOf(*user))
        if (list && VLIBCSzListPush(&list, std::to_string(gid).c_str()) < 0) {
            VLIBCSzListFree(list);
            return nullptr;
        }
    return list;
}
