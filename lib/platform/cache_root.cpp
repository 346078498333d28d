/*
 * Fans calls out to the four cache agents it owns: a reload visits them one after another, while a
 * user lookup goes to exactly one, picked from the spelling of the name.
 */
#include "platform/cache_root.h"

#include "foundation/logger.h"

namespace NXOCache {
namespace {

const char kComponent[] = "nxocache_debug";

} // namespace

Root& GetInstance()
{
    static Root root;
    return root;
}

int Root::Reload()
{
    // Only ever moves from 0 to -1, so a later agent's success can't hide an earlier failure.
    int result = 0;
    if (local_.Reload() < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to reload local cache\n", __LINE__);
        result = -1;
    }
    if (ldap_.Reload() < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to reload ldap cache\n", __LINE__);
        result = -1;
    }
    if (domain_.Reload() < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to reload domain cache\n", __LINE__);
        result = -1;
    }
    if (shares_.Reload() < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to reload share cache\n", __LINE__);
        result = -1;
    }
    return result;
}

int Root::GetUser(const std::string& name, UserGroupCache::User& out)
{
    UserGroupAgent* agent = &local_;
    // The backslash is tested first, so a name with both marks, such as "CORP\ann@x", goes to the
    // domains. If the chosen agent fails, no other is tried.
    if (name.find('\\') != std::string::npos)
        agent = &domain_;
    else if (name.find('@') != std::string::npos)
        agent = &ldap_;
    if (agent->GetUser(name, out) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to get user '%s'\n", __LINE__, name.c_str());
        return -1;
    }
    return 0;
}

} // namespace NXOCache
