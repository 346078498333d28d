// "directory_service_status_get": the Windows domains and the LDAP domain
// whose users the administration pages may offer.
#include <cstdlib>
#include <list>
#include <string>

#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"
#include "appliance/sdk/keyvalue.h"
#include "foundation/system_root.h"
#include "platform/directory_service.h"
#include "platform/nxocache_ipc.h"

namespace {

constexpr const char* kVersionFile = "/etc.factory/VERSION";
// The version fields are one or two digits.
constexpr int kVersionFieldBytes = 8;
// Appliance versions (major x 10 + minor) before 4.2 have no directory
// users to offer.
constexpr int kFirstDirectoryVersion = 42;

// One field of the version file as a number; false (logged) when missing.
bool ReadVersionField(const char* key, int& value)
{
    char buffer[kVersionFieldBytes] = {};
    if (VLIBCFileGetKeyValue(SystemPath(kVersionFile).c_str(), key, buffer, sizeof buffer, 0) != 1) {
        HandlerSyslog(__LINE__, "Not find %s in %s", key, kVersionFile);
        return false;
    }
    value = atoi(buffer);
    return true;
}

Json::Value DomainEntry(const std::string& name, const char* type)
{
    Json::Value entry(Json::objectValue);
    entry["display"] = name;
    entry["type"] = type;
    entry["value"] = name;
    return entry;
}

// The domains' entries, then the LDAP domain's, into `names`; false
// (logged) when a list the appliance has cannot be read.
bool ListDirectoryDomains(Json::Value& names)
{
    if (IsDomainEnabled()) {
        std::list<std::string> domains;
        if (NXOCacheIPC::GetInstance().ListDomainName(domains) < 0) {
            HandlerSyslog(__LINE__, "Get domain name list fail");
            return false;
        }
        for (const std::string& domain : domains)
            names.append(DomainEntry(domain, "domain"));
    }
    if (IsLdapEnabled()) {
        std::string ldap;
        if (GetLdapDomainName(ldap) < 0) {
            HandlerSyslog(__LINE__, "Get LDAP domain name fail");
            return false;
        }
        names.append(DomainEntry(ldap, "ldap"));
    }
    return true;
}

} // namespace

void TarnwellHandler::DirectoryServiceStatusGet()
{
    Json::Value result(Json::objectValue);
    int major = 0;
    int minor = 0;
    bool success = ReadVersionField("majorversion", major) && ReadVersionField("minorversion", minor);
    if (success && major * 10 + minor >= kFirstDirectoryVersion) {
        Json::Value names(Json::arrayValue);
        success = ListDirectoryDomains(names);
        if (success)
            result["domain_names"] = names;
    }
    if (!success)
        SetError(result, "warning", "err_sys");
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}
