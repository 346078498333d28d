/*
 * Keeps a copy of one account's cached record and answers simple questions from it, while group,
 * administrator and expiry questions go on to the platform. Load has to succeed before the getters
 * give real values: it fills user_ and sets loaded_, which they test first. Work that reaches the
 * daemon or the platform runs under an SdkLock held to the end of the function; the plain getters
 * read just the copy and take no lock.
 */
#include "platform/sdk_user.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/group.h"
#include "appliance/sdk/user.h"
#include "foundation/logger.h"
#include "platform/nxocache_ipc.h"
#include "platform/sdk_mutex.h"

#include <cstring>

namespace SDK {
namespace {

const char kComponent[] = "default_component";
// The platform's buffer for a converted login name.
constexpr int kLoginNameBuffer = 1024;

} // namespace

bool ParseGroupId(const char* text, uint32_t& id)
{
    // Without this test an empty text would skip the loop and come out as group 0.
    if (!*text)
        return false;
    // 64 bits leave room for one step past the limit: "4294967295" passes, while "4294967296" is
    // refused at its last digit, before the value could wrap.
    uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > UINT32_MAX)
            return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

User::User(const std::string& name)
{
    Load(name);
}

User::~User()
{
    loaded_ = false;
}

bool User::Unload()
{
    bool was = loaded_;
    loaded_ = false;
    user_ = UserGroupCache::User();
    return was;
}

int User::Load(const std::string& name)
{
    // Dropping the old record first means a failed lookup below cannot leave the previous user's
    // data readable.
    if (loaded_)
        Unload();
    SdkLock lock;
    int result = NXOCacheIPC::GetInstance().GetUser(name, user_);
    if (result != 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): GetUser(%s): %d\n", __LINE__, name.c_str(), result);
        return -1;
    }
    loaded_ = true;
    return 0;
}

std::string User::GetName() const
{
    return loaded_ ? user_.name : "";
}

uint32_t User::GetUid() const
{
    return loaded_ ? user_.uid : kUnknownId;
}

uint32_t User::GetGid() const
{
    return loaded_ ? user_.gid : kUnknownId;
}

std::string User::GetHome() const
{
    return loaded_ ? user_.home : "";
}

bool User::IsExpired() const
{
    if (!loaded_)
        return false;
    SdkLock lock;
    return user_.IsExpired();
}

bool User::IsAdmin() const
{
    if (!loaded_)
        return false;
    SdkLock lock;
    // Just the result 1 counts as membership, so an error from the platform also reads as not an
    // administrator.
    return VLIBGroupIsAdminGroupMemByUid(user_.uid, 0) == 1;
}

int User::GetGroupIds(std::set<uint32_t>& ids) const
{
    if (!loaded_)
        return 0;
    SdkLock lock;
    PVLIBSZLIST groups = VLIBGroupInfoListGet(user_.name.c_str(), 0);
    if (!groups) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Failed to get user group list. err: %d\n", __LINE__,
                    VLIBCErrGet());
        return -1;
    }
    for (int i = 0; i < groups->count; ++i) {
        uint32_t id = 0;
        const char* text = VLIBCSzListGet(groups, i);
        // A null or non-numeric entry is passed over without failing the call, and the set absorbs
        // duplicates.
        if (text && ParseGroupId(text, id))
            ids.insert(id);
    }
    VLIBCSzListFree(groups);
    return 0;
}

int ConvertLoginName(const std::string& name, std::string& out)
{
    SdkLock lock;
    char buffer[kLoginNameBuffer];
    memset(buffer, 0, sizeof buffer);
    int result = QOVAUserLoginNameConvert(name.c_str(), buffer, sizeof buffer);
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAUserLoginNameConvert(%s): Error code %d\n", __LINE__,
                    name.c_str(), VLIBCErrGet());
        return -1;
    }
    // A positive result means the buffer holds the converted name; 0 means no conversion applied,
    // so the buffer is ignored.
    out = result > 0 ? std::string(buffer) : name;
    return 0;
}

} // namespace SDK
