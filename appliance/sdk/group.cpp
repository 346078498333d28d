#include "appliance/sdk/group.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <cstdlib>
#include <string>

namespace {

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
        record->members = static_cast<char**>(calloc(group->members.size() + 1, sizeof(char*)));
        ok = record->name && record->members;
        for (size_t i = 0; ok && i < group->members.size(); ++i)
            ok = (record->members[i] = appliance::Duplicate(group->members[i])) != nullptr;
    }
    if (!ok) {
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
    if (group->members)
        for (char** m = group->members; *m; ++m)
            free(*m);
    free(group->members);
    free(group->name);
    free(group);
}

int QOVAGroupEnum(PVLIBSZLIST* list, int type)
{
    if (appliance::InjectedFailure("QOVAGroupEnum"))
        return -1;
    if (!list || !*list) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto d = appliance::CurrentDescription();
    if (!d)
        return -1;
    VLIBCSzListClear(*list);
    for (const appliance::Group& group : d->groups)
        if (group.kind == type && VLIBCSzListPush(list, group.name.c_str()) < 0)
            return -1;
    return (*list)->count;
}

int QOVAGroupListMember(const char* name, PVLIBSZLIST* list)
{
    if (appliance::InjectedFailure("QOVAGroupListMember"))
        return -1;
    if (!name || !list || !*list) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto d = appliance::CurrentDescription();
    if (!d)
        return -1;
    const appliance::Group* group = d->FindGroup(name);
    if (!group) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_GROUP);
        return -1;
    }
    VLIBCSzListClear(*list);
    for (const std::string& member : group->members)
        if (VLIBCSzListPush(list, member.c_str()) < 0)
            return -1;
    for (const appliance::User& user : d->users) {
        bool listed = false;
        for (const std::string& member : group->members)
            listed = listed || member == user.name;
        if (user.gid == group->gid && !listed && VLIBCSzListPush(list, user.name.c_str()) < 0)
            return -1;
    }
    return (*list)->count;
}

int VLIBGroupIsAdminGroupMem(const char* name, int)
{
    if (appliance::InjectedFailure("VLIBGroupIsAdminGroupMem"))
        return -1;
    auto d = appliance::CurrentDescription();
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
    if (appliance::InjectedFailure("VLIBGroupInfoListGet"))
        return nullptr;
    auto d = appliance::CurrentDescription();
    if (!d)
        return nullptr;
    const appliance::User* user = name ? d->FindUser(name) : nullptr;
    if (!user) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_USER);
        return nullptr;
    }
    PVLIBSZLIST list = VLIBCSzListAlloc(8);
    for (uint32_t gid : d->GroupIdsOf(*user))
        if (list && VLIBCSzListPush(&list, std::to_string(gid).c_str()) < 0) {
            VLIBCSzListFree(list);
            return nullptr;
        }
    return list;
}
