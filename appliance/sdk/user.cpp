/*
 * Looks up users in the appliance description and hands them out as C records, copied texts or
 * list items. Find serves the record and home-folder calls, and the three home-folder functions
 * differ in little but the name they pass to HomeOf. A record holds its own copies of the strings,
 * so it does not depend on the description staying loaded.
 */
#include "appliance/sdk/user.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <strings.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The described user `name`; null with the error word set.
const appliance::User* Find(const appliance::Description* d, const char* name)
{
    const appliance::User* user = d && name ? d->FindUser(name) : nullptr;
    // A null name counts as an unknown user. Without a description the error word stays as the
    // description lookup left it.
    if (d && !user)
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_USER);
    return user;
}

int HomeOf(const char* function, const char* name, char* buffer, int size)
{
    auto d = appliance::DescriptionFor(function);
    const appliance::User* user = Find(d.get(), name);
    if (!user)
        return -1;
    return appliance::CopyOut(user->home, buffer, size);
}

} // namespace

int QOVAUserGet(const char* name, QOVAUSER** out)
{
    // Comes before `out` is touched, so an injected failure leaves *out as it was, while later
    // failures leave it null.
    if (appliance::InjectedFailure("QOVAUserGet"))
        return -1;
    if (!out) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *out = nullptr;
    auto d = appliance::CurrentDescription();
    const appliance::User* user = Find(d.get(), name);
    if (!user)
        return -1;
    // calloc leaves both strings null, so the failure path below can pass a half-built record, or
    // none, to QOVAUserFree.
    auto* record = static_cast<QOVAUSER*>(calloc(1, sizeof(QOVAUSER)));
    if (record) {
        record->name = appliance::Duplicate(user->name);
        record->home = appliance::Duplicate(user->home);
    }
    if (!record || !record->name || !record->home) {
        QOVAUserFree(record);
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    record->uid = user->uid;
    record->gid = user->gid;
    record->type = user->kind;
    record->expire = user->expire;
    *out = record;
    return 0;
}

void QOVAUserFree(QOVAUSER* user)
{
    if (!user)
        return;
    free(user->name);
    free(user->home);
    free(user);
}

int QOVAUserIsExpired(long long expire)
{
    // The expiry second itself counts: with expire 1000, the time 999 gives 0 and 1000 gives 1.
    // Negative values, like 0, never expire.
    return expire > 0 && static_cast<long long>(time(nullptr)) >= expire ? 1 : 0;
}

int QOVAUserEnum(PVLIBSZLIST* list, int type)
{
    auto d = appliance::DescriptionFor("QOVAUserEnum");
    if (!d)
        return -1;
    std::vector<std::string> names;
    for (const appliance::User& user : d->users)
        if (user.kind == type)
            names.push_back(user.name);
    // Without a description the function has already returned and the list keeps its items. When
    // no user is of this kind, the list ends up empty and the result is 0.
    return appliance::ReplaceItems(list, names);
}

int QOVAServiceHomePathGet(const char* name, char* buffer, int size)
{
    return HomeOf("QOVAServiceHomePathGet", name, buffer, size);
}

int QOVADomainUserHomePathGet(const char* name, char* buffer, int size)
{
    return HomeOf("QOVADomainUserHomePathGet", name, buffer, size);
}

int QOVALDAPUserHomePathGetEx(const char* name, uint32_t, uint32_t, char* buffer, int size)
{
    // The two unnamed numbers are ignored; the name alone selects the user.
    return HomeOf("QOVALDAPUserHomePathGetEx", name, buffer, size);
}

int QOVAUserLoginNameConvert(const char* name, char* buffer, int size)
{
    auto d = appliance::DescriptionFor("QOVAUserLoginNameConvert");
    if (!d)
        return -1;
    if (!name) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Tried before the loop that ignores case: with users "Ann" and "ann", the login "ann" must
    // give 0 and not be rewritten to "Ann". "ANN" gets whichever of them the description lists
    // first.
    if (d->FindUser(name))
        return 0;
    for (const appliance::User& user : d->users)
        if (strcasecmp(user.name.c_str(), name) == 0)
            return appliance::CopyOut(user.name, buffer, size) < 0 ? -1 : 1;
    return 0;
}
